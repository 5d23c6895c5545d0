#include "core/sampling/fast_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "bar_images.h"
#include "core/modes.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::fast_profile {
namespace {

using sampling::CoreMode;
using sampling::kHigh;
using sampling::kLow;
using sampling::kMedium;
using sampling::kVeryHigh;
using sampling::testing::GrayImage;

// ---------------------------------------------------------------------------------------------
// Which operations each mode offers.

template <CoreMode M>
concept HasBand = requires(Sampler<M> s, const sampling::ImageView& v) {
    s.sample_band_limited(v, Point{}, Point{}, std::uint64_t{64}, 1.0, 1.0);
};
template <CoreMode M>
concept HasColor = requires(Sampler<M> s, const sampling::ImageView& v) {
    s.sample_color_limited(v, Point{}, Point{}, std::uint64_t{64}, std::uint8_t{0}, 1.0);
};
template <CoreMode M>
concept HasWide = requires(Sampler<M> s) { s.restore_contrast_wide(1.0f); };
template <CoreMode M>
concept HasDeghost = requires(Sampler<M> s) { s.restore_deghost(false, 0.1f, 0.5f); };
template <CoreMode M>
concept HasHighpass = requires(Sampler<M> s, std::array<std::uint64_t, 3> r) { s.restore_highpass(r, 1.0f); };
template <CoreMode M>
concept HasScope = requires(Sampler<M> s, const sampling::ImageView& v) {
    s.with_source_cache(v, [](Sampler<M>&) {});
};

static_assert(!HasBand<kLow> && HasBand<kMedium> && !HasBand<kHigh> && !HasBand<kVeryHigh>);
static_assert(!HasColor<kLow> && HasColor<kMedium> && HasColor<kHigh> && HasColor<kVeryHigh>);
static_assert(!HasWide<kLow> && HasWide<kMedium> && !HasWide<kHigh> && !HasWide<kVeryHigh>);
static_assert(HasDeghost<kLow> && HasDeghost<kMedium> && !HasDeghost<kHigh> && !HasDeghost<kVeryHigh>);
static_assert(HasHighpass<kLow> && HasHighpass<kMedium> && !HasHighpass<kHigh> && !HasHighpass<kVeryHigh>);
static_assert(!HasScope<kLow> && HasScope<kMedium> && !HasScope<kHigh> && HasScope<kVeryHigh>);

// ---------------------------------------------------------------------------------------------
// Fixtures: vertical bars from x = 40, sampled along a row with one sample per pixel column.

constexpr std::uint64_t kWidth = 400;
constexpr double kBarsStart = 40;
// ceil(399 * density) = 400 samples, sample i at x = i.
constexpr double kPixelDensity = 1.0 + 0.5 / 399;

struct DrawnBars {
    std::vector<std::pair<double, double>> runs;  // dark runs in pixel coordinates
    GrayImage image{kWidth, 30};

    explicit DrawnBars(double module, double blur_sigma = 0) {
        for (const auto& [a, b] : sampling::testing::bar_runs(sampling::testing::sample_modules(), module))
            runs.emplace_back(a + kBarsStart, b + kBarsStart);
        sampling::testing::paint(image, [&](double x, double) { return sampling::testing::in_runs(runs, x); });
        if (blur_sigma > 0) sampling::testing::blur(image, blur_sigma);
    }

    // The edges a threshold should find: 0, every bar edge, n - 1; the line starts light.
    std::vector<float> expected_edges() const {
        std::vector<float> e{0.0f};
        for (const auto& [a, b] : runs) {
            e.push_back(static_cast<float>(a));
            e.push_back(static_cast<float>(b));
        }
        e.push_back(kWidth - 1);
        return e;
    }
};

template <class S>
void sample_row(S& s, const sampling::ImageView& view, double y = 15) {
    s.sample_scaled(view, -1, 0, y, kWidth - 1, y, kPixelDensity);
}

// The runs must alternate from a light start and place every edge within `tolerance`.
template <class S>
void expect_runs(const S& s, const std::vector<float>& expected, float tolerance, const char* what) {
    EXPECT_FALSE(s.starts_dark) << what;
    ASSERT_EQ(s.edges.size(), expected.size()) << what;
    ASSERT_EQ(s.widths.size() + 1, s.edges.size()) << what;
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(s.edges[k], expected[k], tolerance) << what << " edge " << k;
    for (std::size_t k = 0; k < s.widths.size(); ++k) EXPECT_EQ(s.widths[k], s.edges[k + 1] - s.edges[k]) << what;
}

template <class S>
class SamplingLineSamplerModes : public ::testing::Test {};
using AllModes = ::testing::Types<Sampler<kLow>, Sampler<kMedium>, Sampler<kHigh>, Sampler<kVeryHigh>>;
TYPED_TEST_SUITE(SamplingLineSamplerModes, AllModes);

TYPED_TEST(SamplingLineSamplerModes, LineAcrossDrawnBarsThresholdsToTheDrawnEdges) {
    const DrawnBars bars(3.3);  // fractional module: edges fall inside pixels
    TypeParam s;
    sample_row(s, bars.image.view());
    ASSERT_EQ(s.sample_count, kWidth);
    ASSERT_EQ(s.samples.size(), kWidth);
    s.threshold(true);
    expect_runs(s, bars.expected_edges(), 0.2f, "extrema");
    s.adaptive_threshold();
    expect_runs(s, bars.expected_edges(), 0.2f, "adaptive");
    s.threshold(false);
    expect_runs(s, bars.expected_edges(), 0.2f, "histogram");

    // Read backwards: the same edges mirrored.
    s.sample_scaled(bars.image.view(), -1, kWidth - 1, 15, 0, 15, kPixelDensity);
    s.threshold(true);
    const std::vector<float> forward = bars.expected_edges();
    std::vector<float> mirrored;
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) mirrored.push_back(kWidth - 1 - *it);
    expect_runs(s, mirrored, 0.2f, "backwards");
}

TYPED_TEST(SamplingLineSamplerModes, BlurredLineGetsItsRunsBack) {
    const DrawnBars bars(2.0, 1.6);
    TypeParam s;
    sample_row(s, bars.image.view());
    s.threshold(true);
    EXPECT_LT(s.widths.size(), bars.expected_edges().size() - 1);  // narrow runs are lost
    s.restore_contrast(1.5f);
    s.threshold(true);
    expect_runs(s, bars.expected_edges(), 1.0f, "restored");  // within half a module
}

