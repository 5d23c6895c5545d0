/*
 * Checks outline(), which grows the component around a seed pixel and returns the corners of its
 * hull, or nothing when the seed, the box or the area rules it out. The tests paint rectangles on
 * a Canvas, query it through at(), and either compare the corners exactly or expect a refusal.
 */
#include "multiformat/outline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace brontive::multiformat::component_geometry {
namespace {

// Row-major image of one byte per pixel, all zero at first. fill does not clip, so a rectangle
// must lie inside the canvas.
struct Canvas {
    std::uint64_t w, h;
    std::vector<std::uint8_t> px;
    Canvas(std::uint64_t w_, std::uint64_t h_) : w(w_), h(h_), px(w_ * h_, 0) {}
    void fill(std::uint64_t x, std::uint64_t y, std::uint64_t cw, std::uint64_t ch, std::uint8_t v = 1) {
        for (std::uint64_t j = y; j < y + ch; ++j)
            for (std::uint64_t i = x; i < x + cw; ++i) px[j * w + i] = v;
    }
    std::optional<std::vector<dm_detect::Point>> at(std::uint64_t sx, std::uint64_t sy, Box box,
                                                    AreaLimits lim = {1, 1e6f}) const {
        return outline(px, w, sx, sy, box, lim);
    }
};

using Points = std::vector<dm_detect::Point>;

// Compares in order, so the starting corner and the direction of travel count too. The size check
// comes first because it returns before got is indexed past its end.
void expect_points(const Points& got, const Points& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
    }
}

TEST(ComponentOutline, SolidSquareGivesItsOuterCorners) {
    Canvas c(30, 30);
    c.fill(10, 12, 7, 7);
    const auto got = c.at(13, 15, {0, 0, 30, 30});
    ASSERT_TRUE(got);
    // Corners lie on pixel edges: columns 10 to 16 give x from 10 to 17. They run from the top
    // left through the top right.
    expect_points(*got, {{10, 12}, {17, 12}, {17, 19}, {10, 19}});
}

TEST(ComponentOutline, TouchingTheBoxBorderIsRefused) {
    Canvas c(30, 30);
    c.fill(10, 12, 7, 7);
    EXPECT_FALSE(c.at(13, 15, {10, 0, 30, 30}));  // first column of the box
    EXPECT_FALSE(c.at(13, 15, {0, 0, 17, 30}));   // last column
    EXPECT_FALSE(c.at(13, 15, {0, 12, 30, 30}));  // first row
    EXPECT_FALSE(c.at(13, 15, {0, 0, 30, 19}));   // last row
    EXPECT_TRUE(c.at(13, 15, {9, 11, 18, 20}));   // one pixel of margin everywhere
}

TEST(ComponentOutline, RingHullCoversItsHole) {
    Canvas c(40, 40);
    c.fill(10, 10, 9, 9);
    c.fill(12, 12, 5, 5, 0);
    // The seed is on the ring's left side, columns 10 and 11. The ring has 81 - 25 = 56 pixels,
    // yet its hull is the full 9 by 9 square.
    const auto got = c.at(10 + 1, 14, {0, 0, 40, 40}, {1, 81});
    ASSERT_TRUE(got);
    expect_points(*got, {{10, 10}, {19, 10}, {19, 19}, {10, 19}});
}

TEST(ComponentOutline, DiagonalNeighboursAreSeparate) {
    Canvas c(30, 30);
    c.fill(5, 5, 4, 4);
    c.fill(9, 9, 4, 4);
    // Both squares together have 32 pixels, so a fill that crossed the shared corner would break
    // the limit of 16.
    const auto got = c.at(6, 6, {0, 0, 30, 30}, {16, 16});
    ASSERT_TRUE(got);
    expect_points(*got, {{5, 5}, {9, 5}, {9, 9}, {5, 9}});
}

TEST(ComponentOutline, AreaLimitsAreInclusive) {
    Canvas c(30, 30);
    c.fill(10, 10, 7, 7);  // 49 pixels
    EXPECT_TRUE(c.at(12, 12, {0, 0, 30, 30}, {49, 49}));
    EXPECT_FALSE(c.at(12, 12, {0, 0, 30, 30}, {1, 48}));
    EXPECT_FALSE(c.at(12, 12, {0, 0, 30, 30}, {50, 100}));
}

TEST(ComponentOutline, SeedPositionRules) {
    Canvas c(20, 20);
    c.fill(0, 0, 20, 20, 1);
    c.fill(0, 0, 20, 20, 0);
    c.fill(8, 8, 1, 1, 1);
    // Box columns 0 … 9: x1 − 2 = 8 is still a seed position, x1 − 1 = 9 is not.
    EXPECT_TRUE(c.at(8, 8, {0, 0, 10, 20}));
    c.fill(8, 8, 1, 1, 0);
    c.fill(9, 8, 1, 1, 1);
    EXPECT_FALSE(c.at(9, 8, {0, 0, 10, 20}));
    EXPECT_FALSE(c.at(0, 8, {0, 0, 10, 20}));  // on x0
}

TEST(ComponentOutline, LightComponentsAndBoxesBeyondTheImage) {
    Canvas c(20, 20);
    c.fill(0, 0, 20, 20, 1);
    c.fill(5, 6, 3, 2, 0);  // a light blob on dark
    // The fill follows the value under the seed, here 0, so light shapes are outlined like dark
    // ones.
    const auto got = c.at(6, 7, {0, 0, 1000, 1000});  // box cut to the image
    ASSERT_TRUE(got);
    expect_points(*got, {{5, 6}, {8, 6}, {8, 8}, {5, 8}});
    // A seed inside the oversized box but outside the image is refused, not read.
    EXPECT_FALSE(c.at(500, 7, {0, 0, 1000, 1000}));
    EXPECT_FALSE(outline({}, 0, 1, 1, {0, 0, 3, 3}, {0, 10}));
}

TEST(ComponentOutline, BackgroundSeedStopsAtTheAreaMaximum) {
    Canvas c(200, 200);
    // The background fills all 10000 pixels of the box, far over the maximum of 30, and also
    // reaches the box border.
    EXPECT_FALSE(c.at(100, 100, {50, 50, 150, 150}, {1, 30}));
}

TEST(ComponentOutline, ConcaveShapeIsFilledWhateverTheSpanOrder) {
    // A U shape: the fill must go down one arm and up the other.
    Canvas c(30, 30);
    c.fill(5, 5, 3, 15);
    c.fill(5, 17, 15, 3);
    c.fill(17, 5, 3, 15);
    const auto got = c.at(6, 6, {0, 0, 30, 30});
    ASSERT_TRUE(got);
    // The corner at (20, 5) belongs to the right arm, so it appears only if the fill got there
    // from the left one.
    expect_points(*got, {{5, 5}, {20, 5}, {20, 20}, {5, 20}});
}

}  // namespace
}  // namespace brontive::multiformat::component_geometry
