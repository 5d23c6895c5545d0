#include "multiformat/short_retail/retail_gray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "image_io.h"
#include "multiformat/linear/linear.h"
#include "multiformat/short_retail/retail_profile.h"
#include "support/fixture.h"

namespace brontive::multiformat {
namespace {

std::vector<std::uint8_t> middle_row(const std::string& name) {
    tools::Image image;
    std::string error;
    EXPECT_TRUE(tools::load_image(brontive::test::data_path("databar/" + name), image, error))
        << error;
    const tools::Image gray = tools::to_gray(image);
    const std::size_t y = gray.height / 2;
    return {gray.pixels.begin() + y * gray.width, gray.pixels.begin() + (y + 1) * gray.width};
}

TEST(RetailProfile, SharpenKeepsFlatRowsAndClipsOvershoot) {
    const std::vector<std::uint8_t> flat(20, 117);
    EXPECT_EQ(retail_profile::sharpen_row(flat), flat);
    EXPECT_TRUE(retail_profile::sharpen_row({}).empty());
    std::vector<std::uint8_t> step(10, 0);
    for (std::size_t i = 5; i < 10; ++i) step[i] = 255;
    const auto s = retail_profile::sharpen_row(step);
    EXPECT_EQ(s[4], 0);    // undershoot clips to black
    EXPECT_EQ(s[5], 255);  // overshoot clips to white
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[9], 255);
    // A buffer kept from a longer line gives the same result, with nothing left over.
    std::vector<std::uint8_t> reused(flat.size(), 9);
    retail_profile::sharpen_row_into(step, reused);
    EXPECT_EQ(reused, s);
}

// Rows too short for any tap to lie wholly inside, and rows just long enough: every sample of
// every length is the five-tap filter with the taps past either end read at that end.
TEST(RetailProfile, SharpenClampsTapsAtBothEndsOfEveryLength) {
    for (std::size_t n = 1; n <= 9; ++n) {
        std::vector<std::uint8_t> row;
        for (std::size_t i = 0; i < n; ++i) row.push_back(static_cast<std::uint8_t>((i * 97 + n * 31) % 256));
        const auto at = [&](std::ptrdiff_t i) {
            return int{row[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n) - 1))]};
        };
        const auto s = retail_profile::sharpen_row(row);
        ASSERT_EQ(s.size(), n);
        for (std::size_t k = 0; k < n; ++k) {
            const auto i = static_cast<std::ptrdiff_t>(k);
            const int v = 18 * at(i) - 4 * (at(i - 1) + at(i + 1)) - (at(i - 2) + at(i + 2));
            const int expected = v + 4 < 0 ? 0 : std::min((v + 4) / 8, 255);
            EXPECT_EQ(int{s[k]}, expected) << "length " << n << " sample " << k;
        }
    }
}

TEST(RetailProfile, RunsFollowExtremaWithSubSampleEdges) {
    const std::vector<std::uint8_t> flat(30, 200);
    auto p = retail_profile::runs(flat);
    ASSERT_EQ(p.widths.size(), 1u);
    EXPECT_FLOAT_EQ(p.widths[0], 30.0f);
    EXPECT_EQ(p.boundaries, (std::vector<std::uint64_t>{0, 30}));
    EXPECT_EQ(p.binary, std::vector<std::uint8_t>(30, 0));

    auto empty = retail_profile::runs({});
    EXPECT_TRUE(empty.widths.empty());
    EXPECT_EQ(empty.boundaries, (std::vector<std::uint64_t>{0}));

    // Light, dark, light with the edges half-way between samples 3/4 and 7/8.
    const std::vector<std::uint8_t> row{200, 200, 200, 200, 0, 0, 0, 0, 200, 200, 200, 200};
    p = retail_profile::runs(row);
    ASSERT_EQ(p.widths.size(), 3u);
    EXPECT_EQ(p.boundaries, (std::vector<std::uint64_t>{0, 4, 8, 12}));
    EXPECT_FLOAT_EQ(p.widths[0], 3.5f);
    EXPECT_FLOAT_EQ(p.widths[1], 4.0f);
    EXPECT_FLOAT_EQ(p.widths[2], 4.5f);
    EXPECT_EQ(p.binary[4], 1);
    EXPECT_EQ(p.binary[3], 0);

    // Wiggles below the hysteresis are not edges.
    const std::vector<std::uint8_t> noisy{100, 105, 99, 104, 99, 105, 100};
    EXPECT_EQ(retail_profile::runs(noisy).widths.size(), 1u);
}