TYPED_TEST(SamplingLineSamplerModes, NoReallocationOnceWarm) {
    const DrawnBars bars(3.3);
    TypeParam s;
    const auto run_line = [&](double y) {
        sample_row(s, bars.image.view(), y);
        s.threshold(true);
        s.adaptive_threshold();
        s.threshold(false);
        s.restore_contrast(1.0f);
        s.threshold(true);
    };
    run_line(10);
    const std::vector<const void*> warm{s.samples.data(), s.positions.data(), s.edges.data(), s.widths.data(),
                                        s.extrema.data(), s.window_bounds.data(), s.long_widths.data(),
                                        s.restore_copy.data()};
    for (double y = 11; y < 20; y += 0.5) run_line(y);
    const std::vector<const void*> later{s.samples.data(), s.positions.data(), s.edges.data(), s.widths.data(),
                                         s.extrema.data(), s.window_bounds.data(), s.long_widths.data(),
                                         s.restore_copy.data()};
    EXPECT_EQ(warm, later);
}

// ---------------------------------------------------------------------------------------------
// Sampling.

TEST(SamplingLineSampler, SampleCounts) {
    GrayImage image(2100, 1200);
    Sampler<kLow> s;
    s.sample_scaled(image.view(), -1, 0, 0, 2000, 0, 3);
    EXPECT_EQ(s.sample_count, 4096u);
    s.sample_scaled(image.view(), 1536, 0, 0, 1000, 0, 3);
    EXPECT_EQ(s.sample_count, 1536u);
    s.sample_scaled(image.view(), 768, 0, 0, 600, 800, 1);  // 1000 px, capped
    EXPECT_EQ(s.sample_count, 768u);
    s.sample_scaled(image.view(), -1, 0, 0, 5, 0, 3);  // 15, raised to 32
    EXPECT_EQ(s.sample_count, 32u);
    s.sample_scaled(image.view(), -1, 0, 0, 5, 0, std::nan(""));
    EXPECT_EQ(s.sample_count, 32u);
    s.sample_scaled(image.view(), 32, 0, 0, 1e300, 0, 1e300);  // saturating count
    EXPECT_EQ(s.sample_count, 32u);
    ASSERT_EQ(s.positions.size(), 32u);
    EXPECT_EQ(s.positions.front(), 0.0);
    EXPECT_EQ(s.positions.back(), 1.0);
    EXPECT_EQ(s.positions[1], 1.0 / 31);
    for (std::int64_t bad : {0, 1, 31}) EXPECT_THROW(s.sample_scaled(image.view(), bad, 0, 0, 9, 0, 1), InternalError);
}

TEST(SamplingLineSampler, EndPointsAndBorders) {
    GrayImage image(20, 10);
    for (std::uint64_t r = 0; r < 10; ++r)
        for (std::uint64_t c = 0; c < 20; ++c) image.at(c, r) = static_cast<std::uint8_t>(10 * c + r);
    Sampler<kHigh> s;
    s.sample_scaled(image.view(), -1, 3, 2, 19, 9, 1);
    ASSERT_EQ(s.samples.size(), 32u);
    EXPECT_EQ(s.samples.front(), 32.0f);
    EXPECT_EQ(s.samples.back(), 199.0f);  // the corner pixel, not white
    s.sample_scaled(image.view(), -1, -0.5, 2, 19, 2, 1);
    EXPECT_EQ(s.samples.front(), 255.0f);
    s.sample_scaled(image.view(), -1, 10, 10, 10, 10, 1);  // zero length, below the image
    ASSERT_EQ(s.samples.size(), 32u);
    for (float v : s.samples) EXPECT_EQ(v, 255.0f);
    s.sample_scaled(image.view(), -1, 10, 5, 10, 5, 1);
    for (float v : s.samples) EXPECT_EQ(v, 105.0f);
    // Bilinear between pixels, as the image view reads them.
    s.sample_scaled(image.view(), -1, 0.25, 1.5, 18.75, 7.5, 2);
    const sampling::ImageView v = image.view();
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        const double t = s.positions[i];
        EXPECT_EQ(s.samples[i], v.bilinear_bordered(0.25 + 18.5 * t, 1.5 + 6 * t)) << i;
    }
}

TEST(SamplingLineSampler, FourChannelsReadLikeThree) {
    const DrawnBars bars(2.5);
    std::vector<std::uint8_t> rgb, rgba;
    for (std::uint8_t g : bars.image.pixels) {
        const std::uint8_t px[3] = {g, static_cast<std::uint8_t>(255 - g), static_cast<std::uint8_t>(g / 2)};
        rgb.insert(rgb.end(), px, px + 3);
        rgba.insert(rgba.end(), px, px + 3);
        rgba.push_back(static_cast<std::uint8_t>(g * 7));
    }
    const sampling::ImageView v3{rgb.data(), rgb.size(), kWidth, 30, 3, 3 * kWidth};
    const sampling::ImageView v4{rgba.data(), rgba.size(), kWidth, 30, 4, 4 * kWidth};
    Sampler<kMedium> a, b;
    a.sample_scaled(v3, 1536, 3.3, 1.2, 390.1, 27.9, 2);
    b.sample_scaled(v4, 1536, 3.3, 1.2, 390.1, 27.9, 2);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_TRUE(a.sample_color_limited(v3, {3.3, 1.2}, {390.1, 27.9}, 1536, 0, 2));
    EXPECT_TRUE(b.sample_color_limited(v4, {3.3, 1.2}, {390.1, 27.9}, 1536, 0, 2));
    EXPECT_EQ(a.samples, b.samples);
}

