/*
 * Tests the patch scan from a rendered symbol to its verdict. scan() samples a region, searches a
 * grid of geometries, keeps one fit per digit string and corroborates the result, and accepted()
 * then decides whether the reading may be used. The parameterized test runs this path over several
 * distortions, and further tests give it flat, noisy, wrongly turned or wrongly numbered input.
 * add_fit() and accepted() are also tested alone, on an artificial profile and a hand-made result,
 * so their limits can be hit exactly. The last test follows the modes, from a loose candidate
 * through regions() to the scan and its wide retry.
 */
#include "core/lowres/photo/patch_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ean/ean.h"
#include "core/lowres/photo/ean_render.h"
#include "core/lowres/photo/mode.h"
#include "core/lowres/photo/regions.h"
#include "core/lowres/photo/sampling.h"
#include "core/modes.h"

namespace brontive::lowres::photo {
namespace {

using testing::Layout;
using testing::render;

// Hypotheses the coarse search decodes with the normal grid: 6 profiles x 16 candidates x 6.
constexpr std::uint64_t kCoarse = 576;

// Refinement costs 27 hypotheses for each of at most four fits, and a re-fit adds 81. With two
// fits that is 576 + 54 = 630, or 711 after a re-fit. A change to the search grids has to be
// carried over here.
std::uint64_t expected_evaluated(const PatchScan& scan, bool refit) {
    return kCoarse + 27 * std::min<std::uint64_t>(4, scan.fits.size()) + (refit ? 81 : 0);
}

constexpr double kAny = NAN;

// One rendering and the way its region is handed to the scan. A nonzero slant in the layout also
// makes the test replace the region by an upright one.
struct ScanCase {
    const char* symbol;
    Layout layout;
    bool mirror;            // the region is given from the symbol's other end
    double expected_shear;  // NaN: straight bars, where sharpened fits of every shear tie
};

class PhotoScanReads : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PhotoScanReads, ReadsAndAcceptsTheSymbol) {
    const ScanCase& c = GetParam();
    const auto symbol = testing::zint_symbol(c.symbol);
    const auto image = render(symbol.modules, c.layout);
    Quad region = image.symbol;
    if (c.layout.slant != 0) {
        // An upright region over slanted bars: the scan must find the shear.
        region[3] = Point{region[0].x, region[0].y + c.layout.height};
        // Both lower corners are set straight below the upper ones, which fits only a layout with
        // angle 0.
        region[2] = Point{region[1].x, region[1].y + c.layout.height};
    }
    // Swaps the two ends but keeps the height direction, so the digits are met back to front and
    // the best fit must be marked as reversed.
    if (c.mirror) region = testing::mirrored(region);
    const PatchScan result = scan(image.view(), region, false);
    EXPECT_EQ(result.pixel_count, pixels(image.view(), region).size());
    ASSERT_FALSE(result.fits.empty());
    const Fit& best = result.fits.front();
    EXPECT_EQ(best.digits, symbol.digits);
    EXPECT_EQ(best.reversed, c.mirror);
    // NaN compares unequal even to itself, so the "any shear" cases have to skip the comparison.
    if (!std::isnan(c.expected_shear)) {
        EXPECT_EQ(best.shear, c.expected_shear);
    }
    EXPECT_TRUE(accepted(result));
    // accepted() already demands these two, but checking them here shows which one broke.
    EXPECT_EQ(result.parity_agreements, 2u);
    EXPECT_GE(result.min_strip_support, 2u);
    EXPECT_LE(result.fits.size(), 16u);
    for (std::size_t i = 1; i < result.fits.size(); ++i) {
        EXPECT_NE(result.fits[i].digits, best.digits);
        // The order is checked from the second fit on, because the front fit may have a larger
        // error than the one behind it. accepted() refuses that state, see "refit order" below.
        if (i > 1) {
            EXPECT_LE(result.fits[i - 1].error, result.fits[i].error);
        }
    }
    // Whether a re-fit ran is left open here, so both totals are allowed, but nothing between
    // them.
    const std::uint64_t e = result.evaluated;
    EXPECT_TRUE(e == expected_evaluated(result, false) || e == expected_evaluated(result, true)) << e;
}

// The bend of 6 in the last case moves the bars by 6 x 0.25 = 1.5 modules at the middle and by
// nothing at the ends, so an evenly spaced module grid cannot fit the whole symbol.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PhotoScanReads,
    ::testing::Values(ScanCase{"ean13_example", Layout{.module = 1.5, .blur = 0.5}, false, kAny},
                      ScanCase{"ean13_lead0", Layout{.module = 2.0, .height = 24, .blur = 0.8, .noise = 8}, false, kAny},
                      ScanCase{"ean13_lead3", Layout{.module = 1.25, .height = 36, .blur = 0.5}, true, kAny},
                      ScanCase{"ean13_lead6", Layout{.module = 1.6, .angle = -20, .blur = 0.6}, false, kAny},
                      // Bars slanted by one module over the height: shear -1 straightens them.
                      ScanCase{"ean13_lead8", Layout{.module = 1.5, .height = 30, .slant = 0.05, .blur = 0.5}, false, -1},
                      ScanCase{"ean13_lead1", Layout{.module = 1.5, .bend = 6, .blur = 0.5}, false, kAny}));

