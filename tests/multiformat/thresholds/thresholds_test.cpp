#include "multiformat/thresholds/thresholds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

namespace brontive::multiformat {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes binary_of(const Bytes& line, std::uint64_t mode) {
    Bytes out{9, 9, 9};  // stale content must be discarded
    threshold_into(line, mode, out);
    return out;
}

TEST(ThresholdGlobal, SingleGrayLevelUsesMidpoint) {
    EXPECT_EQ(binary_of(Bytes(50, 200), 0), Bytes(50, 0));
    EXPECT_EQ(binary_of(Bytes(50, 100), 0), Bytes(50, 1));
    EXPECT_EQ(binary_of(Bytes(50, 128), 0), Bytes(50, 1));
    EXPECT_TRUE(binary_of(Bytes{}, 0).empty());
}

TEST(ThresholdGlobal, TwoLevelsSplitAtTheDarkerOne) {
    const Bytes line{50, 200, 200, 50, 50, 200, 50, 200, 200, 200};
    const Bytes expected{1, 0, 0, 1, 1, 0, 1, 0, 0, 0};
    EXPECT_EQ(binary_of(line, 0), expected);
}

TEST(ThresholdGlobal, PicksTheLevelOfLargestBetweenClassVariance) {
    // Three clusters: the widest gap in class means lies between 40 and 180, not 180 and 220.
    Bytes line;
    for (int i = 0; i < 30; ++i) line.push_back(40);
    for (int i = 0; i < 30; ++i) line.push_back(180);
    for (int i = 0; i < 30; ++i) line.push_back(220);
    const Bytes out = binary_of(line, 0);
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), 0), 30);
    EXPECT_EQ(out[29], 1);
    EXPECT_EQ(out[30], 0);
    // Long lines take the interleaved histogram path and must agree with the short one.
    Bytes longer;
    for (int k = 0; k < 20; ++k) longer.insert(longer.end(), line.begin(), line.end());
    const Bytes out_long = binary_of(longer, 0);
    EXPECT_EQ(std::accumulate(out_long.begin(), out_long.end(), 0), 600);
}

TEST(ThresholdOtsuLevel, HistogramForm) {
    std::array<std::uint64_t, 256> histogram{};
    EXPECT_EQ(otsu_level(histogram), 128);
    histogram[7] = 5;
    EXPECT_EQ(otsu_level(histogram), 128);
    histogram[90] = 5;
    EXPECT_EQ(otsu_level(histogram), 7);
}

// The level by the definition: every occupied level in turn, the dark class up to it.
std::uint8_t otsu_by_definition(const std::array<std::uint64_t, 256>& histogram) {
    double total_count = 0.0, total_sum = 0.0;
    for (int v = 0; v < 256; ++v) {
        total_count += static_cast<double>(histogram[v]);
        total_sum += static_cast<double>(v) * static_cast<double>(histogram[v]);
    }
    std::uint8_t level = 128;
    double best = 0.0, w = 0.0, s = 0.0;
    for (int c = 0; c < 256; ++c) {
        if (histogram[c] == 0) continue;
        w += static_cast<double>(histogram[c]);
        s += static_cast<double>(c) * static_cast<double>(histogram[c]);
        if (!(w < total_count)) continue;
        const double diff = s / w - (total_sum - s) / (total_count - w);
        const double variance = w * (total_count - w) * diff * diff;
        if (variance > best) {
            best = variance;
            level = static_cast<std::uint8_t>(c);
        }
    }
    return level;
}

TEST(ThresholdOtsuLevel, AgreesWithTheDefinitionOnRandomHistograms) {
    std::mt19937_64 rng(35);
    for (int trial = 0; trial < 500; ++trial) {
        std::array<std::uint64_t, 256> histogram{};
        const unsigned levels = 1 + rng() % 256;
        // Small and huge counts: sums beyond 2^53 round, and must round the same way; totals
        // around 2^45 and beyond sit on both sides of the bound of exact integer sums.
        const std::uint64_t scale = trial % 5 == 0   ? (std::uint64_t{1} << 52)
                                    : trial % 5 == 1 ? (std::uint64_t{1} << 40)
                                                     : 1000;
        for (unsigned k = 0; k < levels; ++k) histogram[rng() % 256] = 1 + rng() % scale;
        ASSERT_EQ(otsu_level(histogram), otsu_by_definition(histogram)) << "trial " << trial;
    }
}