TEST(SamplingLineSampler, BandLimitedAveragesThreeLines) {
    const DrawnBars bars(3.3);
    Sampler<kMedium> s, centre;
    s.sample_band_limited(bars.image.view(), {0, 15}, {kWidth - 1, 15}, 4096, kPixelDensity, 0);
    sample_row(centre, bars.image.view());
    ASSERT_EQ(s.samples.size(), centre.samples.size());
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        const float c = centre.samples[i];
        EXPECT_EQ(s.samples[i], (c + (c + c)) / 3.0f);
    }
    // With a band, rows 12 and 18 join in; a band reaching outside the image reads white.
    GrayImage rows(64, 30);
    for (std::uint64_t c = 0; c < 64; ++c) rows.at(c, 12) = 90, rows.at(c, 15) = 30, rows.at(c, 18) = 150;
    s.sample_band_limited(rows.view(), {0, 15}, {63, 15}, 10, 1, 3);  // max_samples raised to 32
    ASSERT_EQ(s.samples.size(), 32u);
    for (float v : s.samples) EXPECT_EQ(v, (150.0f + (90.0f + 30.0f)) / 3.0f);
    s.sample_band_limited(rows.view(), {0, 15}, {63, 15}, 64, 1, 20);
    ASSERT_EQ(s.samples.size(), 63u);
    for (float v : s.samples) EXPECT_EQ(v, (255.0f + (255.0f + 30.0f)) / 3.0f);
}

TEST(SamplingLineSampler, ColorLimitedSampling) {
    // Gray pixels in three channels: the colour line is the gray line.
    const DrawnBars bars(3.3);
    std::vector<std::uint8_t> gray_rgb;
    for (std::uint8_t g : bars.image.pixels) gray_rgb.insert(gray_rgb.end(), {g, g, g});
    const sampling::ImageView grey3{gray_rgb.data(), gray_rgb.size(), kWidth, 30, 3, 3 * kWidth};
    Sampler<kVeryHigh> s;
    EXPECT_FALSE(s.sample_color_limited(grey3, {0, 15}, {kWidth - 1, 15}, 4096, 0, kPixelDensity));
    EXPECT_FALSE(s.sample_color_limited(grey3, {0, 15}, {kWidth - 1, 15}, 4096, 1, kPixelDensity));
    ASSERT_EQ(s.samples.size(), kWidth);
    s.threshold(true);
    expect_runs(s, bars.expected_edges(), 0.2f, "gray in colour");

    // Blue bars on yellow paper: the blue byte (mode 1) shows the bars, the largest byte never
    // does, and both depart from the gray line.
    std::vector<std::uint8_t> colour;
    for (std::uint8_t g : bars.image.pixels) {
        const bool ink = g < 130;
        colour.insert(colour.end(), {static_cast<std::uint8_t>(ink ? 20 : 240), static_cast<std::uint8_t>(ink ? 20 : 230),
                                     static_cast<std::uint8_t>(ink ? 220 : 40)});
    }
    const sampling::ImageView v{colour.data(), colour.size(), kWidth, 30, 3, 3 * kWidth};
    EXPECT_TRUE(s.sample_color_limited(v, {0, 15}, {kWidth - 1, 15}, 4096, 1, kPixelDensity));
    EXPECT_EQ(s.samples[10], 40.0f);
    EXPECT_EQ(s.samples[static_cast<std::size_t>(bars.runs[0].first + 1)], 220.0f);
    EXPECT_TRUE(s.sample_color_limited(v, {0, 15}, {kWidth - 1, 15}, 4096, 0, kPixelDensity));
    EXPECT_EQ(s.samples[10], 240.0f);
    EXPECT_EQ(s.samples[static_cast<std::size_t>(bars.runs[0].first + 1)], 220.0f);

    // Counts: never above 4096, whatever max_samples says; points outside read 255.
    EXPECT_TRUE(s.sample_color_limited(v, {0, 15}, {kWidth - 1, 15}, 100000, 1, 20));
    EXPECT_EQ(s.sample_count, 4096u);
    EXPECT_FALSE(s.sample_color_limited(v, {-50, -5}, {-10, -5}, 64, 1, 1));
    EXPECT_EQ(s.sample_count, 40u);
    for (float x : s.samples) EXPECT_EQ(x, 255.0f);

    // One channel: false, and the previous line stays in place.
    Sampler<kHigh> h;
    sample_row(h, bars.image.view());
    const std::vector<float> before = h.samples;
    EXPECT_FALSE(h.sample_color_limited(bars.image.view(), {0, 3}, {50, 3}, 64, 0, 1));
    EXPECT_EQ(h.samples, before);
    EXPECT_EQ(h.sample_count, kWidth);
}

TEST(SamplingLineSampler, RefusesUncheckedViews) {
    Sampler<kLow> s;
    const std::uint8_t few[4] = {};
    const sampling::ImageView short_buffer{few, 4, 3, 3, 1, 3};
    EXPECT_THROW(s.sample_scaled(short_buffer, -1, 0, 0, 2, 2, 1), InternalError);
}

// ---------------------------------------------------------------------------------------------
// Thresholds on given samples.

Sampler<kLow> with_samples(std::vector<float> v) {
    Sampler<kLow> s;
    s.samples = std::move(v);
    return s;
}

TEST(SamplingLineThreshold, FlatLines) {
    auto s = with_samples(std::vector<float>(100, 255.0f));
    s.threshold(true);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 99}));
    EXPECT_EQ(s.widths, (std::vector<float>{99}));
    EXPECT_FALSE(s.starts_dark);
    s.threshold(false);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 99}));
    EXPECT_FALSE(s.starts_dark);
    s.adaptive_threshold();
    EXPECT_EQ(s.edges, (std::vector<float>{0, 99}));
    EXPECT_FALSE(s.starts_dark);

    // Below the contrast floors the line is one run: dark for the histogram rule when it starts
    // below the level (here 104.5), light for the extrema rule.
    s.samples.assign(50, 109.0f);
    for (std::size_t i = 0; i < 50; i += 3) s.samples[i] = 100.0f;
    s.threshold(false);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 49}));
    EXPECT_TRUE(s.starts_dark);
    s.threshold(true);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 49}));
    EXPECT_FALSE(s.starts_dark);

    // Short lines.
    s.samples = {7.0f};
    s.threshold(true);
    EXPECT_EQ(s.edges, (std::vector<float>{0}));
    EXPECT_TRUE(s.widths.empty());
    s.adaptive_threshold();
    EXPECT_TRUE(s.edges.empty());
    EXPECT_TRUE(s.widths.empty());
    s.samples.clear();
    s.threshold(false);
    EXPECT_EQ(s.edges, (std::vector<float>{0}));
}

