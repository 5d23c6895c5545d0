// One place in the image holds one symbol, and its outline lies on its bars: symbols on which a
// reader finds a second text at the place of one symbol (a short retail pattern inside longer
// bars, another reading of the same bars) report the symbol's own text or nothing, in every mode
// and add-on policy; and the outlines of clean symbols cover their bars within the image.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

constexpr std::uint32_t kAllLinear = 0x61FFu;

struct WrongTextCase {
    const char* fixture;
    std::uint32_t formats;
    const char* texts;  // the only texts that may be reported, separated by '|'
};

bool listed(const std::string& text, const std::string& texts) {
    for (std::size_t from = 0;;) {
        const std::size_t to = texts.find('|', from);
        if (texts.substr(from, to == std::string::npos ? to : to - from) == text) return true;
        if (to == std::string::npos) return false;
        from = to + 1;
    }
}

class OnePlace : public ::testing::TestWithParam<WrongTextCase> {};

TEST_P(OnePlace, ReportsTheSymbolOrNothing) {
    const WrongTextCase& c = GetParam();
    brontive::test::scan_every_mode_and_policy(
        brontive::test::load_fixture(std::string("places/") + c.fixture), c.formats,
        [&](const brontive::test::HostScan& scan, std::uint32_t) {
            for (const auto& read : scan.barcodes) EXPECT_TRUE(listed(read.text, c.texts)) << read.text;
        });
}

INSTANTIATE_TEST_SUITE_P(
    WrongTexts, OnePlace,
    ::testing::Values(
        // The EAN-13's left half and centre guard form a valid UPC-E: with every symbology
        // selected, and with UPC-E alone, where the EAN-13 itself is not read.
        WrongTextCase{"ean13-upce-pattern.png", BRONTIVE_FORMAT_ALL, "9548689395747"},
        WrongTextCase{"ean13-upce-pattern.png", kAllLinear, "9548689395747"},
        WrongTextCase{"ean13-upce-pattern.png", BRONTIVE_FORMAT_UPCE, ""},
        // The same under a glare across the EAN-13's right half: the UPC-E's end guard is faint,
        // and the EAN-13's bars past it in the UPC-E's quiet zone stay far above the mid level
        // of its bars.
        WrongTextCase{"ean13-upce-glare.png", BRONTIVE_FORMAT_ALL, "5455643882714"},
        WrongTextCase{"ean13-upce-glare.png", BRONTIVE_FORMAT_UPCE, ""},
        // Two readings of one blurred, compressed EAN-8 at one place.
        WrongTextCase{"ean8-two-texts.jpg", BRONTIVE_FORMAT_ALL, "62598552"},
        // A UPC-E of 1.1 pixels a module whose every scan line gives one wrong text: its own
        // bars refute that text's digits.
        WrongTextCase{"upce-small-blur.png", BRONTIVE_FORMAT_ALL, "08657978"},
        WrongTextCase{"upce-small-blur.png", BRONTIVE_FORMAT_UPCE, "08657978"},
        // A few lines of a Codabar also read as an ITF, which has no check digit.
        WrongTextCase{"codabar-itf-ghost.png", BRONTIVE_FORMAT_ALL, "1940"},
        // Blurred UPC-E bars of about a pixel a module that some lines read as a short ITF,
        // whether or not the UPC-E itself is read.
        WrongTextCase{"itf-ghost-upce.png", BRONTIVE_FORMAT_ALL, "03037700|1960379365270"},
        WrongTextCase{"itf-ghost-upce-turned.png", BRONTIVE_FORMAT_ALL, "05452848"},
        // A blurred ITF of a pixel a module whose lines read as a shorter ITF.
        WrongTextCase{"itf-inside-itf.png", BRONTIVE_FORMAT_ALL, "370540168821"},
        // A Codabar of a pixel a module whose middle some lines read otherwise.
        WrongTextCase{"codabar-middle.png", BRONTIVE_FORMAT_ALL, "9029178820"},
        // The middle of a noisy UPC-A of a pixel a module reads as an EAN-8, whose quiet zones
        // then hold one of the UPC-A's bars on either side; whether or not the UPC-A is read.
        WrongTextCase{"upca-inner-ean8.png", BRONTIVE_FORMAT_ALL, "697388989265"},
        WrongTextCase{"upca-inner-ean8.png", BRONTIVE_FORMAT_EAN8, ""},
        // A blurred Code 39 whose bars read as a UPC-E of three pixels a module.
        WrongTextCase{"code39-upce-ghost.png", BRONTIVE_FORMAT_ALL, "X6XB0L"},
        WrongTextCase{"code39-upce-ghost.png", BRONTIVE_FORMAT_UPCE, ""},
        // A defocused EAN-13 close to the image's top edge: a region reaching above the image
        // had its lines repeat the edge row, and they read an EAN-8 lying wholly beyond it.
        WrongTextCase{"ean13-edge-ean8.jpg", BRONTIVE_FORMAT_ALL, "4087024638156"},
        WrongTextCase{"ean13-edge-ean8.jpg", BRONTIVE_FORMAT_EAN8, ""}));