TEST(ThresholdLocal, DarkOnlyWhenMoreThanThreeLevelsBelowTheWindowMean) {
    EXPECT_EQ(binary_of(Bytes(100, 150), 1), Bytes(100, 0));
    Bytes line(100, 150);
    line[50] = 140;
    line[20] = 147;
    const Bytes out = binary_of(line, 1);
    EXPECT_EQ(out[50], 1);
    EXPECT_EQ(out[20], 0);
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), 0), 1);
}

TEST(ThresholdLocal, WindowsAreClippedAtTheEnds) {
    // Sample 0 with radius 24 sees samples 0..24 (25 samples); a dark sample at 25 is outside.
    Bytes line(100, 200);
    line[0] = 196;
    line[25] = 0;
    // Mean over 0..24 is (196 + 24 * 200) / 25 = 199.84: 196 + 3 = 199 < 199.84, dark.
    EXPECT_EQ(binary_of(line, 1)[0], 1);
    // With radius 64 the window also holds the 0 at 25 and far more light samples.
    Bytes wide(200, 200);
    wide[0] = 190;
    EXPECT_EQ(binary_of(wide, 2)[0], 1);
    EXPECT_EQ(binary_of(wide, 7)[0], 1);
    // The second radius is really wider: only it reaches the darker block, whose lower values
    // pull the window mean below 193.
    Bytes block(200, 120);
    for (int i = 100; i < 200; ++i) block[i] = 200;
    block[150] = 190;
    EXPECT_EQ(binary_of(block, 1)[150], 1);
    EXPECT_EQ(binary_of(block, 2)[150], 0);
}

// `prefix`, then the definition of the local-mean threshold sample by sample.
Bytes window_mean_binary(const Bytes& line, std::uint64_t radius, std::uint8_t prefix) {
    Bytes expected{prefix};
    const std::size_t n = line.size();
    const auto r = static_cast<std::ptrdiff_t>(radius);
    for (std::size_t i = 0; i < n; ++i) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(i) - r);
        const std::ptrdiff_t hi =
            std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(n) - 1, static_cast<std::ptrdiff_t>(i) + r);
        std::uint64_t sum = 0;
        for (std::ptrdiff_t k = lo; k <= hi; ++k) sum += line[static_cast<std::size_t>(k)];
        const auto count = static_cast<std::uint64_t>(hi - lo + 1);
        expected.push_back((line[i] + 3u) * count < sum ? 1 : 0);
    }
    return expected;
}

TEST(ThresholdLocal, AgreesWithTheWindowMeanOnRandomLines) {
    std::mt19937 rng(24);
    for (int trial = 0; trial < 300; ++trial) {
        // Lengths across the block size of the middle stretch, radii up to beyond the length.
        const std::size_t n = rng() % 1200;
        const std::uint64_t radius = trial % 3 == 0 ? rng() % 40 : (trial % 3 == 1 ? 24 : 64);
        Bytes line(n);
        int v = static_cast<int>(rng() % 256);
        for (std::size_t i = 0; i < n; ++i) {
            v = std::clamp(v + static_cast<int>(rng() % 41) - 20, 0, 255);
            line[i] = static_cast<std::uint8_t>(v);
        }
        Bytes out{5};
        adaptive_threshold_into(line, radius, out);
        ASSERT_EQ(out, window_mean_binary(line, radius, 5)) << "trial " << trial << " n " << n << " radius " << radius;
    }
}