TEST(RetailProfile, ReusedProfileHoldsOnlyTheLatestRow) {
    // A profile handed from row to row keeps its storage, never a longer row's runs or samples:
    // the blurred symbol's row, then shorter rows of other colours, then none.
    const std::vector<std::uint8_t> dark_first{0, 0, 0, 200, 200, 200, 0, 0, 0, 0};
    const std::vector<std::uint8_t> flat(12, 90);
    const std::vector<std::vector<std::uint8_t>> rows{middle_row("ean8-blur.png"), dark_first, flat, {}};
    retail_profile::Profile reused;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size());
        retail_profile::runs_into(row, reused);
        const retail_profile::Profile fresh = retail_profile::runs(row);
        EXPECT_EQ(reused.widths, fresh.widths);
        EXPECT_EQ(reused.boundaries, fresh.boundaries);
        EXPECT_EQ(reused.binary, fresh.binary);
    }
    EXPECT_EQ(retail_profile::runs(dark_first).binary.front(), 1);
}

TEST(RetailGrayTemplates, BankHoldsNormalisedDigits) {
    struct Bank {
        const std::vector<retail_gray::templates::Template>& templates;
        std::size_t size;
    };
    for (const Bank& b : {Bank{retail_gray::templates::bank(), 150u}, Bank{retail_gray::templates::past_one_module(), 60u}}) {
        const auto& bank = b.templates;
        ASSERT_EQ(bank.size(), b.size);
        for (std::size_t i = 0; i < bank.size(); ++i) {
            EXPECT_EQ(bank[i].digit, i % 10);
            float sum = 0.0f, squares = 0.0f;
            for (float v : bank[i].samples) {
                sum += v;
                squares += v * v;
            }
            EXPECT_NEAR(sum, 0.0f, 1e-4f);
            EXPECT_NEAR(squares, 1.0f, 1e-4f);
        }
    }
    std::array<float, retail_gray::kSamples> flat;
    flat.fill(3.0f);
    EXPECT_FLOAT_EQ(retail_gray::normalize(flat), 0.0f);
    EXPECT_FLOAT_EQ(flat[0], 0.0f);
}

TEST(RetailGrayRecovery, BlurredEan8IsRecovered) {
    const auto row = middle_row("ean8-blur.png");
    const auto got = recovery_gray(row, 64);
    ASSERT_FALSE(got.reads.empty());
    for (const auto& r : got.reads) {
        EXPECT_EQ(r.text, "96385074");
        EXPECT_LE(r.error, 0.14f);
        EXPECT_LT(r.start, r.end);
        EXPECT_GE(r.start, -0.5);
        EXPECT_LE(r.end, static_cast<double>(row.size()));
    }
}

TEST(RetailGrayRecovery, UnverifiedReadsAreReadFromTheGraySamples) {
    // At one pixel per module the blur leaves the widths ambiguous: the width decoder only
    // locates the symbol and the templates read it.
    const auto row = middle_row("ean8-blur-small.png");
    const auto got = recovery_gray(row, 64);
    ASSERT_EQ(got.reads.size(), 1u);
    EXPECT_EQ(got.reads[0].text, "96385074");
    EXPECT_LT(got.reads[0].error, 0.05f);
    EXPECT_GE(got.decodes, 1u);
    // One decode allowed: the first unverified read takes it, later ones are dropped.
    const auto one = recovery_gray(row, 1);
    EXPECT_EQ(one.decodes, 1u);
    EXPECT_LE(one.reads.size(), 1u);
}

