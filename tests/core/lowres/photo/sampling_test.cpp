#include "core/lowres/photo/sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ean/ean.h"
#include "core/lowres/photo/ean_render.h"

namespace brontive::lowres::photo {
namespace {

struct Canvas {
    std::uint64_t width;
    std::uint64_t height;
    std::vector<std::uint8_t> pixels;
    Canvas(std::uint64_t w, std::uint64_t h, std::uint8_t fill) : width(w), height(h), pixels(w * h, fill) {}
    sampling::ImageView view() const { return {pixels.data(), pixels.size(), width, height, 1, width}; }
};

Quad rect(double x, double y, double w, double h) {
    return Quad{{Point{x, y}, Point{x + w, y}, Point{x + w, y + h}, Point{x, y + h}}};
}

TEST(PhotoPixels, RefusesUnusableQuadrilaterals) {
    const Canvas canvas(1000, 1000, 128);
    // Parallel length and height edges.
    EXPECT_TRUE(pixels(canvas.view(), Quad{{Point{10, 10}, Point{60, 10}, Point{110, 10}, Point{40, 10}}}).empty());
    // Needle: |cross| just below 1.
    EXPECT_TRUE(pixels(canvas.view(), Quad{{Point{10, 10}, Point{60, 10}, Point{60, 10.019}, Point{10, 10.019}}}).empty());
    // Not finite.
    EXPECT_TRUE(pixels(canvas.view(), Quad{{Point{NAN, 10}, Point{60, 10}, Point{60, 40}, Point{10, 40}}}).empty());
    EXPECT_TRUE(pixels(canvas.view(), Quad{{Point{1e308, -1e308}, Point{-1e308, 1e308}, Point{60, 40}, Point{10, 40}}}).empty());
    // Outside the image.
    EXPECT_TRUE(pixels(canvas.view(), rect(2000, 10, 50, 20)).empty());
    EXPECT_TRUE(pixels(canvas.view(), rect(-500, -400, 50, 20)).empty());
}

TEST(PhotoPixels, CapsTheGrownBox) {
    const Canvas canvas(1000, 1000, 128);
    // Length 200 grows the box by 36 pixels each side: 272 columns, and 72 + height rows.
    EXPECT_FALSE(pixels(canvas.view(), rect(100, 100, 200, 663)).empty());  // 272 x 735
    EXPECT_TRUE(pixels(canvas.view(), rect(100, 100, 200, 664)).empty());   // 272 x 736 > 200000
}

TEST(PhotoPixels, KeepsTheHalfOpenWindowInScanOrder) {
    Canvas canvas(200, 200, 0);
    for (std::uint64_t i = 0; i < canvas.pixels.size(); ++i) canvas.pixels[i] = static_cast<std::uint8_t>(i % 251);
    // s = (column - 17) / 100 and t = (row - 8) / 100 at the pixel centres.
    const auto samples = pixels(canvas.view(), rect(17.5, 8.5, 100, 100));
    ASSERT_FALSE(samples.empty());
    double lowest_s = 9, highest_s = -9, lowest_t = 9, highest_t = -9;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& p = samples[i];
        lowest_s = std::min(lowest_s, p.along / 95);
        highest_s = std::max(highest_s, p.along / 95);
        lowest_t = std::min(lowest_t, p.across);
        highest_t = std::max(highest_t, p.across);
        if (i > 0) {
            const auto& q = samples[i - 1];
            EXPECT_TRUE(p.across > q.across || (p.across == q.across && p.along > q.along));
        }
    }
    EXPECT_DOUBLE_EQ(lowest_s, -0.17);  // column 0 is taken
    EXPECT_DOUBLE_EQ(highest_s, 1.16);  // column 134 (s = 1.17) is not
    EXPECT_DOUBLE_EQ(lowest_t, 0.08);   // row 16 is taken
    EXPECT_DOUBLE_EQ(highest_t, 0.91);  // row 100 (t = 0.92) is not
    EXPECT_EQ(samples.size(), 134u * 84u);