TEST(ThresholdLocal, AgreesWithTheWindowMeanOnExtremeLevels) {
    // Only black and white, and long runs of either, so that window sums and scaled samples reach
    // their largest values; radii on both sides of the widest window whose sums fit in 16 bits.
    std::mt19937 rng(7);
    for (const std::uint64_t radius : {1, 24, 63, 64, 65, 126, 127, 128, 300}) {
        for (int trial = 0; trial < 20; ++trial) {
            const std::size_t n = 300 + rng() % 900;
            Bytes line(n);
            std::uint8_t v = 255;
            for (std::size_t i = 0; i < n; ++i) {
                if (rng() % (trial % 2 == 0 ? 3 : 97) == 0) v = static_cast<std::uint8_t>(255 - v);
                line[i] = v;
            }
            Bytes out{6};
            adaptive_threshold_into(line, radius, out);
            ASSERT_EQ(out, window_mean_binary(line, radius, 6)) << "trial " << trial << " radius " << radius;
        }
    }
}

TEST(ThresholdLocal, AdaptiveFormAppends) {
    Bytes out{7};
    adaptive_threshold_into(Bytes{10, 200, 200}, 1, out);
    EXPECT_EQ(out, (Bytes{7, 1, 0, 0}));
    adaptive_threshold_into(Bytes{}, 1, out);
    EXPECT_EQ(out.size(), 4u);
}

TEST(TransitionOffsets, EdgesOfBinaryLines) {
    std::vector<std::uint64_t> out{42};
    transition_offsets_into(Bytes{0, 0, 1, 1, 0}, out);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{0, 2, 4, 5}));
    transition_offsets_into(Bytes(9, 1), out);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{0, 9}));
    transition_offsets_into(Bytes{}, out);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{0}));
}

TEST(TransitionOffsets, AgreesWithPlainComparisonOnRandomLines) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = rng() % 300;
        const unsigned run = 1 + rng() % 20;
        Bytes line(n);
        std::uint8_t v = rng() & 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (rng() % run == 0) v ^= 1;
            line[i] = v;
        }
        std::vector<std::uint64_t> expected{0};
        for (std::size_t i = 1; i < n; ++i) {
            if (line[i] != line[i - 1]) expected.push_back(i);
        }
        if (n > 0) expected.push_back(n);
        std::vector<std::uint64_t> out;
        transition_offsets_into(line, out);
        ASSERT_EQ(out, expected) << "trial " << trial;
    }
}

TEST(RefinedEdge, InterpolatesToTheMiddleOfTheLocalExtremes) {
    EXPECT_FLOAT_EQ(refined_edge(2, Bytes{0, 0, 255, 255}, false), 2.0f);
    EXPECT_FLOAT_EQ(refined_edge(2, Bytes{0, 0, 100, 255}, false), 2.5f);  // capped at 1
    EXPECT_FLOAT_EQ(refined_edge(2, Bytes{10, 10, 11, 11}, false), 2.0f);  // one level apart
    EXPECT_FLOAT_EQ(refined_edge(2, Bytes{255, 255, 0, 0}, false), 2.0f);
    // Middle of the extremes 0 and 250 is 125, reached 3/8 of the way from 50 to 250.
    EXPECT_FLOAT_EQ(refined_edge(2, Bytes{0, 50, 250, 200}, false), 1.875f);
    // Below zero is raised to zero.
    EXPECT_FLOAT_EQ(refined_edge(2, Bytes{0, 200, 250, 250}, false), 1.5f);
    EXPECT_FLOAT_EQ(refined_edge(0, Bytes{0, 0, 255}, false), 0.0f);
    EXPECT_FLOAT_EQ(refined_edge(3, Bytes{0, 0, 255}, false), 3.0f);
}

// The window's extremes are taken directly where it lies inside the line; everywhere the
// result must be that of the bounded window loop, to the bit, in both reading directions.
float refined_edge_by_window_loop(std::uint64_t offset, const Bytes& line, bool reversed) {
    const std::uint64_t n = line.size();
    if (offset == 0 || offset >= n) return static_cast<float>(std::min(offset, n));
    auto at = [&](std::uint64_t k) { return static_cast<int>(reversed ? line[n - 1 - k] : line[k]); };
    int hi = 0;
    int lo = 255;
    for (std::uint64_t k = offset >= 2 ? offset - 2 : 0; k < std::min(offset + 2, n); ++k) {
        hi = std::max(hi, at(k));
        lo = std::min(lo, at(k));
    }
    const int before = at(offset - 1);
    const int d = at(offset) - before;
    float f = 0.5f;
    if (d > 1 || d < -1) {
        f = (static_cast<float>(hi + lo) * 0.5f - static_cast<float>(before)) / static_cast<float>(d);
        f = std::clamp(f, 0.0f, 1.0f);
    }
    return static_cast<float>(offset) - 0.5f + f;
}