TEST(RetailGrayRecovery, LimitsAreHonoured) {
    const auto row = middle_row("ean8-blur.png");
    EXPECT_TRUE(recovery_gray(row, 0).reads.empty());
    EXPECT_EQ(recovery_gray(std::vector<std::uint8_t>(63, 255), 64).decodes, 0u);
    EXPECT_EQ(recovery_gray(std::vector<std::uint8_t>(4097, 255), 64).decodes, 0u);
    const auto one = recovery_gray(row, 1);
    EXPECT_LE(one.decodes, 1u);
}

TEST(RetailGrayDecode, ReadsDigitsFromTheGrayProfile) {
    const auto row = middle_row("ean8-blur.png");
    const auto p = retail_profile::runs(row);
    bool truncated = false;
    const bool first_dark = p.binary.front() == 1;
    auto reads = linear::decode_impl(p.widths, first_dark, format::EAN8, true, truncated);
    ASSERT_FALSE(reads.empty());
    const auto got = retail_gray::decode(row, p.widths, reads[0].first, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "96385074");

    // Too few runs, a short row, or digits squeezed below seven samples give nothing.
    EXPECT_FALSE(retail_gray::decode(row, std::span<const float>(p.widths).first(reads[0].first + 42),
                                     reads[0].first, false));
    EXPECT_FALSE(retail_gray::decode(std::vector<std::uint8_t>(1, 0), p.widths, reads[0].first, false));
    std::vector<float> squeezed(p.widths.size(), 1.5f);
    EXPECT_FALSE(retail_gray::decode(row, squeezed, reads[0].first, false));
    EXPECT_FALSE(retail_gray::decode(row, p.widths, p.widths.size(), false));
}

// A row of light and dark modules (1 = bar) at `ppm` pixels a module, blurred by a Gaussian of
// `blur` pixels, from pixel `first` on.
std::vector<std::uint8_t> blurred_row(const std::vector<int>& modules, double ppm, double blur, double first,
                                      std::size_t length) {
    std::vector<std::uint8_t> row(length);
    const auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    for (std::size_t k = 0; k < length; ++k) {
        double dark = 0.0;
        for (int s = 0; s < 8; ++s) {  // the pixel's area, in eight parts
            const double x = static_cast<double>(k) + (s + 0.5) / 8.0;
            for (std::size_t m = 0; m < modules.size(); ++m) {
                if (modules[m] == 0) continue;
                const double a = first + static_cast<double>(m) * ppm, b = a + ppm;
                dark += (phi((b - x) / blur) - phi((a - x) / blur)) / 8.0;
            }
        }
        row[k] = static_cast<std::uint8_t>(std::lround(230.0 - 180.0 * std::fmin(dark, 1.0)));
    }
    return row;
}

// The two-digit add-on 36: guard, set A 3, separator, set A 6 (36 mod 4 = 0).
const std::vector<int> kAddOn36 = {1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1};

TEST(RetailGrayAddOn, TheGraySamplesDecideBetweenAddOnsTheRunsCannotTell) {
    // At about a pixel a module the runs of 36 can read as 46 (set B 4 is set A 3 with the edge
    // after its first space a module later), and 46 passes the parity check too. Only the
    // add-on's outer edges place the digits; where the runs put the inner ones does not matter.
    const double ppm = 1.07, first = 20.3;
    const auto row = blurred_row(kAddOn36, ppm, 0.6, first, 60);
    std::vector<float> widths = {static_cast<float>(first - 8.0 * ppm), static_cast<float>(8.0 * ppm)};
    for (const int w : {1, 1, 2, 2, 3, 1, 1, 1, 1, 1, 1, 1, 4}) widths.push_back(static_cast<float>(w * ppm));
    widths.push_back(static_cast<float>(60.0 - first - 20.0 * ppm));
    EXPECT_TRUE(retail_gray::add_on_holds(row, widths, 1, "36", false));
    EXPECT_FALSE(retail_gray::add_on_holds(row, widths, 1, "46", false));

    // The same add-on printed the other way round, read from the row's far end.
    const std::vector<std::uint8_t> back(row.rbegin(), row.rend());
    EXPECT_TRUE(retail_gray::add_on_holds(back, widths, 1, "36", true));
    EXPECT_FALSE(retail_gray::add_on_holds(back, widths, 1, "46", true));
}

