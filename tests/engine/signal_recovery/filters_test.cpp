#include "engine/signal_recovery/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace brontive::signal_recovery {
namespace {

TEST(SignalRecoverySharpen, UniformAndSinglePixelImagesStay) {
    const std::vector<std::uint8_t> uniform(7 * 5, 137);
    EXPECT_EQ(sharpen(uniform, 7, 5, 2), uniform);
    const std::vector<std::uint8_t> one{42};
    EXPECT_EQ(sharpen(one, 1, 1, 2), one);
    EXPECT_TRUE(sharpen(uniform, 0, 5, 2).empty());
    EXPECT_TRUE(sharpen(uniform, 7, 0, 2).empty());
    EXPECT_TRUE(sharpen(uniform, 7, 6, 2).empty());  // fewer bytes than the size says
}

TEST(SignalRecoverySharpen, BrightDotAndStep) {
    // A dot of 255 on 100: it stays 255 (clamped), its direct neighbours fall to 70, the
    // diagonal ones to 80.
    std::vector<std::uint8_t> dot(9 * 9, 100);
    dot[4 * 9 + 4] = 255;
    const auto d = sharpen(dot, 9, 9, 2);
    EXPECT_EQ(d[4 * 9 + 4], 255);
    for (int k : {3 * 9 + 4, 5 * 9 + 4, 4 * 9 + 3, 4 * 9 + 5}) EXPECT_EQ(d[k], 70) << k;
    for (int k : {3 * 9 + 3, 3 * 9 + 5, 5 * 9 + 3, 5 * 9 + 5}) EXPECT_EQ(d[k], 80) << k;

    // A vertical step from 100 (columns 0 … 9) to 200 overshoots on both sides.
    const std::uint64_t w = 20, h = 4;
    std::vector<std::uint8_t> step(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) step[y * w + x] = x < 10 ? 100 : 200;
    const auto s = sharpen(step, w, h, 2);
    const int expected[][2] = {{7, 100}, {8, 88}, {9, 38}, {10, 255}, {11, 212}, {12, 200}};
    for (std::uint64_t y = 0; y < h; ++y)
        for (const auto& [x, v] : expected) EXPECT_EQ(s[y * w + x], v) << x << "," << y;
}

TEST(SignalRecoveryEqualize, StretchesOnlyPastTheDarkPixelFloor) {
    const std::vector<std::uint8_t> uniform(300, 90);
    EXPECT_EQ(equalize(uniform), uniform);
    EXPECT_TRUE(equalize({}).empty());

    std::vector<std::uint8_t> few(1000, 180);
    std::fill_n(few.begin(), 254, 30);
    EXPECT_EQ(equalize(few), few);
    few.push_back(30);  // the 255th dark pixel
    const auto stretched = equalize(few);
    EXPECT_EQ(stretched.front(), 0);
    EXPECT_EQ(stretched.back(), 0);
    EXPECT_EQ(stretched[500], 255);

    std::vector<std::uint8_t> halves(1000, 120);
    std::fill_n(halves.begin(), 500, 100);
    const auto e = equalize(halves);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[999], 255);
}

TEST(SignalRecoveryEqualize, DividesByTheWholeQuotient) {
    // 256 dark pixels over four levels and one bright: q = ⌊256 / 255⌋ = 1, so the stretch is
    // by whole pixels and every level at or past 255 darker pixels clamps to 255.
    std::vector<std::uint8_t> g;
    for (int level : {10, 20, 30, 40})
        for (int i = 0; i < 64; ++i) g.push_back(static_cast<std::uint8_t>(level));
    g.push_back(200);
    const auto e = equalize(g);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[64], 64);
    EXPECT_EQ(e[128], 128);
    EXPECT_EQ(e[192], 192);
    EXPECT_EQ(e[256], 255);
}

TEST(SignalRecoverySmooth, BinomialWeightsAndRepeatedBorders) {
    const std::vector<std::uint8_t> uniform(7 * 5, 137);
    EXPECT_EQ(smooth(uniform, 7, 5), uniform);
    EXPECT_TRUE(smooth(uniform, 0, 5).empty());
    EXPECT_TRUE(smooth(uniform, 7, 6).empty());

    // A dot of 255 on 0 spread by (1 4 6 4 1)² / 256: 36 at its centre, 24 beside it, 16 on the
    // diagonal, 1 at the far corners of the 5 × 5 window, and nothing beyond it.
    std::vector<std::uint8_t> dot(9 * 9, 0);
    dot[4 * 9 + 4] = 255;
    const auto d = smooth(dot, 9, 9);
    EXPECT_EQ(d[4 * 9 + 4], 36);
    EXPECT_EQ(d[4 * 9 + 5], 24);
    EXPECT_EQ(d[5 * 9 + 5], 16);
    EXPECT_EQ(d[6 * 9 + 6], 1);
    EXPECT_EQ(d[4 * 9 + 7], 0);

    // A step keeps its middle and its two levels; the edge column repeats at the border.
    const std::uint64_t w = 12, h = 3;
    std::vector<std::uint8_t> step(w * h);
    for (std::uint64_t i = 0; i < step.size(); ++i) step[i] = i % w < 6 ? 40 : 200;
    const auto s = smooth(step, w, h);
    const int expected[][2] = {{0, 40}, {3, 40}, {4, 50}, {5, 90}, {6, 150}, {7, 190}, {8, 200}, {11, 200}};
    for (std::uint64_t y = 0; y < h; ++y)
        for (const auto& [x, v] : expected) EXPECT_EQ(s[y * w + x], v) << x << "," << y;
}

TEST(SignalRecoveryNoiseLevel, GrowsWithTheNoiseAndIgnoresEdges) {
    const std::uint64_t w = 200, h = 120;
    EXPECT_EQ(noise_level(std::vector<std::uint8_t>(w * h, 90), w, h), 0u);
    EXPECT_EQ(noise_level(std::vector<std::uint8_t>(2 * 9, 90), 2, 9), 0u);
    EXPECT_EQ(noise_level(std::vector<std::uint8_t>(w * h - 1, 90), w, h), 0u);

    // Bars of 10 px: the columns beside an edge see a Laplacian of ±160, yet they are a fifth of
    // the samples, so clean bars measure 0.
    std::vector<std::uint8_t> bars(w * h);
    for (std::uint64_t i = 0; i < bars.size(); ++i) bars[i] = (i % w) / 10 % 2 == 0 ? 40 : 200;
    EXPECT_EQ(noise_level(bars, w, h), 0u);

    // Gaussian noise of deviation s: the median |Laplacian| is 0.674 × 6 s, about 4 s; over the
    // bars the edges raise it a little, but it stays of the noise's size.
    for (const double deviation : {2.0, 6.0, 15.0}) {
        SCOPED_TRACE(deviation);
        for (const bool over_bars : {false, true}) {
            std::mt19937 random(48);
            std::normal_distribution<double> noise(0.0, deviation);
            std::vector<std::uint8_t> noisy(bars.size());
            for (std::uint64_t i = 0; i < bars.size(); ++i) {
                const double base = over_bars ? bars[i] : 120.0;
                noisy[i] = static_cast<std::uint8_t>(std::clamp(std::round(base + noise(random)), 0.0, 255.0));
            }
            const double level = noise_level(noisy, w, h);
            EXPECT_GT(level, 3.3 * deviation);
            EXPECT_LT(level, (over_bars ? 6.0 : 4.7) * deviation);
        }
    }
}

}  // namespace
}  // namespace brontive::signal_recovery