    // Gray and checkerboard parity of one known pixel: column 40, row 50.
    const auto it = std::find_if(samples.begin(), samples.end(), [](const PixelSample& p) {
        return std::fabs(p.along - 95 * 0.23) < 1e-9 && std::fabs(p.across - 0.42) < 1e-9;
    });
    ASSERT_NE(it, samples.end());
    EXPECT_DOUBLE_EQ(it->gray, ((50 * 200 + 40) % 251) / 255.0);
    EXPECT_EQ(it->cell_parity, (50u / 3 + 40u / 3) % 2);
}

TEST(PhotoPixels, InvertsTheBilinearPatch) {
    const Canvas canvas(200, 200, 90);
    // A trapezoid: the bilinear term matters.
    const Quad q{{Point{20, 30}, Point{150, 40}, Point{140, 120}, Point{30, 90}}};
    const auto samples = pixels(canvas.view(), q);
    ASSERT_GT(samples.size(), 1000u);
    for (const auto& p : samples) {
        const double s = p.along / 95, t = p.across;
        const double x = q[0].x + s * (q[1].x - q[0].x) + t * (q[3].x - q[0].x) + s * t * (q[0].x - q[1].x + q[2].x - q[3].x);
        const double y = q[0].y + s * (q[1].y - q[0].y) + t * (q[3].y - q[0].y) + s * t * (q[0].y - q[1].y + q[2].y - q[3].y);
        // The pixel centres are integers + 0.5.
        EXPECT_NEAR(x - std::floor(x), 0.5, 1e-6);
        EXPECT_NEAR(y - std::floor(y), 0.5, 1e-6);
        EXPECT_DOUBLE_EQ(p.gray, 90 / 255.0);
    }
}

TEST(PhotoPixels, ReadsColourAsWeightedGray) {
    std::vector<std::uint8_t> rgb(40 * 30 * 4);
    for (std::size_t i = 0; i < rgb.size(); i += 4) {
        rgb[i] = 200;
        rgb[i + 1] = 100;
        rgb[i + 2] = 50;
        rgb[i + 3] = 7;
    }
    const sampling::ImageView view{rgb.data(), rgb.size(), 40, 30, 4, 160};
    const auto samples = pixels(view, rect(10, 5, 20, 20));
    ASSERT_FALSE(samples.empty());
    EXPECT_DOUBLE_EQ(samples[0].gray, (0.299 * 200 + 0.587 * 100 + 0.114 * 50) / 255.0);
}

std::vector<PixelSample> at_bins(const std::vector<double>& gray) {
    std::vector<PixelSample> samples;
    for (std::size_t i = 0; i < gray.size(); ++i) samples.push_back(PixelSample{i / 8.0 - 16.0, 0.5, gray[i], 0});
    return samples;
}

TEST(PhotoProfile, NeutralWhenNothingLands) {
    Profile neutral;
    neutral.fill(0.5);
    EXPECT_EQ(profile({}, 0, false, 0), neutral);
    // Projected exactly onto 1023 or below 0: nothing lands.
    EXPECT_EQ(profile({PixelSample{111.875, 0.5, 0.2, 0}, PixelSample{-16.01, 0.5, 0.2, 0}}, 0, false, 0), neutral);
    EXPECT_NE(profile({PixelSample{111.87, 0.5, 0.2, 0}}, 0, false, 0), neutral);
    // Shear moves a sample by shear x (across - 0.5): from outside to inside.
    EXPECT_NE(profile({PixelSample{111.875, 0.25, 0.2, 0}}, 0, false, 0.5), neutral);
    // Bands select by cell parity; band 2 sees nothing of an all-parity-0 list.
    std::vector<PixelSample> even(200, PixelSample{40, 0.5, 0.3, 0});
    EXPECT_NE(profile(even, 1, false, 0), neutral);
    EXPECT_EQ(profile(even, 2, false, 0), neutral);
    EXPECT_EQ(profile(even, 3, false, 0), neutral);
}

TEST(PhotoProfile, BandOneIgnoresParityOne) {
    // Dark bars only on parity-1 samples, light everywhere on parity 0.
    std::vector<PixelSample> samples;
    for (int i = 0; i < 760; ++i) {
        const double along = i / 8.0;
        const bool bar = (i / 40) % 2 == 0;
        samples.push_back(PixelSample{along, 0.5, 0.9, 0});
        samples.push_back(PixelSample{along, 0.5, bar ? 0.1 : 0.9, 1});
    }
    const Profile only_light = profile(samples, 1, false, 0);
    for (double v : only_light) EXPECT_EQ(v, 0.0);  // a perfectly flat area has no darkness
    const Profile both = profile(samples, 0, false, 0);
    const Profile barred = profile(samples, 2, false, 0);
    EXPECT_GT(read(barred, 2.5), 0.99);
    EXPECT_LT(read(barred, 7.5), 0.01);
    EXPECT_GT(read(both, 2.5), 0.99);  // normalisation restores the halved contrast
}

TEST(PhotoProfile, FlatAreaKeepsTheSpreadFloor) {
    // Gray 0.5 with a 0.02 dip: spread 0.02 is floored at 0.1, so the dip reads 0.2, not 1.
    std::vector<double> gray(1023, 0.5);
    for (std::size_t i = 400; i < 500; ++i) gray[i] = 0.48;
    const Profile p = profile(at_bins(gray), 0, false, 0);
    EXPECT_NEAR(p[450], 0.2, 1e-12);
    EXPECT_NEAR(p[100], 0.0, 1e-12);
}

TEST(PhotoProfile, FillsEmptyBinsLinearly) {
    // Two isolated samples far apart: the bins between them are interpolated, those outside
    // copy the nearest filled bin.
    const std::vector<PixelSample> samples{PixelSample{0.0, 0.5, 0.2, 0}, PixelSample{50.0, 0.5, 0.8, 0}};
    const Profile p = profile(samples, 0, false, 0);
    // Bins 128 and 528: filled from +-2 bins around them.
    EXPECT_DOUBLE_EQ(p[0], p[126]);
    EXPECT_DOUBLE_EQ(p[1023], p[530]);
    EXPECT_GT(p[200], p[400]);  // darker near the darker sample
    EXPECT_NEAR(p[328], (p[130] + p[526]) / 2, 1e-9);
}

// Quadratic ramps keep their order through the smoothing (a constant shift inside the profile),
// so the normalisation limits are known bins.
double ramp(std::size_t i) { return (i / 1023.0) * (i / 1023.0); }

TEST(PhotoProfile, GlobalLimitsAreTheFivePercentPoints) {
    std::vector<double> gray;
    for (std::size_t i = 0; i < 1023; ++i) gray.push_back(ramp(i));
    const Profile p = profile(at_bins(gray), 0, false, 0);
    const double expected = (ramp(972) - ramp(500)) / (ramp(972) - ramp(51));
    EXPECT_NEAR(p[500], expected, 1e-9);
    EXPECT_EQ(p[10], 1.0);
    EXPECT_EQ(p[1000], 0.0);
}

TEST(PhotoProfile, LocalLimitsComeFromTheNeighbourhood) {
    std::vector<double> gray;
    for (std::size_t i = 0; i < 1023; ++i) gray.push_back(ramp(i));
    const Profile p = profile(at_bins(gray), 0, true, 0);
    // Bins 836..964: lo at index 12 (bin 848), hi at index 116 (bin 952).
    EXPECT_NEAR(p[900], (ramp(952) - ramp(900)) / (ramp(952) - ramp(848)), 1e-9);
    // Near the start the window is 65 bins (0..64): a step at bin 30 sits between index 6 and 58.
    std::vector<double> step(1023, 0.8);
    for (std::size_t i = 0; i < 30; ++i) step[i] = 0.1;
    const Profile s = profile(at_bins(step), 0, true, 0);
    EXPECT_NEAR(s[0], 1.0, 1e-12);
    EXPECT_NEAR(s[64], 0.0, 1e-12);
    // Bin 100's window (36..164) has no dark bin left: the floor of 0.1 keeps it at 0.
    EXPECT_NEAR(s[100], 0.0, 1e-12);
}

TEST(PhotoRead, InterpolatesAndClamps) {
    Profile p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<double>(i) / 1023.0;
    EXPECT_DOUBLE_EQ(read(p, 0.0), 128 / 1023.0);
    EXPECT_DOUBLE_EQ(read(p, 0.0625), 128.5 / 1023.0);
    EXPECT_DOUBLE_EQ(read(p, -40), 0.0);
    EXPECT_DOUBLE_EQ(read(p, NAN), 0.0);
    EXPECT_DOUBLE_EQ(read(p, 111.75), 1022 / 1023.0);
    EXPECT_DOUBLE_EQ(read(p, 1e9), 1022 / 1023.0);  // never the last bin alone
}

Profile profile_of(const std::array<float, 95>& modules, double start, double end) {
    // A profile holding a pattern between module positions start and end, light around it.
    Profile p{};
    for (std::size_t b = 0; b < p.size(); ++b) {
        const double pos = b / 8.0 - 16.0;
        const double m = (pos - start) / (end - start) * 95.0;
        p[b] = (m >= 0 && m < 95) ? modules[static_cast<std::size_t>(m)] : 0.0;
    }
    return p;
}

TEST(PhotoModuleSamples, FollowTheFitGeometryAndDirection) {
    const auto symbol = testing::zint_symbol("ean13_example");
    const auto pattern = ean::encode(symbol.digits);
    const Profile p = profile_of(pattern, 2.0, 99.0);
    Fit fit;
    fit.start_offset = 2.0;
    fit.end_offset = 4.0;
    auto values = module_samples(p, fit);
    for (std::size_t m = 0; m < 95; ++m) EXPECT_NEAR(values[m], pattern[m], 1e-6) << m;

    fit.reversed = true;
    values = module_samples(p, fit);
    EXPECT_EQ(values[0], pattern[94]);
    for (std::size_t m = 0; m < 95; ++m) EXPECT_NEAR(values[m], pattern[94 - m], 1e-6);

    // A bend of 40 moves mid-symbol modules by 10 units: the straight fit misses them.
    const Profile bent = [&] {
        Profile b{};
        for (std::size_t i = 0; i < b.size(); ++i) {
            const double pos = i / 8.0 - 16.0;
            // Invert pos = m + 40 q (1 - q) with q = m / 95 numerically.
            double m = pos;
            for (int k = 0; k < 60; ++k) {
                const double q = m / 95.0;
                m = pos - 40.0 * q * (1.0 - q);
            }
            b[i] = (m >= 0 && m < 95) ? pattern[static_cast<std::size_t>(m)] : 0.0;
        }
        return b;
    }();
    Fit bow;
    bow.bow = 40.0;
    values = module_samples(bent, bow);
    int wrong = 0;
    for (std::size_t m = 0; m < 95; ++m) wrong += std::fabs(values[m] - pattern[m]) > 0.01f;
    EXPECT_EQ(wrong, 0);
}

TEST(PhotoModuleSamples, SharpenAndClamp) {
    Profile p;
    p.fill(0.0);
    // A lone half-dark module at position 10: its neighbours are light.
    for (std::size_t b = (10 + 16) * 8; b < (11 + 16) * 8; ++b) p[b] = 0.5;
    Fit fit;
    fit.start_offset = 0;
    fit.end_offset = 0;
    const double c = read(p, module_position(fit, 10));
    const double l = read(p, module_position(fit, 10) - 0.55);
    const double r = read(p, module_position(fit, 10) + 0.55);
    fit.sharpen = 1.0;
    EXPECT_FLOAT_EQ(module_samples(p, fit)[10], static_cast<float>(c + (c - (l + r) / 2)));
    fit.sharpen = 20.0;
    EXPECT_EQ(module_samples(p, fit)[10], 1.0f);
    EXPECT_EQ(module_samples(p, fit)[30], 0.0f);
    fit.sharpen = -20.0;
    EXPECT_EQ(module_samples(p, fit)[10], 0.0f);
}

TEST(PhotoQuietScore, ComparesTheZoneWithTheSymbol) {
    const auto symbol = testing::zint_symbol("ean13_lead3");
    const auto pattern = ean::encode(symbol.digits);
    Profile p = profile_of(pattern, 0.0, 95.0);
    Fit fit;
    const auto quiet = quiet_score(p, fit);
    EXPECT_DOUBLE_EQ(quiet(1), 0.0);
    EXPECT_DOUBLE_EQ(quiet(0), 0.0);
    // Darken the zone after the end: positions 97..101.
    for (std::size_t b = (97 + 16) * 8; b <= (101 + 16) * 8; ++b) p[b] = 0.6;
    EXPECT_DOUBLE_EQ(quiet(1), 0.0);
    EXPECT_NEAR(quiet(0), 0.6, 1e-12);
    EXPECT_NEAR(quiet.worst(), 0.6, 1e-12);
    // Darkness within 2 modules of the edge does not count; the zone is read 2 .. 6 out.
    Profile near = profile_of(pattern, 0.0, 95.0);
    for (std::size_t b = (95 + 16) * 8; b < (96 + 16) * 8 + 4; ++b) near[b] = 1.0;
    EXPECT_DOUBLE_EQ(quiet_score(near, fit)(0), 0.0);
}

TEST(PhotoQuietScore, FlatSymbolEdgeScoresOne) {
    Profile p;
    p.fill(0.0);
    Fit fit;
    EXPECT_EQ(quiet_score(p, fit)(1), 1.0);
    // Contrast just below 0.1 between the third smallest and third largest of 13 modules.
    for (std::size_t b = 0; b < p.size(); ++b) p[b] = (b / 8) % 2 ? 0.0 : 0.099;
    EXPECT_EQ(quiet_score(p, fit)(1), 1.0);
    for (std::size_t b = 0; b < p.size(); ++b) p[b] = (b / 8) % 2 ? 0.0 : 0.2;
    EXPECT_LT(quiet_score(p, fit)(1), 1.0);
}

}  // namespace
}  // namespace brontive::lowres::photo