TEST(SamplingLineThreshold, ExtremaHysteresis) {
    std::vector<float> step(20, 100.0f);
    for (std::size_t i = 10; i < 20; ++i) step[i] = 109.0f;
    auto s = with_samples(step);
    s.threshold(true);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 19}));
    for (std::size_t i = 10; i < 20; ++i) step[i] = 110.0f;
    s.samples = step;
    s.threshold(true);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 9.5f, 19}));
    EXPECT_TRUE(s.starts_dark);

    // Ties go to the later sample: the dip to 94 between two maxima of 100 makes no edge.
    s.samples = {80, 80, 80, 80, 80, 100, 94, 100, 90, 90, 90, 90, 90};
    s.threshold(true);
    ASSERT_EQ(s.extrema.size(), 3u);
    EXPECT_EQ(s.extrema[0].index, 4u);
    EXPECT_EQ(s.extrema[0].value, 80.0f);
    EXPECT_EQ(s.extrema[1].index, 7u);
    EXPECT_EQ(s.extrema[1].value, 100.0f);
    EXPECT_EQ(s.extrema[2].index, 12u);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 4.5f, 7.5f, 12}));
    EXPECT_TRUE(s.starts_dark);
}

TEST(SamplingLineThreshold, TheThreeRulesOnOneStep) {
    std::vector<float> line(100, 255.0f);
    for (std::size_t i = 0; i < 20; ++i) line[i] = 0.0f;
    auto s = with_samples(line);
    s.threshold(true);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 19.5f, 99}));
    EXPECT_TRUE(s.starts_dark);
    // Where the window is flat the samples count as light, so the dark run is 13 .. 19.5.
    s.adaptive_threshold();
    EXPECT_EQ(s.edges, (std::vector<float>{0, 13, 19.5f, 99}));
    EXPECT_FALSE(s.starts_dark);
    s.threshold(false);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 19.5f, 99}));
    EXPECT_TRUE(s.starts_dark);
}

TEST(SamplingLineThreshold, HistogramLevel) {
    // 50/50 between 40 and 200: level 120, so a sample of 119.5 is dark and 120 light.
    std::vector<float> line(100, 200.0f);
    for (std::size_t i = 0; i < 50; ++i) line[i] = 40.0f;
    line[50] = 120.0f;  // exactly on the level: light, so the edge falls on the sample itself
    auto s = with_samples(line);
    s.threshold(false);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 50, 99}));
    EXPECT_TRUE(s.starts_dark);
    line[50] = 119.5f;
    s.samples = line;
    s.threshold(false);
    ASSERT_EQ(s.edges.size(), 3u);
    EXPECT_FLOAT_EQ(s.edges[1], 50 + (120 - 119.5f) / (200 - 119.5f));
    // Values within 100..115 never split, whatever their shape.
    std::vector<float> low_contrast;
    for (int i = 0; i < 100; ++i) low_contrast.push_back(i % 7 < 3 ? 100.0f : 115.9f);
    s.samples = low_contrast;
    s.threshold(false);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 99}));
    // Out-of-range and NaN values go to the end bins instead of crashing.
    s.samples = {-5, std::nanf(""), 300, 1e30f, 0, 255, -1e30f, 128};
    s.threshold(false);
    EXPECT_EQ(s.edges.front(), 0.0f);
    EXPECT_EQ(s.edges.back(), 7.0f);
}

TEST(SamplingLineThreshold, AdaptiveWindowFromPreviousWidths) {
    // A gray line with one bright spike: exactly the samples whose window holds the spike see
    // contrast and lie below their local midrange, so the dark runs span a samples on each
    // side of it and reveal the half-width a.
    const auto window_of = [](std::size_t n, const std::vector<float>& widths) {
        Sampler<kLow> s;
        s.samples.assign(n, 90.0f);
        const std::size_t spike = n / 2;
        s.samples[spike] = 200.0f;
        s.widths = widths;
        s.adaptive_threshold();
        EXPECT_EQ(s.edges.size(), 6u);
        if (s.edges.size() != 6u) return -1.0f;
        EXPECT_EQ(s.edges[2], spike - 0.5f);
        EXPECT_EQ(s.edges[3], spike + 0.5f);
        EXPECT_FALSE(s.starts_dark);
        return (s.edges[4] - s.edges[1] - 2) / 2;
    };
    struct Case {
        std::size_t n;
        std::vector<float> widths;
        float a;
    };
    const Case cases[] = {
        {4096, {}, 128},
        {1536, {}, 48},
        {100, {}, 6},
        {223, {}, 6},
        {224, {}, 7},
        {8192, {}, 128},                              // capped
        {1536, std::vector<float>(19, 2.5f), 48},     // too few widths
        {1536, std::vector<float>(40, 0.5f), 48},     // widths below one sample do not count
        {1536, std::vector<float>(40, 2.5f), 15},     // 6 * 2.5
        {1536, std::vector<float>(20, 1.0f), 6},      // 6 * 1 is raised to the floor of 6
        {1536, std::vector<float>(20, 100.0f), 256},  // capped
        {1536, {9, 1, 8, 2, 7, 3, 6, 4, 5, 5, 4, 6, 3, 7, 2, 8, 1, 9, 5, 5}, 18},  // rank 5 of 20: 3
    };
    for (const Case& c : cases) EXPECT_EQ(window_of(c.n, c.widths), c.a) << c.n << " " << c.widths.size();
}

