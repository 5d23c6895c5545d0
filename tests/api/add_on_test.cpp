// Add-ons read at low resolution: a two-digit add-on's only check is two parity bits, so a
// misread one is reported as another valid add-on unless the reader refuses what it cannot tell.
// A wrong add-on is worse than none: the symbol stays without it, or, when add-ons are
// required, is not reported.
#include <string>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

TEST(AddOns, AReadAddOnIsThePrintedOne) {
    struct Case {
        const char* fixture;
        const char* text;
        const char* add_on;
        bool read_in_every_mode;  // under policy 1, with or without its add-on
    };
    // In the first, a digit reads nearly as well in the other set; in the others the blur or low
    // contrast moves one edge of a digit by over half a module on every line, and the runs read
    // the neighbouring digit of the other set, which the parity check cannot tell; in the last
    // every element is whole pixels, and lines at some phases between them read the same; in the
    // last, also of whole pixels, a digit's edge lies halfway between its pattern and its
    // neighbour's of the other set, where blurred templates choose the neighbour; in the hard-edged
    // one, below a pixel a module, every line's runs read a 1 as a 7. In the motion-blurred
    // five-digit one the blur merges the add-on's narrow elements, and the runs read its whole
    // length as a two-digit add-on with a wide guard. In the hard-edged five-digit
    // ones a few lines' runs misread two digits together, which the five digits' check passes. In
    // the defocused five-digit one some lines lose a narrow bar of the add-on, and the space left
    // looks like the quiet zone behind a two-digit add-on of its first digits; in the defocused
    // two-digit one the blur, over a module, lets another digit's template fit the second digit
    // best, in the same set. In the turned hard-edged two-digit one the steps of its turned edges
    // merge narrow elements here and there: the lines across one outline of the symbol find one
    // add-on and too few agree, two lines across another outline read both digits a module off;
    // in the upright hard-edged five-digit one every line crosses the same pixels and their runs
    // read three digits wrong, which the five digits' check passes.
    for (const Case& c : {Case{"ean8-addon2-1.29ppm.png", "01316735", "64", true},
                          Case{"ean8-addon2-blur-1.07ppm.png", "63514933", "36", false},
                          Case{"ean13-addon2-contrast-1.11ppm.png", "6979114821556", "97", true},
                          Case{"ean13-addon2-aliased-1.40ppm.png", "5012345678900", "24", false},
                          Case{"ean13-addon2-aliased-1.42ppm.png", "4006381333931", "27", true},
                          Case{"ean13-addon2-hard-0.98ppm.png", "4020408611444", "17", false},
                          Case{"ean13-addon5-hard-1.23ppm.png", "4836374344183", "11945", false},
                          Case{"ean13-addon5-hard-1.08ppm.png", "9271707179684", "64520", false},
                          Case{"ean13-addon5-motion-3.45ppm.png", "7256321438746", "37229", false},
                          Case{"ean13-addon5-defocus-3.05ppm.png", "4097594439039", "63977", false},
                          Case{"ean13-addon2-defocus-2.00ppm.jpg", "6434505798003", "42", false},
                          Case{"ean13-addon2-hard-1.09ppm.png", "7452618329944", "97", false},
                          Case{"ean13-addon5-hard-1.16ppm.png", "6069367773099", "27469", false}}) {
        SCOPED_TRACE(c.fixture);
        const auto image = brontive::test::load_fixture(std::string("addons/") + c.fixture);
        brontive::test::scan_every_mode_and_policy(
            image, BRONTIVE_FORMAT_ALL,
            [&](const brontive::test::HostScan& scan, std::uint32_t policy) {
                ASSERT_LE(scan.barcodes.size(), 1u);
                if (scan.barcodes.empty()) {
                    if (c.read_in_every_mode) {
                        EXPECT_EQ(policy, 2u);
                    }
                    return;
                }
                EXPECT_EQ(scan.barcodes[0].text, c.text);
                if (scan.barcodes[0].add_on != "-" || policy == 2) {
                    EXPECT_EQ(scan.barcodes[0].add_on, c.add_on);
                }
            },
            {1u, 2u});
    }
}