TEST(PhotoScan, TooFewPixelsGiveTheInitialResult) {
    std::vector<std::uint8_t> gray(100 * 100, 180);
    const sampling::ImageView view{gray.data(), gray.size(), 100, 100, 1, 100};
    // Find regions of exactly 59 and 60 pixels among small turned rectangles.
    std::optional<Quad> q59, q60;
    // The turn by 0.3 rad makes the pixel count change in irregular small steps. An upright
    // rectangle holds rows times columns, and 59 is prime, so one several rows high could not hit
    // it.
    for (double length = 6; length < 30 && !(q59 && q60); length += 0.25)
        for (double height = 3; height < 12; height += 0.5) {
            const double c = std::cos(0.3), s = std::sin(0.3);
            const Point p0{40, 40}, p1{40 + length * c, 40 + length * s};
            const Quad q{{p0, p1, Point{p1.x - height * s, p1.y + height * c}, Point{p0.x - height * s, p0.y + height * c}}};
            const auto n = pixels(view, q).size();
            if (n == 59 && !q59) q59 = q;
            if (n == 60 && !q60) q60 = q;
        }
    // Both optionals are dereferenced below, so the test must stop here if the search missed one.
    ASSERT_TRUE(q59 && q60);
    const PatchScan small = scan(view, *q59, false);
    // Below 60 pixels the count is still reported, but no hypothesis is tried and the remaining
    // fields keep their initial values.
    EXPECT_EQ(small.pixel_count, 59u);
    EXPECT_EQ(small.evaluated, 0u);
    EXPECT_TRUE(small.fits.empty());
    EXPECT_EQ(small.worst_error, 1.0f);
    EXPECT_EQ(small.worst_margin, 0.0f);
    EXPECT_FALSE(accepted(small));
    const PatchScan enough = scan(view, *q60, false);
    EXPECT_EQ(enough.pixel_count, 60u);
    // One more pixel starts the full coarse search. The flat gray yields no fit, so neither
    // refinement nor a re-fit adds to the 576.
    EXPECT_EQ(enough.evaluated, kCoarse);  // searched, nothing decoded
    EXPECT_TRUE(enough.fits.empty());
    EXPECT_FALSE(accepted(enough));
    EXPECT_TRUE(scan(view, Quad{}, false).fits.empty());
}