TEST(SamplingLineThreshold, AdaptiveRunsFollowTheWindowMidrange) {
    // Runs against the midrange of each sample's window [j - a, j + a] clipped to the line; the
    // extremes come from blocks of 2a + 1 samples, so a clipped window that lies inside one
    // block takes the whole block's. NaN samples are left out of the extremes. Checked bit for
    // bit on noisy bars over lines shorter and longer than the window, with signed zeros among
    // the samples, once with NaNs among them too and once without (the two take apart paths).
    const auto expected = [](const std::vector<float>& v, std::size_t a, bool& starts_dark) {
        const std::size_t n = v.size();
        std::vector<float> edges{0.0f};
        float previous = 0.0f;
        for (std::size_t j = 0; j < n; ++j) {
            float lo = NAN, hi = NAN;
            std::size_t first = j - std::min(a, j), last = std::min(n - 1, j + a);
            const std::size_t block = 2 * a + 1;
            if (first / block == last / block) {
                first = first / block * block;
                last = std::min(n - 1, first + block - 1);
            }
            for (std::size_t i = first; i <= last; ++i) {
                if (std::isnan(v[i])) continue;
                lo = std::isnan(lo) ? v[i] : std::min(lo, v[i]);
                hi = std::isnan(hi) ? v[i] : std::max(hi, v[i]);
            }
            const float c = hi - lo >= 8.0f ? v[j] + (lo + hi) * -0.5f : 0.0f;
            if (j == 0)
                starts_dark = c < 0.0f;
            else if ((previous < 0.0f) != (c < 0.0f))
                edges.push_back(static_cast<float>(j - 1) - previous / (c - previous));
            previous = c;
        }
        edges.push_back(static_cast<float>(n - 1));
        return edges;
    };
    const auto same_bits = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
    };
    struct Case {
        std::size_t n;
        float width;    // 40 previous widths of this size set a = 6 * width, within 6 .. 256
        std::size_t a;  // the half-width that gives
    };
    const Case cases[] = {
        {32, 1.0f, 6},     {200, 2.5f, 15},   {200, 20.0f, 120}, {200, 50.0f, 256}, {255, 4.0f, 24},
        {256, 1.0f, 6},    {257, 7.0f, 42},   {513, 2.5f, 15},   {600, 50.0f, 256}, {1000, 16.0f, 96},
        {4096, 3.0f, 18},  {4096, 50.0f, 256},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-6.0f, 6.0f);
    std::uniform_int_distribution<int> module(1, 12);
    for (const bool nans : {true, false}) {
        for (const Case& c : cases) {
            std::vector<float> v;
            bool dark = false;
            while (v.size() < c.n) {
                const int run = module(rng);
                for (int k = 0; k < run && v.size() < c.n; ++k) v.push_back((dark ? 40.0f : 200.0f) + noise(rng));
                dark = !dark;
            }
            if (nans)
                for (std::size_t i = 5; i < c.n; i += 97) v[i] = NAN;
            for (std::size_t i = 11; i < c.n; i += 89) v[i] = i % 2 ? -0.0f : 0.0f;
            Sampler<kLow> s;
            s.samples = v;
            s.widths.assign(40, c.width);
            s.adaptive_threshold();
            bool starts_dark = false;
            EXPECT_TRUE(same_bits(s.edges, expected(v, c.a, starts_dark))) << c.n << " " << c.a << " " << nans;
            EXPECT_EQ(s.starts_dark, starts_dark) << c.n << " " << c.a << " " << nans;
            ASSERT_EQ(s.widths.size() + 1, s.edges.size());
        }
    }
}

TEST(SamplingLineThreshold, AdaptiveEdgeOnAChunkBoundary) {
    // The adaptive walk forms its distances a chunk of samples at a time; a change of side
    // between the last sample of one chunk and the first of the next is found from the distance
    // carried over, and lies halfway between two samples of equal contrast.
    for (const std::size_t step : {256u, 512u, 768u}) {
        std::vector<float> v(1024, 200.0f);
        for (std::size_t i = step; i < v.size(); ++i) v[i] = 40.0f;
        Sampler<kLow> s;
        s.samples = v;
        s.widths.assign(40, 4.0f);
        s.adaptive_threshold();
        // Past the window's reach the dark side is flat and counts as light again.
        ASSERT_EQ(s.edges.size(), 4u) << step;
        EXPECT_EQ(s.edges[1], static_cast<float>(step) - 0.5f) << step;
        EXPECT_FALSE(s.starts_dark) << step;
    }
}

TEST(SamplingLineThreshold, FixedRulesFollowTheirDefinitions) {
    // The extrema and histogram rules against their plain statements, bit for bit, on noisy
    // bars of whole levels (so that extremes tie) over short and long lines, with NaNs, signed
    // zeros and levels beyond 0 .. 255 among the samples.
    const auto crossing = [](std::size_t j, float level, float a, float b) {
        return static_cast<float>(j) + (level - a) / (b - a);
    };
    const auto extrema_rule = [&](const std::vector<float>& v, bool& starts_dark) {
        // Alternating extremes 10 levels apart, ties to the later sample, and the first crossing
        // of each midpoint between them.
        std::vector<std::pair<std::size_t, float>> ext;
        int phase = 0;  // 0 undecided, 1 rising, -1 falling
        float hi = v[0], lo = v[0];
        std::size_t hi_at = 0, lo_at = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const float x = v[i];
            if (phase >= 0) {
                if (x >= hi) hi = x, hi_at = i;
                if (hi - x >= 10.0f) {
                    ext.emplace_back(hi_at, hi);
                    phase = -1, lo = x, lo_at = i;
                    continue;
                }
            }
            if (phase <= 0) {
                if (x <= lo) lo = x, lo_at = i;
                if (x - lo >= 10.0f) ext.emplace_back(lo_at, lo), phase = 1, hi = x, hi_at = i;
            }
        }
        ext.emplace_back(phase == 1 ? hi_at : lo_at, phase == 1 ? hi : lo);
        std::vector<float> edges{0.0f};
        starts_dark = ext.size() >= 2 && ext[0].second < ext[1].second;
        for (std::size_t k = 0; ext.size() >= 2 && k + 1 < ext.size(); ++k) {
            const float mid = (ext[k].second + ext[k + 1].second) * 0.5f;
            for (std::size_t f = ext[k].first + 1; f <= ext[k + 1].first; ++f) {
                if ((v[f - 1] >= mid) != (v[f] >= mid)) {
                    edges.push_back(crossing(f - 1, mid, v[f - 1], v[f]));
                    break;
                }
            }
        }
        edges.push_back(static_cast<float>(v.size() - 1));
        return edges;
    };
    const auto histogram_rule = [&](const std::vector<float>& v, bool& starts_dark) {
        // One level halfway between the 10th and the 65th percentile of the clamped whole levels.
        std::array<std::size_t, 256> counts{};
        for (float x : v) ++counts[static_cast<std::size_t>(std::clamp(saturate_cast<int>(x), 0, 255))];
        const std::size_t n = v.size();
        std::size_t running = 0, b = 0;
        float lo = -1, hi = -1;
        for (; b < 256; ++b) {
            running += counts[b];
            if (lo < 0 && running > n / 10) lo = static_cast<float>(b);
            if (running > 65 * n / 100) break;
        }
        hi = static_cast<float>(b);
        const float mid = (lo + hi) * 0.5f;
        starts_dark = v[0] < mid;
        std::vector<float> edges{0.0f};
        for (std::size_t j = 0; hi - lo >= 16.0f && j + 1 < n; ++j)
            if ((v[j] >= mid) != (v[j + 1] >= mid)) edges.push_back(crossing(j, mid, v[j], v[j + 1]));
        edges.push_back(static_cast<float>(n - 1));
        return edges;
    };
    const auto same_bits = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
    };
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> noise(-8, 8);
    std::uniform_int_distribution<int> module(1, 9);
    const float odd[] = {NAN, -0.0f, 0.0f, -40.0f, 300.0f, 1e30f, -INFINITY};
    for (const std::size_t n : {2u, 3u, 7u, 32u, 100u, 257u, 1000u, 4096u}) {
        for (const float contrast : {12.0f, 60.0f, 160.0f}) {
            std::vector<float> v;
            bool dark = false;
            while (v.size() < n) {
                const int run = module(rng);
                for (int k = 0; k < run && v.size() < n; ++k)
                    v.push_back((dark ? 100.0f : 100.0f + contrast) + static_cast<float>(noise(rng)));
                dark = !dark;
            }
            for (std::size_t i = 3; i < n; i += 41) v[i] = odd[i % std::size(odd)];
            auto s = with_samples(v);
            bool starts_dark = false;
            s.threshold(true);
            EXPECT_TRUE(same_bits(s.edges, extrema_rule(v, starts_dark))) << "extrema " << n << " " << contrast;
            EXPECT_EQ(s.starts_dark, starts_dark) << "extrema " << n << " " << contrast;
            s.threshold(false);
            EXPECT_TRUE(same_bits(s.edges, histogram_rule(v, starts_dark))) << "histogram " << n << " " << contrast;
            EXPECT_EQ(s.starts_dark, starts_dark) << "histogram " << n << " " << contrast;
        }
    }
}