TEST(RetailGrayAddOn, WideModulesAndFiveDigitsAreLeftToTheRuns) {
    // Beyond three pixels a module the runs place the edges; five digits carry their own check.
    const auto row = blurred_row(kAddOn36, 4.0, 0.6, 40.0, 160);
    std::vector<float> widths = {8.0f, 32.0f};
    for (const int w : {1, 1, 2, 1, 4, 1, 1, 1, 1, 1, 1, 1, 4}) widths.push_back(4.0f * static_cast<float>(w));
    widths.push_back(40.0f);
    EXPECT_TRUE(retail_gray::add_on_holds(row, widths, 1, "46", false));
    EXPECT_TRUE(retail_gray::add_on_holds(row, widths, 1, "51234", false));
    // Nothing to check: too few runs, a text of another length, or modules below 0.65 pixels.
    EXPECT_FALSE(retail_gray::add_on_holds(row, std::span<const float>(widths).first(10), 1, "36", false));
    EXPECT_FALSE(retail_gray::add_on_holds(row, widths, 1, "367", false));
    const std::vector<float> narrow(widths.size(), 0.5f);
    EXPECT_FALSE(retail_gray::add_on_holds(row, narrow, 1, "36", false));
}

TEST(RetailGrayAddOn, OneLevelForTheWholeAddOnTellsDigitsOfTheSameEdgesApart) {
    // The add-on 89 (89 mod 4 = 1: set A 8, set B 9) and 29: set A 2 and 8 have the same distances
    // between like edges, 8 two modules more ink. Each digit's blurred window judged alone lets
    // one pass for the other; the guard's and the other digit's levels tell them apart.
    const std::vector<int> add_on89 = {1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1};
    const std::vector<int> add_on29 = {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1};
    const double ppm = 2.24, first = 30.3;
    const std::size_t length = 110;
    for (const double blur : {1.3, 1.8}) {
        SCOPED_TRACE("blur " + std::to_string(blur));
        const auto row89 = blurred_row(add_on89, ppm, blur, first, length);
        EXPECT_TRUE(retail_gray::add_on_levels_hold(row89, first, ppm, "89", false));
        EXPECT_FALSE(retail_gray::add_on_levels_hold(row89, first, ppm, "29", false));
        const auto row29 = blurred_row(add_on29, ppm, blur, first, length);
        EXPECT_TRUE(retail_gray::add_on_levels_hold(row29, first, ppm, "29", false));
        EXPECT_FALSE(retail_gray::add_on_levels_hold(row29, first, ppm, "89", false));
        // Printed the other way round, read from the row's far end; then the start a module off.
        const std::vector<std::uint8_t> back(row89.rbegin(), row89.rend());
        EXPECT_TRUE(retail_gray::add_on_levels_hold(back, first, ppm, "89", true));
        EXPECT_FALSE(retail_gray::add_on_levels_hold(back, first, ppm, "29", true));
        EXPECT_TRUE(retail_gray::add_on_levels_hold(row89, first + 0.8 * ppm, ppm, "89", false));
    }
    // Beyond three pixels a module the runs place the edges; a text that is no two-digit add-on
    // holds nowhere.
    EXPECT_TRUE(retail_gray::add_on_levels_hold(blurred_row(add_on89, 4.0, 2.0, 40.0, 160), 40.0, 4.0, "29", false));
    const auto row = blurred_row(add_on89, ppm, 1.3, first, length);
    EXPECT_FALSE(retail_gray::add_on_levels_hold(row, first, ppm, "891", false));
    EXPECT_FALSE(retail_gray::add_on_levels_hold(row, first, ppm, "8x", false));
    EXPECT_FALSE(retail_gray::add_on_levels_hold(row, first, 0.5, "89", false));
}