// A symbol without an add-on beside one that has: the lines across it reach past its ends to
// where an add-on would be, and there may meet the neighbour's bars, its start or its own add-on,
// which blur makes read as an add-on. Bars past a space wider than an add-on's gap are not the
// symbol's. Neither symbol is ever given another's add-on, in any mode or policy.
TEST(AddOns, ASymbolWithoutOneTakesNoneFromItsNeighbour) {
    struct Case {
        const char* fixture;
        const char* text;                // read without an add-on, if at all
        const char* neighbour;           // read with `neighbour_add_on` or none, if at all
        const char* neighbour_add_on;
    };
    for (const Case& c : {Case{"upca-noaddon-defocus-2.96ppm.jpg", "062830701748", "054519646921", "89"},
                          Case{"ean13-noaddon-defocus-2.66ppm.jpg", "6523067484414", "1057117385697", "54"}}) {
        SCOPED_TRACE(c.fixture);
        const auto image = brontive::test::load_fixture(std::string("addons/") + c.fixture);
        brontive::test::scan_every_mode_and_policy(
            image, BRONTIVE_FORMAT_ALL,
            [&](const brontive::test::HostScan& scan, std::uint32_t) {
                for (const auto& read : scan.barcodes) {
                    SCOPED_TRACE(read.text + " + " + read.add_on);
                    if (read.text == c.text) {
                        EXPECT_EQ(read.add_on, "-");
                    } else {
                        EXPECT_EQ(read.text, c.neighbour);
                        if (read.add_on != "-") {
                            EXPECT_EQ(read.add_on, c.neighbour_add_on);
                        }
                    }
                }
            },
            {1u, 2u});
    }
}

// Where the lines that read the main symbol lose its add-on's edges to blur, noise or a turn, the
// add-on is still read at the place the symbol gives it, in every mode that reads the symbol,
// and under policy 2 the symbol is reported with it. On a bilevel symbol of one or two whole
// pixels a module the add-on's edges are each up to half a pixel off, which the digit templates
// do not foresee: it is read from where its edges lie. On an upright symbol of whole pixels the
// lines sample every pixel at one phase, which may blend each narrow element into middle grays;
// medium reads that add-on, so every higher mode must too. At the far end of a tilted label the
// add-on is seen smaller than its symbol: its digits lie on its own module, not the symbol's.
TEST(AddOns, AnAddOnIsReadWhereItsSymbolPutsIt) {
    struct Case {
        const char* fixture;
        const char* text;
        const char* add_on;
        bool in_low;  // low reads the add-on wherever it reads the symbol
    };
    for (const Case& c : {Case{"ean13-addon2-blur-1.07ppm.png", "2332757868106", "16", true},
                          Case{"ean13-addon5-noise-1.35ppm.png", "6126302694724", "43660", true},
                          Case{"ean13-addon5-aliased-1.46ppm.png", "5012345678900", "12345", false},
                          Case{"ean13-addon2-hard-1.50ppm.png", "7599322574021", "29", true},
                          Case{"ean13-addon2-hard-1.52ppm.png", "1926540635559", "05", true},
                          Case{"ean13-addon2-tilt-1.70ppm.png", "8380412620884", "93", true}}) {
        SCOPED_TRACE(c.fixture);
        const auto image = brontive::test::load_fixture(std::string("addons/") + c.fixture);
        brontive::test::scan_every_mode_and_policy(
            image, BRONTIVE_FORMAT_ALL,
            [&](const brontive::test::HostScan& scan, std::uint32_t) {
                ASSERT_LE(scan.barcodes.size(), 1u);
                if (scan.barcodes.empty()) return;
                EXPECT_EQ(scan.barcodes[0].text, c.text);
                if (c.in_low || scan.barcodes[0].add_on != "-") {
                    EXPECT_EQ(scan.barcodes[0].add_on, c.add_on);
                }
            },
            {1u, 2u});
        for (const std::uint32_t mode : {1u, 2u, 3u}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            const auto scan = brontive::test::host_scan(image, brontive_options{mode, BRONTIVE_FORMAT_ALL, 2u}, false);
            ASSERT_EQ(scan.barcodes.size(), 1u);
            EXPECT_EQ(scan.barcodes[0].add_on, c.add_on);
        }
    }
}

}  // namespace