TEST(RefinedEdge, AgreesWithTheWindowLoopEverywhere) {
    std::mt19937 random(17);
    std::vector<Bytes> lines = {{}, {7}, {0, 255}, {255, 0, 255}, {0, 0, 255, 255}, {3, 4, 3, 4, 3}};
    for (std::size_t n : {5u, 6u, 17u, 64u}) {
        for (const unsigned levels : {2u, 256u}) {  // neighbouring levels and the full range
            Bytes line(n);
            for (auto& v : line) v = static_cast<std::uint8_t>((levels == 2 ? 100u : 0u) + random() % levels);
            lines.push_back(line);
        }
    }
    for (const Bytes& line : lines) {
        for (std::uint64_t offset = 0; offset <= line.size() + 1; ++offset) {
            for (const bool reversed : {false, true}) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(refined_edge(offset, line, reversed)),
                          std::bit_cast<std::uint32_t>(refined_edge_by_window_loop(offset, line, reversed)))
                    << line.size() << " " << offset << " " << reversed;
            }
        }
    }
}

TEST(RefinedEdge, ReversedReadingCountsFromTheFarEnd) {
    // Forwards the line is 0, 50, 250, 200; reversed it reads 200, 250, 50, 0.
    const Bytes line{0, 50, 250, 200};
    EXPECT_FLOAT_EQ(refined_edge(2, line, true), 2.125f);
    // Edge 1 reversed: 200 -> 250 with extremes 250 and 50 (mid 150) gives f < 0, raised to 0.
    EXPECT_FLOAT_EQ(refined_edge(1, line, true), 0.5f);
}

TEST(RefineRunOffsets, WidthsSumToTheLineLength) {
    std::vector<float> widths{1.0f};
    const Bytes line{0, 0, 100, 255, 255, 255, 0, 0, 0};
    std::vector<std::uint64_t> offsets{0, 3, 6, 9};
    refine_run_offsets_into(offsets, line, widths);
    ASSERT_EQ(widths.size(), 3u);
    // Edge before sample 3: the middle 127.5 lies 27.5/155 of the way from 100 to 255.
    const float first_edge = 2.5f + 27.5f / 155.0f;
    EXPECT_FLOAT_EQ(widths[0], first_edge);
    EXPECT_FLOAT_EQ(widths[1], 6.0f - first_edge);  // 255 -> 0 is symmetric: edge at 6
    EXPECT_FLOAT_EQ(widths[2], 3.0f);

    refine_run_offsets_into(std::vector<std::uint64_t>{0, 9}, line, widths);
    EXPECT_EQ(widths, std::vector<float>{9.0f});
    refine_run_offsets_into(std::vector<std::uint64_t>{0}, Bytes{}, widths);
    EXPECT_EQ(widths, std::vector<float>{0.0f});
}

TEST(Thresholds, UniformLines) {
    // Lines around the 32 samples compared at once, with one sample off the first value at the
    // start, inside a block, at a block's end, in the tail or nowhere.
    struct Case {
        std::size_t length;
        std::optional<std::size_t> off;
    };
    const std::vector<Case> cases = {{0, {}},  {1, {}},  {31, {}}, {32, {}}, {33, {}}, {100, {}}, {2, 1},
                                     {32, 0},  {32, 31}, {33, 32}, {64, 17}, {64, 63}, {100, 99}, {100, 64}};
    for (const Case& c : cases) {
        for (const std::uint8_t value : {0, 7, 255}) {
            std::vector<std::uint8_t> line(c.length, value);
            if (c.off) line[*c.off] = static_cast<std::uint8_t>(value ^ 1);
            EXPECT_EQ(uniform(line), !c.off) << c.length << " samples of " << int{value};
        }
    }
}

}  // namespace
}  // namespace brontive::multiformat