// Runs behind a main symbol: its last bar, an eight-module gap, `modules` (in modules) from pixel
// `first` on at `ppm` pixels a module, and the quiet zone to the row's end.
std::vector<float> add_on_runs(const std::vector<int>& modules, double ppm, double first, std::size_t length) {
    std::vector<float> widths = {static_cast<float>(first - 8.0 * ppm), static_cast<float>(8.0 * ppm)};
    double extent = 0.0;
    for (const int w : modules) {
        widths.push_back(static_cast<float>(w * ppm));
        extent += w * ppm;
    }
    widths.push_back(static_cast<float>(static_cast<double>(length) - first - extent));
    return widths;
}

TEST(RetailGrayAddOn, BarsPastATwoDigitAddOnsQuietZoneMakeItNone) {
    // The five-digit add-on 12800: guard, set A 1 and 2, set B 8 and 0, set A 0 (3 × (1 + 8 + 0) +
    // 9 × (2 + 0) = 45 gives the sets AABBA). Its first twenty modules are those of the two-digit
    // add-on 12 (12 mod 4 = 0, sets AA). Where the runs lose the separator's bar after the 2, its
    // space and the 8's first space make one as wide as a quiet zone.
    const std::vector<int> five = {1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0,
                                   0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1};
    ASSERT_EQ(five.size(), 47u);
    const std::vector<int> two(five.begin(), five.begin() + 20);
    const double ppm = 2.0, first = 24.3;
    const std::size_t length = 150;
    // Bar and space widths from the guard's first bar on.
    const std::vector<int> runs = {1, 1, 2, 2, 2, 2, 1, 1, 1, 2, 1, 2, 2, 1, 1, 3, 1, 2, 1, 1, 1, 1, 1, 2, 3, 1, 1, 3, 2, 1, 1};
    std::vector<int> lost(runs.begin(), runs.begin() + 13);
    lost.push_back(5);
    lost.insert(lost.end(), runs.begin() + 16, runs.end());
    const std::vector<int> alone(runs.begin(), runs.begin() + 13);
    for (const double blur : {0.6, 1.2}) {
        SCOPED_TRACE("blur " + std::to_string(blur));
        const auto row = blurred_row(five, ppm, blur, first, length);
        EXPECT_EQ(retail_gray::read_add_on(row, add_on_runs(runs, ppm, first, length), 1, ppm, false), "12800");
        EXPECT_FALSE(retail_gray::read_add_on(row, add_on_runs(lost, ppm, first, length), 1, ppm, false));
        // The two-digit add-on alone, of the same first twenty modules, stands.
        EXPECT_EQ(retail_gray::read_add_on(blurred_row(two, ppm, blur, first, length),
                                           add_on_runs(alone, ppm, first, length), 1, ppm, false),
                  "12");
    }
}

TEST(RetailGrayAddOn, AnAddOnSeenSmallerThanItsSymbolIsReadOnItsOwnGrid) {
    // The two-digit add-on 93 (93 mod 4 = 1: set A 9, set B 3) at the far end of a tilted label,
    // seen a tenth smaller than its symbol's mean module and blurred. The symbol's module placed
    // between the add-on's outer edges spreads the windows past its digits and reads the 9 as a
    // set B 6; the add-on's own outer edges place its digits.
    const std::vector<int> modules = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<int> runs = {1, 1, 2, 3, 1, 1, 2, 1, 1, 1, 1, 4, 1};
    const double module = 1.68, first = 30.2;
    const std::size_t length = 90;
    for (const double scale : {0.9, 0.92}) {
        for (const double blur : {0.9, 1.1}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + ", blur " + std::to_string(blur));
            const double ppm = scale * module;
            EXPECT_EQ(retail_gray::read_add_on(blurred_row(modules, ppm, blur, first, length),
                                               add_on_runs(runs, ppm, first, length), 1, module, false),
                      "93");
        }
    }
}