TEST(SamplingLineThreshold, LevelSamplesAreLightAndMayMakeEmptyRuns) {
    // Histogram level 120 (half dark at 40, half light at 200); one sample exactly on the level
    // inside the dark half is light, and both its edges fall on it: a run of width 0.
    std::vector<float> line(100, 200.0f);
    for (std::size_t i = 0; i < 50; ++i) line[i] = 40.0f;
    line[20] = 120.0f;
    auto s = with_samples(line);
    s.threshold(false);
    EXPECT_EQ(s.edges, (std::vector<float>{0, 20, 20, 49.5f, 99}));
    EXPECT_EQ(s.widths, (std::vector<float>{20, 0, 29.5f, 49.5f}));
    EXPECT_TRUE(s.starts_dark);
}

// ---------------------------------------------------------------------------------------------
// Restorations.

TEST(SamplingLineRestore, ContrastKernel) {
    Sampler<kHigh> s;
    s.samples = {300, -5};
    s.restore_contrast(0.0f);
    EXPECT_EQ(s.samples, (std::vector<float>{255, 0}));
    s.samples = {50, 50, 50, 200, 200, 200};
    s.restore_contrast(1.0f);
    EXPECT_EQ(s.samples, (std::vector<float>{50, 40.625f, 3.125f, 246.875f, 209.375f, 200}));
    s.samples = {0, 0, 0, 255, 255, 255};
    s.restore_contrast(1.0f);
    EXPECT_EQ(s.samples, (std::vector<float>{0, 0, 0, 255, 255, 255}));
    s.samples.clear();
    s.restore_contrast(1.0f);
    EXPECT_TRUE(s.samples.empty());
}

TEST(SamplingLineRestore, WideContrastKernel) {
    Sampler<kMedium> s;
    s.samples = {100, 100, 100, 100, 100, 200, 200, 200, 200, 200};
    s.restore_contrast_wide(1.0f);
    // Sample 4 weighs 1 + 4 + 11 + 21 + 26 = 63 hundredths of 100 and 37 of 200.
    EXPECT_EQ(s.samples[4], 100 + (100 - (63 * 100 + 37 * 200) / 100.0f));
    EXPECT_EQ(s.samples[0], 100.0f);
    EXPECT_EQ(s.samples[9], 200.0f);
    s.samples = {120, 120, 120};
    s.restore_contrast_wide(3.0f);
    EXPECT_EQ(s.samples, (std::vector<float>{120, 120, 120}));
    s.samples.clear();
    s.restore_contrast_wide(1.0f);
    EXPECT_TRUE(s.samples.empty());

    const DrawnBars bars(2.0, 1.6);
    sample_row(s, bars.image.view());
    s.restore_contrast_wide(1.5f);
    s.threshold(true);
    expect_runs(s, bars.expected_edges(), 1.0f, "wide restoration");
}

TEST(SamplingLineRestore, KernelsReachTheEndsAtEveryLength) {
    // The two unsharp masks and the box high-pass against their plain statements (every tap
    // read with the ends repeated), bit for bit, at lengths below, at and above the kernels'
    // reach and for boxes wider than the line.
    const auto at = [](const std::vector<float>& x, std::ptrdiff_t i) {
        const auto last = static_cast<std::ptrdiff_t>(x.size()) - 1;
        return x[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, last))];
    };
    const auto clamp_gray = [](float y) { return y < 0.0f ? 0.0f : (y > 255.0f ? 255.0f : y); };
    const auto contrast = [&](const std::vector<float>& x, float gain) {
        std::vector<float> y(x.size());
        for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(x.size()); ++i) {
            const float c = at(x, i);
            const float sum = at(x, i - 2) + 4.0f * at(x, i - 1) + 6.0f * c + 4.0f * at(x, i + 1) + at(x, i + 2);
            y[static_cast<std::size_t>(i)] = clamp_gray(c + gain * (c + sum * -0.0625f));
        }
        return y;
    };
    const auto wide = [&](const std::vector<float>& x, float gain) {
        const float taps[9] = {1, 4, 11, 21, 26, 21, 11, 4, 1};
        std::vector<float> y(x.size());
        for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(x.size()); ++i) {
            float sum = taps[0] * at(x, i - 4);
            for (std::ptrdiff_t d = -3; d <= 4; ++d) sum += taps[d + 4] * at(x, i + d);
            const float c = at(x, i);
            y[static_cast<std::size_t>(i)] = clamp_gray(c + gain * (c + sum / -100.0f));
        }
        return y;
    };
    const auto highpass = [&](const std::vector<float>& x, const std::array<std::uint64_t, 3>& radii, float gain) {
        std::vector<float> blur = x;
        for (const std::uint64_t radius : radii) {
            const auto r = static_cast<std::ptrdiff_t>(radius);
            std::vector<float> next(x.size());
            float sum = -0.0f;
            for (std::ptrdiff_t d = -r; d <= r; ++d) sum += at(blur, d);
            next[0] = sum / static_cast<float>(2 * r + 1);
            for (std::ptrdiff_t p = 1; p < static_cast<std::ptrdiff_t>(x.size()); ++p) {
                sum = sum + (at(blur, p + r) - at(blur, p - 1 - r));
                next[static_cast<std::size_t>(p)] = sum / static_cast<float>(2 * r + 1);
            }
            blur = next;
        }
        std::vector<float> y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) y[i] = clamp_gray(x[i] + gain * (x[i] - blur[i]));
        return y;
    };
    const auto same_bits = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
    };
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> gray(-20.0f, 280.0f);
    Sampler<kMedium> s;
    for (std::size_t n = 1; n <= 40; n += (n < 12 ? 1 : 9)) {
        std::vector<float> x(n);
        for (float& v : x) v = gray(rng);
        s.samples = x;
        s.restore_contrast(1.75f);
        EXPECT_TRUE(same_bits(s.samples, contrast(x, 1.75f))) << "contrast " << n;
        s.samples = x;
        s.restore_contrast_wide(2.5f);
        EXPECT_TRUE(same_bits(s.samples, wide(x, 2.5f))) << "wide " << n;
        for (const std::array<std::uint64_t, 3>& radii :
             {std::array<std::uint64_t, 3>{1, 2, 3}, {0, 5, 0}, {7, 13, 50}}) {
            s.samples = x;
            s.restore_highpass(radii, 1.25f);
            EXPECT_TRUE(same_bits(s.samples, highpass(x, radii, 1.25f))) << "highpass " << n << " " << radii[2];
        }
    }
}

