#include "engine/signal_recovery/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace brontive::signal_recovery