// A bilevel row of pixels ('#' dark) and its runs.
struct HardPixelRow {
    std::vector<std::uint8_t> row;
    std::vector<float> widths;
};

HardPixelRow hard_pixel_row(std::string_view pixels) {
    HardPixelRow out;
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        out.row.push_back(pixels[k] == '#' ? 30 : 225);
        if (k == 0 || pixels[k] != pixels[k - 1]) out.widths.push_back(0.0f);
        out.widths.back() += 1.0f;
    }
    return out;
}

TEST(RetailGrayAddOn, HardEdgesMustSingleOutEachDigit) {
    // The add-on 27 (set B 2, set B 7) reduced to 1.42 pixels a module by taking the nearest
    // pixel: the 7's last space and bar are four and two pixels, halfway between a set B 7 and a
    // set A 2, and "22" passes the parity check. Hard edges place an edge only to a pixel, so
    // neither add-on holds and none is read.
    const HardPixelRow ambiguous = hard_pixel_row("#.........##.###...###.###..#...#....##..........");
    for (const char* add_on : {"22", "27"}) {
        SCOPED_TRACE(add_on);
        EXPECT_FALSE(retail_gray::add_on_holds(ambiguous.row, ambiguous.widths, 1, add_on, false, true));
    }
    EXPECT_FALSE(retail_gray::read_add_on(ambiguous.row, ambiguous.widths, 1, 1.42, false, true));

    // At two whole pixels a module every edge of 36 lies on its own pixel boundary: it holds, and
    // its neighbour 46 does not.
    std::string pixels = "#" + std::string(16, '.');
    for (const int m : kAddOn36) pixels += m == 1 ? "##" : "..";
    const HardPixelRow clear = hard_pixel_row(pixels + std::string(16, '.'));
    EXPECT_TRUE(retail_gray::add_on_holds(clear.row, clear.widths, 1, "36", false, true));
    EXPECT_FALSE(retail_gray::add_on_holds(clear.row, clear.widths, 1, "46", false, true));
    EXPECT_EQ(retail_gray::read_add_on(clear.row, clear.widths, 1, 2.0, false, true), "36");
}

TEST(RetailGrayAddOn, HardEdgesRefuseAFiveDigitAddOnThatARivalFitsBetter) {
    // The runs, in samples, of a line across the hard-edged sweep's EAN-13 with add-on 27469 at
    // 1.158 pixels a module, upright, sampled a sample a pixel between the pixels' centres: the
    // main symbol's last bar, the gap, the add-on's 31 runs and the quiet zone. The decoder reads
    // them as 91489, whose sets carry its check too, but 91468 fits their edges clearly closer:
    // 91489 does not hold. The printed add-on, three digits away, does.
    const std::vector<float> widths = {1.0f,  7.50f, 1.50f, 1.00f, 1.75f, 3.00f, 1.75f, 1.50f, 2.50f, 1.50f, 1.00f,
                                       1.00f, 2.75f, 2.00f, 1.75f, 1.50f, 1.00f, 1.00f, 1.75f, 3.00f, 2.00f, 1.75f,
                                       1.50f, 3.50f, 1.50f, 1.50f, 1.50f, 1.00f, 1.00f, 3.50f, 1.50f, 1.00f, 1.75f,
                                       22.75f};
    const std::vector<std::uint8_t> row(96, 128);  // five digits are judged on their runs alone
    EXPECT_FALSE(retail_gray::add_on_holds(row, widths, 1, "91489", false, true));
    EXPECT_TRUE(retail_gray::add_on_holds(row, widths, 1, "27469", false, true));
    // Without hard edges the five digits' check is left to judge.
    EXPECT_TRUE(retail_gray::add_on_holds(row, widths, 1, "91489", false));
}