TEST(SamplingLineRestore, DeghostRecursion) {
    Sampler<kLow> s;
    s.samples = {10, 10, 20, 20, 20, 20};
    s.restore_deghost(false, 0.34f, 0.5f);
    EXPECT_EQ(s.samples, (std::vector<float>{10, 10, 25, 25, 17.5f, 17.5f}));
    // Mirror image with reverse.
    s.samples = {20, 20, 20, 20, 10, 10};
    s.restore_deghost(true, 0.34f, 0.5f);
    EXPECT_EQ(s.samples, (std::vector<float>{17.5f, 17.5f, 25, 25, 10, 10}));
    // Out of domain: unchanged, even outside 0..255.
    for (const auto& [shift, weight] : {std::pair{0.34f, 1.0f}, std::pair{0.34f, -0.1f}, std::pair{1.0f, 0.5f},
                                        std::pair{0.34f, std::nanf("")}}) {
        s.samples = {300, 10, 20, -4, 20, 20};
        s.restore_deghost(false, shift, weight);
        EXPECT_EQ(s.samples, (std::vector<float>{300, 10, 20, -4, 20, 20})) << shift << " " << weight;
    }
    // A NaN or tiny shift still lags by one sample.
    s.samples = {0, 100, 100};
    s.restore_deghost(false, std::nanf(""), 0.5f);
    EXPECT_EQ(s.samples, (std::vector<float>{0, 150, 75}));  // 1.5 * 100 - 0.5 * 150
}

TEST(SamplingLineRestore, GhostedLineGetsItsRunsBack) {
    const DrawnBars clean(3.3);
    constexpr std::size_t kLag = 9;
    constexpr float kWeight = 0.6f;
    for (bool reverse : {false, true}) {
        // The echo trails to the right (or, reversed, to the left) of every bar by kLag pixels.
        GrayImage ghosted(kWidth, 30);
        for (std::uint64_t r = 0; r < 30; ++r)
            for (std::uint64_t c = 0; c < kWidth; ++c) {
                const std::int64_t src = reverse ? static_cast<std::int64_t>(c + kLag) : static_cast<std::int64_t>(c) - static_cast<std::int64_t>(kLag);
                const double echo = src >= 0 && src < static_cast<std::int64_t>(kWidth)
                                        ? clean.image.pixels[r * kWidth + static_cast<std::uint64_t>(src)]
                                        : sampling::testing::kPaper;
                ghosted.at(c, r) = static_cast<std::uint8_t>(std::lround((clean.image.pixels[r * kWidth + c] + kWeight * echo) / (1 + kWeight)));
            }
        Sampler<kMedium> s;
        sample_row(s, ghosted.view());
        s.threshold(false);
        const std::vector<float> ghost_edges = s.edges;
        s.restore_deghost(reverse, static_cast<float>(kLag) / kWidth, kWeight);
        s.threshold(false);
        EXPECT_NE(ghost_edges, s.edges);
        expect_runs(s, clean.expected_edges(), 0.25f, reverse ? "reverse deghost" : "deghost");
    }
}

TEST(SamplingLineRestore, HighpassBoxes) {
    Sampler<kLow> s;
    s.samples = {0, 17, 255, 3, 99};
    s.restore_highpass({0, 0, 0}, 7.5f);
    EXPECT_EQ(s.samples, (std::vector<float>{0, 17, 255, 3, 99}));
    s.samples.assign(40, 77.0f);
    s.restore_highpass({5, 6, 5}, 4.0f);
    EXPECT_EQ(s.samples, std::vector<float>(40, 77.0f));
    s.samples.clear();
    s.restore_highpass({5, 6, 5}, 1.0f);
    EXPECT_TRUE(s.samples.empty());
    // One box of radius 1 on a step: the ends repeat.
    s.samples = {0, 0, 30, 30};
    s.restore_highpass({1, 0, 0}, 1.0f);
    EXPECT_EQ(s.samples, (std::vector<float>{0, 0, 40, 30}));
    s.samples = {1, 2};
    EXPECT_THROW(s.restore_highpass({std::uint64_t{1} << 40, 0, 0}, 1.0f), InternalError);

    const DrawnBars bars(2.0, 1.6);
    sample_row(s, bars.image.view());
    s.restore_highpass({1, 1, 1}, 1.0f);
    s.threshold(true);
    expect_runs(s, bars.expected_edges(), 1.0f, "highpass");
}

// ---------------------------------------------------------------------------------------------
// The line cache.