TEST(PhotoScan, RefusesTheWrongOrientationAndNoise) {
    const auto symbol = testing::zint_symbol("ean13_lead5");
    const auto image = render(symbol.modules, Layout{.module = 1.5, .height = 60, .blur = 0.5});
    // Bars along the region's length: nothing may be accepted.
    EXPECT_FALSE(accepted(scan(image.view(), testing::turned(image.symbol), false)));
    // The wide grid tries more geometries and so has more chances of a false reading, hence the
    // second check.
    EXPECT_FALSE(accepted(scan(image.view(), testing::turned(image.symbol), true)));
    // Random pixels.
    std::vector<std::uint8_t> noise(200 * 80);
    std::uint32_t state = 99;
    for (std::uint8_t& v : noise) {
        // The fixed seed gives the same noise on each run. The top byte is taken because the low
        // bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    const sampling::ImageView view{noise.data(), noise.size(), 200, 80, 1, 200};
    const Quad q{{Point{30, 20}, Point{170, 20}, Point{170, 60}, Point{30, 60}}};
    const PatchScan first = scan(view, q, false);
    // Noise may well leave some fits behind; the requirement is only that they are not accepted.
    EXPECT_FALSE(accepted(first));
    // Nothing is carried from one scan to the next.
    const PatchScan again = scan(view, q, false);
    EXPECT_EQ(again.evaluated, first.evaluated);
    // Has to be an assertion that stops the test, since the loop indexes both lists by the size of
    // the first.
    ASSERT_EQ(again.fits.size(), first.fits.size());
    for (std::size_t i = 0; i < first.fits.size(); ++i) {
        EXPECT_EQ(again.fits[i].digits, first.fits[i].digits);
        // Exact float equality is intended: the same pixels and region must give identical
        // results.
        EXPECT_EQ(again.fits[i].error, first.fits[i].error);
    }
}

TEST(PhotoScan, WideGridDecodesMore) {
    std::vector<std::uint8_t> gray(200 * 100, 180);
    const sampling::ImageView view{gray.data(), gray.size(), 200, 100, 1, 200};
    const Quad q{{Point{30, 30}, Point{170, 30}, Point{170, 70}, Point{30, 70}}};
    const PatchScan wide = scan(view, q, true);
    // Ten profiles and 96 candidates replace 6 and 16, so 5760 hypotheses are tried instead of
    // 576. The flat image gives no fits, so nothing is added for refinement.
    EXPECT_EQ(wide.evaluated, 10u * 96 * 6);
    EXPECT_TRUE(wide.fits.empty());
}

TEST(PhotoScan, AWrongCheckDigitIsReadButRefitAndRefused) {
    Digits digits = testing::zint_symbol("ean13_lead2").digits;
    // Adding 5 modulo 10 cannot give the same digit back, so the check digit is certain to be
    // wrong. The symbol is then rendered from these digits and is otherwise well printed.
    digits[12] = static_cast<std::uint8_t>((digits[12] + 5) % 10);
    const auto image = render(testing::modules_of(ean::encode(digits)), Layout{.module = 1.5, .blur = 0.5});
    const PatchScan result = scan(image.view(), image.symbol, false);
    ASSERT_FALSE(result.fits.empty());
    EXPECT_EQ(result.fits.front().digits, digits);
    EXPECT_FALSE(accepted(result));
    // Here the re-fit is required, unlike in PhotoScanReads where it is optional. With a single
    // fit the total is 576 + 27 + 81 = 684.
    EXPECT_EQ(result.evaluated, expected_evaluated(result, true));
    // The re-fit keeps the reading and corroboration still agrees with it.
    EXPECT_EQ(result.parity_agreements, 2u);
}

// A profile holding a rendered pattern over module positions 0 .. 95, light around it, blurred
// over +-3 bins: module centres keep their exact value, any shift of a fit shows.
Profile exact_profile(const ean::ModuleSamples& pattern) {
    Profile sharp{};
    for (std::size_t b = 0; b < sharp.size(); ++b) {
        // Eight bins make a module and bin 0 lies 16 modules before the symbol, so module 0 fills
        // bins 128 to 135 and the pattern ends before bin 888.
        const double pos = b / 8.0 - 16.0;
        sharp[b] = (pos >= 0 && pos < 95) ? pattern[static_cast<std::size_t>(pos)] : 0.0;
    }
    Profile p{};
    // The window of seven bins is narrower than a module. At the centre of module 0, bin 132, it
    // covers bins 129 to 135 and stays inside; at bin 133 it already takes in one bin of module 1.
    // The three bins at either end of the profile stay 0, which is light.
    for (std::size_t b = 3; b + 3 < p.size(); ++b) {
        double total = 0;
        for (std::size_t k = b - 3; k <= b + 3; ++k) total += sharp[k];
        p[b] = total / 7;
    }
    return p;
}

TEST(PhotoAddFit, KeepsTheBestFitPerDigitString) {
    const Digits digits = testing::zint_symbol("ean13_lead9").digits;
    const Profile prof = exact_profile(ean::encode(digits));
    FitTable table;
    Fit off;
    // 0.3 modules are 2.4 bins, enough for samples to pick up neighbouring modules but not enough
    // to change the digits.
    off.start_offset = 0.3;
    off.bow = 0.9;
    add_fit(prof, off, table);
    ASSERT_EQ(table.size(), 1u);
    const Fit first = table.begin()->second;
    EXPECT_EQ(first.digits, digits);
    EXPECT_GT(first.error, 0.0f);
    EXPECT_EQ(first.start_offset, 0.3);
    // The total error is weighted by module count: 12 digits of 7 modules make 84, and the guards
    // of 3, 5 and 3 make 11.
    EXPECT_FLOAT_EQ(first.error, (84 * first.mean_error + 11 * first.guard_error) / 95);

    // The same error again does not replace the first.
    Fit again = off;
    // Serves as a mark: the geometry and error equal the first fit's, so only this flag tells
    // which one the table kept.
    again.local = true;
    add_fit(prof, again, table);
    EXPECT_FALSE(table.begin()->second.local);

    // A smaller error replaces it with its own geometry.
    Fit exact;
    exact.sharpen = 1.0;
    add_fit(prof, exact, table);
    ASSERT_EQ(table.size(), 1u);
    const Fit& best = table.begin()->second;
    // Exactly zero is possible because the module centres of the profile hold unblurred 0 or 1.
    EXPECT_EQ(best.error, 0.0f);
    EXPECT_EQ(best.start_offset, 0.0);
    // The 0.9 of the earlier fit must be gone: the entry is replaced as a whole, not just its
    // error.
    EXPECT_EQ(best.bow, 0.0);
    EXPECT_EQ(best.sharpen, 1.0);
    EXPECT_EQ(best.quiet, 0.0);

    // Reversed, the same pattern reads as another string (or not at all).
    Fit backwards;
    backwards.reversed = true;
    add_fit(prof, backwards, table);
    for (const auto& [key, fit] : table) EXPECT_EQ(key, fit.digits);
}

TEST(PhotoAddFit, RejectsBadGuards) {
    ean::ModuleSamples pattern = ean::encode(testing::zint_symbol("ean13_lead4").digits);
    // The digit modules stay correct, so the guards alone must cause the refusal.
    for (std::size_t m : ean::GUARD_MODULES) pattern[m] = 1.0f - pattern[m];  // every guard module wrong
    FitTable table;
    add_fit(exact_profile(pattern), Fit{}, table);
    EXPECT_TRUE(table.empty());
    Profile light{};
    add_fit(light, Fit{}, table);
    EXPECT_TRUE(table.empty());
}

// A result that passes every rule; each case breaks one.
PatchScan passing() {
    // The digits carry a valid check digit: 17 + 3 x 22 = 83, which 7 brings up to 90. The second
    // fit differs in one digit and has ten times the error, so the best fit leads clearly. A strip
    // support of 2 is the smallest that passes.
    PatchScan s;
    Fit f;
    f.digits = {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
    f.error = 0.02f;
    f.guard_error = 0.01f;
    f.min_margin = 0.2f;
    f.quiet = 0.05;
    Fit g = f;
    g.digits[3] = 7;
    g.error = 0.2f;
    s.fits = {f, g};
    s.parity_agreements = 2;
    s.min_strip_support = 2;
    s.strip_conflicts = 0;
    s.worst_error = 0.03f;
    s.worst_margin = 0.1f;
    return s;
}

TEST(PhotoAccepted, EveryRuleCounts) {
    struct Case {
        const char* name;
        void (*change)(PatchScan&);
        bool accepted;
    };
    // Limits are strict: a value equal to its limit is refused, and nextafter supplies the closest
    // float on the passing side. The lead cases set the best error to 0 so that the difference is
    // exactly the second error, free of rounding. In "ratio" the lead of 0.01 is large enough and
    // 0.03 is below the error limit, so only the relation between the two errors refuses it. With
    // a single fit there is no second error to compare, and 0.054 passes.
    const std::vector<Case> cases{
        {"passing", [](PatchScan&) {}, true},
        {"no fits", [](PatchScan& s) { s.fits.clear(); }, false},
        {"check digit", [](PatchScan& s) { s.fits[0].digits[12] = 8; }, false},
        {"error at limit", [](PatchScan& s) { s.fits[0].error = 0.055f; }, false},
        {"error below limit", [](PatchScan& s) { s.fits[0].error = std::nextafter(0.055f, 0.0f); }, true},
        {"guard at limit", [](PatchScan& s) { s.fits[0].guard_error = 0.06f; }, false},
        {"margin at limit", [](PatchScan& s) { s.fits[0].min_margin = 0.06f; }, false},
        {"margin above limit", [](PatchScan& s) { s.fits[0].min_margin = std::nextafter(0.06f, 1.0f); }, true},
        {"lead at limit", [](PatchScan& s) { s.fits[0].error = 0.0f; s.fits[1].error = 0.003f; }, false},
        {"lead above limit", [](PatchScan& s) { s.fits[0].error = 0.0f; s.fits[1].error = std::nextafter(0.003f, 1.0f); }, true},
        {"ratio", [](PatchScan& s) { s.fits[0].error = 0.03f; s.fits[1].error = 0.04f; }, false},
        {"single fit", [](PatchScan& s) { s.fits.pop_back(); s.fits[0].error = 0.054f; }, true},
        {"refit order", [](PatchScan& s) { s.fits[0].error = 0.05f; s.fits[1].error = 0.04f; }, false},
        {"one half", [](PatchScan& s) { s.parity_agreements = 1; }, false},
        {"worst error", [](PatchScan& s) { s.worst_error = 0.08f; }, false},
        {"worst margin", [](PatchScan& s) { s.worst_margin = 0.02f; }, false},
        {"quiet at limit", [](PatchScan& s) { s.fits[0].quiet = 0.2; }, false},
        {"quiet below limit", [](PatchScan& s) { s.fits[0].quiet = std::nextafter(0.2, 0.0); }, true},
        {"strip support", [](PatchScan& s) { s.min_strip_support = 1; }, false},
        {"more support", [](PatchScan& s) { s.min_strip_support = 4; }, true},
        {"conflict", [](PatchScan& s) { s.strip_conflicts = 1; }, false},
    };
    for (const Case& c : cases) {
        // A fresh result for each case keeps one change from leaking into the next.
        PatchScan s = passing();
        c.change(s);
        EXPECT_EQ(accepted(s), c.accepted) << c.name;
    }
}

TEST(PhotoScanModes, EachCoreReadsTheSymbolFromItsCandidate) {
    const auto symbol = testing::zint_symbol("ean13_lead7");
    const auto image = render(symbol.modules, Layout{.module = 1.4, .height = 32, .blur = 0.6, .noise = 6});
    // The candidate reaches 10 pixels, about 7 modules, past both ends. The light margin of 14 x
    // 1.4 = 19.6 pixels is wider, so the added area holds paper only, and regions() has to find
    // the symbol within it.
    const Quad candidate = testing::grown(image.symbol, 10, 2);
    for (const Mode& mode : {kMedium, kHigh, kVeryHigh}) {
        const auto found = regions(image.view(), candidate, mode.rotate_regions);
        bool read = false;
        for (std::size_t i = 0; i < std::min(found.size(), mode.regions_tried) && !read; ++i) {
            PatchScan result = scan(image.view(), found[i], false);
            // The costlier wide grid runs only after the normal scan was refused, and only in
            // modes that ask for it.
            if (!accepted(result) && mode.wide_retry) result = scan(image.view(), found[i], true);
            // The order of the conditions matters: a result without fits is not accepted, so
            // front() is not reached on an empty list. An accepted but wrong reading leaves read
            // false, and the next region is tried.
            read = accepted(result) && result.fits.front().digits == symbol.digits;
        }
        EXPECT_TRUE(read) << static_cast<int>(mode.effort);
    }
}

}  // namespace
}  // namespace brontive::lowres::photo