// The add-on 25 (set A 2, set B 5: 25 mod 4 = 1) at `ppm` pixels a module from pixel `first` on,
// behind a bar and an eight-module gap, each pixel taking the module at its middle.
HardPixelRow nearest_pixel_add_on(double ppm, double first) {
    const std::vector<int> modules = {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1};
    std::string pixels = "#";
    for (std::size_t k = 1; k < 60; ++k) {
        const double m = (static_cast<double>(k) + 0.5 - first) / ppm;
        const bool dark = m >= 0.0 && m < static_cast<double>(modules.size()) &&
                          modules[static_cast<std::size_t>(m)] == 1;
        pixels += dark ? '#' : '.';
    }
    return hard_pixel_row(pixels);
}

TEST(RetailGrayAddOn, HardEdgesAreJudgedOnAFittedModuleGrid) {
    // Taking the nearest pixel at 1.5 pixels a module makes every module one or two pixels wide,
    // so each edge lies up to half a pixel from its place and the add-on's outer edges misplace
    // its grid; the edges common to every add-on fix the grid, and each digit's own outer edges
    // its window, closely enough to single out the 2 and the 5 against their rivals of both sets.
    // At 1.52 the phase drifts along the add-on: some lines cannot tell a digit from its rival,
    // and give nothing rather than the rival (the lines of a symbol are judged together).
    for (const double ppm : {1.5, 1.52}) {
        for (const double first : {13.0, 13.4, 13.8}) {
            SCOPED_TRACE(std::to_string(ppm) + " from " + std::to_string(first));
            const HardPixelRow add_on = nearest_pixel_add_on(ppm, first);
            ASSERT_EQ(add_on.widths.size(), 16u);
            const auto edges = retail_gray::fitted_edges(add_on.row, add_on.widths, 1, false);
            ASSERT_TRUE(edges);
            EXPECT_NEAR(edges->module, ppm, 0.1);
            const auto read = retail_gray::add_on_by_edges(*edges);
            if (ppm == 1.5) {
                EXPECT_EQ(read, "25");
            } else if (read) {
                EXPECT_EQ(*read, "25");
            }
            const auto gray = retail_gray::read_add_on(add_on.row, add_on.widths, 1, ppm, false, true);
            if (read || ppm == 1.5) {
                EXPECT_EQ(gray, "25");
            } else if (gray) {
                EXPECT_EQ(*gray, "25");
            }
            // The same add-on printed the other way round, read from the row's far end.
            const std::vector<std::uint8_t> back(add_on.row.rbegin(), add_on.row.rend());
            const auto back_edges = retail_gray::fitted_edges(back, add_on.widths, 1, true);
            ASSERT_TRUE(back_edges);
            EXPECT_EQ(retail_gray::add_on_by_edges(*back_edges), read);
        }
    }
    // An edge inside a pixel lies where the pixel's gray blend puts it: areas sampled at 1.5
    // pixels a module without blur read alike.
    const auto row = blurred_row({1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1}, 1.5, 0.05, 20.25, 60);
    const auto runs = retail_profile::runs(row);
    ASSERT_FALSE(runs.widths.empty());
    const std::size_t gap = runs.binary.front() == 1 ? 1 : 0;
    if (const auto edges = retail_gray::fitted_edges(row, runs.widths, gap, false)) {
        EXPECT_EQ(retail_gray::add_on_by_edges(*edges), "25");
    } else {
        ADD_FAILURE() << "no edges";
    }
    // Where a digit's edge lies halfway between its pattern and its neighbour's, neither is read.
    const HardPixelRow ambiguous = hard_pixel_row("#.........##.###...###.###..#...#....##..........");
    const auto halfway = retail_gray::fitted_edges(ambiguous.row, ambiguous.widths, 1, false);
    ASSERT_TRUE(halfway);
    EXPECT_FALSE(retail_gray::add_on_by_edges(*halfway));
}

}  // namespace
}  // namespace brontive::multiformat