// A Codabar's tail is not the symbol. Under a glare that hides the first characters of
// "14451431", the fast linear road's lines across what is left start inside the symbol, in a
// narrow space that the line's start cuts, and behind it a "1" whose bars the glare thinned reads
// as the stop/start D: the lines agreed on "431". Whatever the selection, mode and add-on policy,
// no other text than the symbol's is reported.
TEST(OnePlace, NoCodabarTailReadAsTheSymbol) {
    const auto image = brontive::test::load_fixture("camera/codabar-glare-crop.png");
    for (const std::uint32_t formats : {BRONTIVE_FORMAT_ALL, BRONTIVE_FORMAT_CODABAR}) {
        SCOPED_TRACE("formats " + std::to_string(formats));
        brontive::test::scan_every_mode_and_policy(image, formats, [&](const brontive::test::HostScan& scan, std::uint32_t) {
            for (const auto& read : scan.barcodes) EXPECT_EQ(read.text, "14451431");
        });
    }
}

// Bars past the right guard of an EAN-8 or UPC-E may be its add-on, 7 or more modules away: the
// check that short retail reads do not stand inside longer bars must not take them for those.
TEST(OnePlace, ShortRetailSymbolsWithAddOnsAreRead) {
    struct Case {
        const char* fixture;
        const char* text;
        const char* add_on;
    };
    for (const Case& c : {Case{"ean8-addon2.png", "96385074", "12"}, Case{"upce-addon5.png", "01234565", "54321"}}) {
        SCOPED_TRACE(c.fixture);
        brontive::test::scan_every_mode_and_policy(
            brontive::test::load_fixture(std::string("places/") + c.fixture), BRONTIVE_FORMAT_ALL,
            [&](const brontive::test::HostScan& scan, std::uint32_t policy) {
                ASSERT_EQ(scan.barcodes.size(), 1u);
                EXPECT_EQ(scan.barcodes[0].text, c.text);
                EXPECT_EQ(scan.barcodes[0].add_on, policy == 0 ? "-" : c.add_on);
            });
    }
}

// The bars' own pattern confirms a right read of a small symbol whose bars are rounded to whole
// pixels and of one seen at an angle; low effort does not find the small one at all.
TEST(OnePlace, ItsOwnBarsConfirmARightRead) {
    struct Case {
        const char* fixture;
        const char* text;
        int scans_reading;  // of the eight modes and policies
    };
    for (const Case& c : {Case{"ean13-small-hard.png", "1660738150553", 6}, Case{"upca-perspective.png", "135013117831", 8},
                          Case{"codabar-perspective.png", "143208412982", 3}}) {
        SCOPED_TRACE(c.fixture);
        int reading = 0;
        brontive::test::scan_every_mode_and_policy(
            brontive::test::load_fixture(std::string("places/") + c.fixture), BRONTIVE_FORMAT_ALL,
            [&](const brontive::test::HostScan& scan, std::uint32_t) {
                for (const auto& read : scan.barcodes) EXPECT_EQ(read.text, c.text);
                reading += scan.barcodes.empty() ? 0 : 1;
            });
        EXPECT_EQ(reading, c.scans_reading);
    }
}

struct OutlineCase {
    const char* fixture;
    std::uint32_t formats;
    const char* text;
};

class Outline : public ::testing::TestWithParam<OutlineCase> {};

// Bars fill rows 0 to 99 of both fixtures, from the image's top edge.
TEST_P(Outline, CoversTheBarsWithinTheImage) {
    const OutlineCase& c = GetParam();
    const auto image = brontive::test::load_fixture(std::string("places/") + c.fixture);
    const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
    brontive::test::scan_every_mode_and_policy(image, c.formats, [&](const brontive::test::HostScan& scan, std::uint32_t) {
        for (const auto& read : scan.barcodes) {
            ASSERT_EQ(read.text, c.text);
            double top = h, bottom = -1;
            for (std::size_t i = 0; i < 8; i += 2) {
                const double x = read.polygon[i], y = read.polygon[i + 1];
                EXPECT_TRUE(x >= -1 && x <= w && y >= -1 && y <= h) << "corner " << x << ", " << y;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            EXPECT_LE(top, 1.0);
            EXPECT_GE(bottom, 98.0);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Outlines, Outline,
                         ::testing::Values(OutlineCase{"upce.png", BRONTIVE_FORMAT_ALL, "12345656"},
                                           OutlineCase{"ean13-addon2.png", BRONTIVE_FORMAT_ALL, "5901234123457"}));

}  // namespace
