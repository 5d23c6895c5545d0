/*
 * Tests the step from four corner pairs to a sampled module grid. The homography tests solve for
 * the mapping between two quads and confirm it on the corners; the sampling tests pass
 * hand-written mappings to read one pixel per module from a numbered image. Both functions return
 * nullopt when there is no usable answer, such as for coinciding corners or a sample point outside
 * the image.
 */
#include "multiformat/geometry/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brontive::multiformat::qr_detect {
namespace {

using Quad4 = std::array<Point, 4>;

// Corners are paired by index, so source and destination must list them in the same order around
// the quad.
constexpr Quad4 kUnit = {Point{0, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}};

// Eight coefficients in row order, with the ninth fixed at 1: x' = (h0*x + h1*y + h2) / (h6*x +
// h7*y + 1), and y' likewise from h3 to h5.
void expect_homography(const std::optional<Homography>& h, const Homography& expected) {
    ASSERT_TRUE(h.has_value());
    for (int i = 0; i < 8; ++i) EXPECT_NEAR((*h)[i], expected[i], 1e-4f) << "h" << i;
}

TEST(GridHomography, IdentityAndScaledSquare) {
    const Quad4 square = {Point{3, 4}, Point{9, 4}, Point{9, 11}, Point{3, 11}};
    expect_homography(homography(square, square), {1, 0, 0, 0, 1, 0, 0, 0});
    const Quad4 dest = {Point{10, 20}, Point{30, 20}, Point{30, 40}, Point{10, 40}};
    // The unit square grows to 20 x 20 at (10, 20), so x' = 20x + 10 and y' = 20y + 20: corner (1,
    // 1) lands on (30, 40).
    expect_homography(homography(kUnit, dest), {20, 0, 10, 0, 20, 20, 0, 0});
}

TEST(GridHomography, MapsEveryCornerOfAProjectiveQuad) {
    const Quad4 src = {Point{0, 0}, Point{21, 0}, Point{21, 21}, Point{0, 21}};
    const Quad4 dst = {Point{12.5f, 8}, Point{80, 15}, Point{70, 90}, Point{5, 70}};
    auto h = homography(src, dst);
    ASSERT_TRUE(h.has_value());
    // A nonzero perspective term shows that the corner checks below also exercise the division,
    // which a purely affine mapping would not.
    EXPECT_NE((*h)[6], 0.0f);
    for (int i = 0; i < 4; ++i) {
        Point p = map_point(*h, src[i].x, src[i].y);
        EXPECT_NEAR(p.x, dst[i].x, 1e-3f);
        EXPECT_NEAR(p.y, dst[i].y, 1e-3f);
    }
}

TEST(GridHomography, SingularPointSetsGiveNothing) {
    // The second and third corners coincide, which leaves too few distinct points to fix the
    // mapping, whichever side they are on.
    const Quad4 repeated = {Point{10, 20}, Point{30, 20}, Point{30, 20}, Point{10, 40}};
    EXPECT_FALSE(homography(kUnit, repeated).has_value());
    EXPECT_FALSE(homography(repeated, kUnit).has_value());
    const Quad4 collinear = {Point{0, 0}, Point{1, 1}, Point{2, 2}, Point{3, 3}};
    EXPECT_FALSE(homography(collinear, kUnit).has_value());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Quad4 with_nan = {Point{nan, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}};
    EXPECT_FALSE(homography(with_nan, kUnit).has_value());
}

std::vector<std::uint8_t> numbered_image(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> img(w * h);
    // Because 7 is odd, values repeat only after 256 pixels. The images here are smaller, so a
    // read from the wrong pixel always shows up.
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return img;
}

TEST(GridSample, IdentityReadsPixelUnderEachModule) {
    const auto img = numbered_image(6, 5);
    const Homography id = {1, 0, 0, 0, 1, 0, 0, 0};
    // A module is sampled at its centre: (r, c) maps to (c + 0.5, r + 0.5), which floors to pixel
    // (c, r).
    auto m = sample(img, 6, 5, 5, id, 0.0f);
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->size(), 25u);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ((*m)[r * 5 + c], img[r * 6 + c]);
    // The offset moves every sample point diagonally.
    auto shifted = sample(img, 6, 5, 4, id, 0.6f);
    ASSERT_TRUE(shifted.has_value());
    // 0.5 + 0.6 = 1.1, so module (0, 0) reads pixel (1, 1). With four modules a side the last
    // point is 4.1, still inside the five rows.
    EXPECT_EQ((*shifted)[0], img[1 * 6 + 1]);
}

TEST(GridSample, ScaledGridSamplesModuleCentres) {
    // Modules of 3 × 3 pixels: module (r, c) is read at pixel (3c + 1, 3r + 1).
    const auto img = numbered_image(12, 12);
    const Homography scale = {3, 0, 0, 0, 3, 0, 0, 0};
    auto m = sample(img, 12, 12, 4, scale, 0.0f);
    ASSERT_TRUE(m.has_value());
    // Module (2, 3) has its centre at (3.5, 2.5), which scales to (10.5, 7.5) and so reads column
    // 10 of row 7.
    EXPECT_EQ((*m)[2 * 4 + 3], img[7 * 12 + 10]);
}

TEST(GridSample, OnePointOutsideRejectsTheGrid) {
    const auto img = numbered_image(4, 4);
    // X of the last column's centre is exactly 4 = width.
    const Homography edge = {1, 0, 0.5f, 0, 1, 0, 0, 0};
    EXPECT_FALSE(sample(img, 4, 4, 4, edge, 0.0f).has_value());
    // X = -0.0001 floors to -1.
    const Homography left = {1, 0, -0.5001f, 0, 1, 0, 0, 0};
    // Rounding toward zero would wrongly accept this point as column 0, so the floor matters.
    EXPECT_FALSE(sample(img, 4, 4, 4, left, 0.0f).has_value());
    const Homography id = {1, 0, 0, 0, 1, 0, 0, 0};
    // The fifth module's centre is at 4.5, beyond a width of 4; with four modules the last is at
    // 3.5 and fits.
    EXPECT_FALSE(sample(img, 4, 4, 5, id, 0.0f).has_value());
    EXPECT_TRUE(sample(img, 4, 4, 4, id, 0.0f).has_value());
}

TEST(GridSample, DegenerateInputs) {
    const auto img = numbered_image(4, 4);
    const Homography id = {1, 0, 0, 0, 1, 0, 0, 0};
    auto empty = sample(img, 4, 4, 0, id, 0.0f);
    // Zero modules is a valid request with an empty answer, distinct from the nullopt of a
    // rejected grid.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // A line at infinity through the grid (D = 0) gives no grid rather than pixel 0.
    const Homography vanishing = {1, 0, 0, 0, 1, 0, -2, 0, };
    // The first centre has x = 0.5, so the divisor is -2 * 0.5 + 1 = 0.
    EXPECT_FALSE(sample(img, 4, 4, 2, vanishing, 0.0f).has_value());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Homography bad = {nan, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_FALSE(sample(img, 4, 4, 2, bad, 0.0f).has_value());
    // An image shorter than width × height is refused.
    EXPECT_FALSE(sample(std::span(img).first(15), 4, 4, 2, id, 0.0f).has_value());
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