TEST(SamplingLineCache, RepeatedLinesComeFromTheCache) {
    DrawnBars bars(3.3);
    Sampler<kMedium> s;
    const sampling::ImageView view = bars.image.view();
    s.with_source_cache(view, [&](Sampler<kMedium>& in) {
        EXPECT_TRUE(in.cache_enabled);
        sample_row(in, view);
        EXPECT_EQ(in.current_entry, 0u);
        const std::vector<float> first = in.samples;
        in.threshold(true);
        const std::vector<float> first_edges = in.edges;

        // Changed pixels behind the same key are not read again.
        for (std::uint8_t& p : bars.image.pixels) p = 255 - p;
        sample_row(in, view);
        EXPECT_EQ(in.samples, first);
        EXPECT_EQ(in.current_entry, 0u);
        EXPECT_EQ(in.entries_used, 1u);

        // The threshold is served from the slot, not computed from the (here flattened) samples.
        std::fill(in.samples.begin(), in.samples.end(), 128.0f);
        in.threshold(true);
        EXPECT_EQ(in.edges, first_edges);

        // A restoration breaks the link: computed afresh and not stored.
        sample_row(in, view);
        in.restore_contrast(1.0f);
        EXPECT_FALSE(in.current_entry);
        std::fill(in.samples.begin(), in.samples.end(), 128.0f);
        in.threshold(true);
        EXPECT_EQ(in.edges, (std::vector<float>{0, kWidth - 1}));
        sample_row(in, view);
        in.threshold(true);
        EXPECT_EQ(in.edges, first_edges);

        // The adaptive slot is used only for the same half-width.
        in.adaptive_threshold();
        const std::vector<float> adaptive_edges = in.edges;
        sample_row(in, view);
        in.threshold(true);
        std::fill(in.samples.begin(), in.samples.end(), 128.0f);
        in.adaptive_threshold();  // same extrema widths, same window: from the slot
        EXPECT_EQ(in.edges, adaptive_edges);
        in.widths.clear();  // another window: computed on the flat samples
        in.adaptive_threshold();
        EXPECT_EQ(in.edges, (std::vector<float>{0, kWidth - 1}));
    });
    EXPECT_FALSE(s.cache_enabled);
    EXPECT_FALSE(s.source_key);
    EXPECT_FALSE(s.current_entry);
    EXPECT_EQ(s.entries_used, 0u);
    EXPECT_EQ(s.entries.size(), 1u);  // kept for the next scope
    // Outside the scope the image is read again.
    const std::vector<float> inverted_first = [&] {
        sample_row(s, view);
        return s.samples;
    }();
    EXPECT_EQ(inverted_first[0], 255 - sampling::testing::kPaper);
}

TEST(SamplingLineCache, KeysAndCapacity) {
    const DrawnBars bars(3.3);
    GrayImage copy = bars.image;
    Sampler<kMedium> s;
    const sampling::ImageView view = bars.image.view();
    s.with_source_cache(view, [&](Sampler<kMedium>& in) {
        // -0.0 and 0.0 are different keys with equal samples.
        in.sample_scaled(view, -1, 0.0, 15, 399, 15, 1);
        const std::vector<float> plus = in.samples;
        in.sample_scaled(view, -1, -0.0, 15, 399, 15, 1);
        EXPECT_EQ(in.entries_used, 2u);
        EXPECT_EQ(in.samples, plus);
        // max_samples is part of the key as passed: -1 and 4096 differ.
        in.sample_scaled(view, 4096, 0.0, 15, 399, 15, 1);
        EXPECT_EQ(in.entries_used, 3u);
        // Another image (another buffer) is neither looked up nor stored.
        in.sample_scaled(copy.view(), -1, 0.0, 15, 399, 15, 1);
        EXPECT_FALSE(in.current_entry);
        EXPECT_EQ(in.entries_used, 3u);
        sampling::ImageView narrower = view;
        narrower.width = 300;
        in.sample_scaled(narrower, -1, 0.0, 15, 299, 15, 1);
        EXPECT_EQ(in.entries_used, 3u);
        // Fill up to 64 lines; the 65th is sampled but not cached, nor are its thresholds.
        for (int i = 3; i < 64; ++i) in.sample_scaled(view, -1, 0, 10 + i * 0.1, 399, 10, 1);
        EXPECT_EQ(in.entries_used, 64u);
        in.sample_scaled(view, -1, 0, 5, 399, 5, 1);
        EXPECT_FALSE(in.current_entry);
        EXPECT_EQ(in.entries_used, 64u);
        in.threshold(true);
        in.sample_scaled(view, -1, 0.0, 15, 399, 15, 1);  // an early line is still served
        EXPECT_EQ(in.current_entry, 0u);
    });
    EXPECT_EQ(s.entries.size(), 64u);
    // A new scope starts empty but reuses the entries.
    s.with_source_cache(view, [&](Sampler<kMedium>& in) {
        in.sample_scaled(view, -1, 0, 5, 399, 5, 1);
        EXPECT_EQ(in.current_entry, 0u);
        EXPECT_EQ(in.entries_used, 1u);
    });
    EXPECT_EQ(s.entries.size(), 64u);
}

TEST(SamplingLineCache, ScopeClosesOnException) {
    const DrawnBars bars(3.3);
    Sampler<kMedium> s;
    EXPECT_THROW(s.with_source_cache(bars.image.view(),
                                     [&](Sampler<kMedium>& in) {
                                         sample_row(in, bars.image.view());
                                         throw std::runtime_error("body failed");
                                     }),
                 std::runtime_error);
    EXPECT_FALSE(s.cache_enabled);
    EXPECT_FALSE(s.source_key);
    EXPECT_FALSE(s.current_entry);
    EXPECT_EQ(s.entries_used, 0u);
}

TEST(SamplingLineCache, VeryHighScopeCachesNothing) {
    const DrawnBars bars(3.3);
    Sampler<kVeryHigh> s;
    s.with_source_cache(bars.image.view(), [&](Sampler<kVeryHigh>& in) {
        EXPECT_TRUE(in.source_key);
        EXPECT_FALSE(in.cache_enabled);
        sample_row(in, bars.image.view());
        sample_row(in, bars.image.view());
        EXPECT_FALSE(in.current_entry);
        EXPECT_EQ(in.entries_used, 0u);
    });
    EXPECT_TRUE(s.entries.empty());
}

}  // namespace
}  // namespace brontive::fast_profile
