/*
 * Checks the geometric steps of QR detection on small synthetic binary images whose correct
 * answers follow from how they are drawn. The tests go from a finder candidate to the module grid:
 * the texture test, the outline of the centre square and its four corners, the square around the
 * outer ring, the sampling transform, and the search for an alignment pattern. Most also feed
 * input that must give no result, such as a window leaving the image, collinear points or a blank
 * picture. Coordinates refer to pixel edges, so pixel 24 spans 24 to 25 and has its centre at
 * 24.5.
 */
#include "core/qr_frontend/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/qr_frontend/binarization.h"
#include "core/qr_frontend/recoveries.h"
#include "multiformat/qr_detect/qr_detect_support.h"

namespace brontive::qr_frontend {
namespace {

using Binary = std::vector<std::uint8_t>;
using qr_detect::Point;

// A binary image with one finder pattern (7 × 7 modules of `module` pixels) whose centre lies at
// (cx, cy), turned by `angle`; 1 = dark.
Binary finder_image(std::size_t w, std::size_t h, float cx, float cy, float module, double angle) {
    Binary img(w * h, 0);
    const double c = std::cos(angle), s = std::sin(angle);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double u = (c * dx + s * dy) / module, v = (-s * dx + c * dy) / module;
            // The larger of the two distances, in modules, is constant along a square around the
            // centre. Below 1.5 lies the dark 3 × 3 core, from 1.5 to 2.5 the light ring, and from
            // 2.5 to 3.5 the dark outer ring.
            const double ring = std::max(std::fabs(u), std::fabs(v));
            img[y * w + x] = ring < 3.5 && !(ring >= 1.5 && ring < 2.5);
        }
    }
    return img;
}

TEST(QrFrontendTexture, KeepsAFinderAndRejectsOneDirectionalStripes) {
    const std::size_t w = 80, h = 80;
    const Binary finder = finder_image(w, h, 40, 40, 4, 0);
    EXPECT_TRUE(binarization::has_two_directions(finder, w, h, 40, 40, 16));
    Binary stripes(w * h);
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % w) / 2 % 2;
    EXPECT_FALSE(binarization::has_two_directions(stripes, w, h, 40, 40, 11.9f));
    // Diagonal stripes change along rows and along columns alike, so counting changes on both axes
    // would not expose them; they still run in a single direction and must be rejected.
    Binary diagonal(w * h);
    for (std::size_t i = 0; i < diagonal.size(); ++i) diagonal[i] = ((i % w) + (i / w)) / 3 % 2;
    EXPECT_FALSE(binarization::has_two_directions(diagonal, w, h, 40, 40, 16));
    // Too small to judge, or a window that misses the image.
    EXPECT_TRUE(binarization::has_two_directions(stripes, 2, 2, 1, 1, 5));
    EXPECT_TRUE(binarization::has_two_directions(stripes, w, h, -100, 40, 16));
    // A uniform image has no edges to judge. As in the two checks above, lack of evidence keeps
    // the candidate; only a clear single direction rejects it.
    EXPECT_TRUE(binarization::has_two_directions(Binary(w * h, 1), w, h, 40, 40, 16));
}

TEST(QrFrontendOutline, CentreSquareOfAFinderAndItsQuad) {
    const std::size_t w = 60, h = 60;
    const Binary img = finder_image(w, h, 30, 30, 4, 0);
    // The 3 × 3 centre spans pixels 24 … 35.
    const auto polygon = component_geometry::outline(img, w, 30, 30, {18, 18, 43, 43}, {4, 400});
    // The core is 12 × 12 = 144 pixels, well inside the limits 4 and 400. An upper limit of 143,
    // tried below, is one pixel too few and gives no outline.
    ASSERT_TRUE(polygon);
    const auto corners = dm_detect::quad(*polygon);
    ASSERT_TRUE(corners);
    // Along the top edge first, as the image is seen.
    const Point expected[4] = {{24, 24}, {36, 24}, {36, 36}, {24, 36}};
    // The far corners are at 36, not 35, because the outline follows the outer edges of the
    // pixels.
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ((*corners)[k].x, expected[k].x) << k;
        EXPECT_FLOAT_EQ((*corners)[k].y, expected[k].y) << k;
    }
    // Too large, reaching the guard ring, or seeded on it.
    EXPECT_FALSE(component_geometry::outline(img, w, 30, 30, {18, 18, 43, 43}, {4, 143}));
    // A box starting at column 24 has the core's own first column on its border, so the component
    // may be cut off there. Starting at 30 puts the seed itself on the border.
    EXPECT_FALSE(component_geometry::outline(img, w, 30, 30, {24, 18, 43, 43}, {4, 400}));
    EXPECT_FALSE(component_geometry::outline(img, w, 30, 30, {30, 18, 43, 43}, {4, 400}));
}

// All six corners cut off a triangle of area 1, so the tie goes to the first, (0, 0). That raises
// its neighbours (2, 0) and (-1, 1) to area 2; of the three left at 1, (3, 1) comes first and is
// dropped. The order of the remaining points is kept.
TEST(QrFrontendOutline, QuadDropsTheSmallestCornersFirst) {
    const std::vector<Point> hexagon = {{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}, {-1, 1}};
    const auto q = dm_detect::quad(hexagon);
    ASSERT_TRUE(q);
    const Point expected[4] = {{2, 0}, {2, 2}, {0, 2}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ((*q)[k].x, expected[k].x);
        EXPECT_EQ((*q)[k].y, expected[k].y);
    }
    // Points on one line enclose no area, so there are no four corners to return.
    EXPECT_FALSE(dm_detect::quad(dm_detect::hull({{0, 0}, {1, 1}, {2, 2}, {3, 3}})));
}

TEST(QrFrontendRing, SquareOfTheOuterRing) {
    const std::size_t w = 100, h = 100;
    struct Case {
        double angle;
        double expected_theta;
    };
    // A square turned by a quarter looks the same, so the last case expects angle 0: the first
    // edge is chosen by how the square lies in the image, not by the direction of u.
    const Case cases[] = {{0, 0}, {std::numbers::pi / 6, std::numbers::pi / 6}, {std::numbers::pi / 2, 0}};
    for (const Case& c : cases) {
        const float s = 5;
        const Binary img = finder_image(w, h, 50, 50, s, c.angle);
        const Point u = {s * static_cast<float>(std::cos(c.angle)), s * static_cast<float>(std::sin(c.angle))};
        // u and v are the steps of one module, 5 pixels long and at right angles. The outer ring
        // is 7 modules wide, hence the expected edge of 35 pixels.
        const Point v = {-u.y, u.x};
        const auto square = qr_detect::ring::ring_square_quad(img, w, h, {50, 50}, {u, v, {50, 50}});
        ASSERT_TRUE(square) << c.angle;
        const Point a = (*square)[0], b = (*square)[1];
        EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 7 * s, 1.0) << c.angle;
        EXPECT_NEAR(std::atan2(b.y - a.y, b.x - a.x), c.expected_theta, 0.03) << c.angle;
        // Only an upright square has its first corner 3.5 modules left of and above the centre, at
        // 32.5.
        if (c.expected_theta == 0) {
            EXPECT_NEAR(a.x, 50 - 3.5 * s, 1.0);
            EXPECT_NEAR(a.y, 50 - 3.5 * s, 1.0);
        }
    }
    const Binary img = finder_image(w, h, 50, 50, 5, 0);
    EXPECT_FALSE(qr_detect::ring::ring_square_quad(img, w, h, {50, 50}, {{0, 0}, {0, 0}, {50, 50}}));
    // A window of radius ⌈25⌉ + 3 pixels around (20, 50) leaves the image.
    EXPECT_FALSE(qr_detect::ring::ring_square_quad(img, w, h, {20, 50}, {{5, 0}, {0, 5}, {20, 50}}));
    const float nan = std::nanf("");
    // A NaN compares false with any bound, and converting it to an integer is undefined, so it has
    // to be turned away before it becomes a pixel index.
    EXPECT_FALSE(qr_detect::ring::ring_square_quad(img, w, h, {50, 50}, {{5, 0}, {0, 5}, {nan, 50}}));
}

}  // namespace
}  // namespace brontive::qr_frontend

namespace brontive::qr_frontend {
namespace {

// A symbol drawn at 5 pixels per module from (40, 40): the transform fitted through the centres
// of its three finders (and the fourth corner they imply) samples exactly the encoded matrix,
// and transposing twice gives it back.
TEST(QrFrontendSampling, ThreeFinderTransformSamplesTheEncodedMatrix) {
    const auto modules = multiformat::qr_detect::testing::load_modules("../qr_frontend/v2-modules.txt");
    const std::size_t n = modules.size(), side = 40 + 5 * n + 40;
    Binary img(side * side, 0);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const std::int64_t c = (static_cast<std::int64_t>(x) - 40) / 5, r = (static_cast<std::int64_t>(y) - 40) / 5;
            // The checks on x and y are needed because integer division rounds towards zero: x =
            // 36 gives -4 / 5 = 0 and would otherwise paint column 0 into the margin.
            if (x >= 40 && y >= 40 && c < static_cast<std::int64_t>(n) && r < static_cast<std::int64_t>(n))
                img[y * side + x] = modules[r][c];
        }
    // A finder is 7 modules wide, so its centre lies 3.5 modules from the symbol's edges. With n =
    // 25, d would be 21.5, drawn at pixel 147.5.
    const float d = static_cast<float>(n) - 3.5f;
    auto px = [](float m) { return 40 + 5 * m; };
    const auto h = qr_detect::homography({Point{3.5f, 3.5f}, Point{d, 3.5f}, Point{d, d}, Point{3.5f, d}},
                                         {Point{px(3.5f), px(3.5f)}, Point{px(d), px(3.5f)},
                                          Point{px(d), px(d)}, Point{px(3.5f), px(d)}});
    ASSERT_TRUE(h);
    const auto grid = qr_detect::sample(img, side, side, n, *h, 0.0f);
    ASSERT_TRUE(grid);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c) ASSERT_EQ((*grid)[r * n + c], modules[r][c]) << r << "," << c;
    EXPECT_EQ(qr_detect::transpose_modules(qr_detect::transpose_modules(*grid, n), n), *grid);
    const Point corners[] = {{0, 0}, {static_cast<float>(n), static_cast<float>(n)}};
    const auto mapped = qr_detect::project_point(corners, *h);
    // The symbol's outer corners lie beyond the four fitted points, so this checks that the
    // transform also holds outside them.
    EXPECT_NEAR(mapped[0].x, 40, 1e-3);
    EXPECT_NEAR(mapped[1].y, 40 + 5.0 * n, 1e-3);
    // Shifted a whole symbol to the right, the last column falls off the image: no grid.
    auto shifted = *h;
    // Element 2 is the translation in x. The symbol's right edge moves to 40 + 10n, while the
    // image ends at 80 + 5n.
    shifted[2] += 5.0f * n;
    EXPECT_FALSE(qr_detect::sample(img, side, side, n, shifted, 0.0f));
}

TEST(QrFrontendAlignment, DrawnPatternIsFoundNearThePrediction) {
    const std::size_t side = 80;
    Binary img(side * side, 0);
    // Modules of 4 pixels; the pattern's centre module covers 46 … 49 in both axes.
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const int u = (static_cast<int>(x) - 38) / 4 - 2, v = (static_cast<int>(y) - 38) / 4 - 2;
            // As in the sampling test, x and y are checked first, since x = 37 would also round to
            // the first module. Distance 1 from the centre module is the light ring; 0 and 2 are
            // dark.
            if (x >= 38 && y >= 38 && std::max(std::abs(u), std::abs(v)) <= 2)
                img[y * side + x] = std::max(std::abs(u), std::abs(v)) != 1;
        }
    // The prediction is 3 and 4 pixels off the true centre (48, 48), a little over one module. The
    // last two arguments are the module steps along the two axes.
    const auto found = qr_detect::alignment_cached::search(img, side, side, {45, 44}, {4, 0}, {0, 4});
    ASSERT_FALSE(found.empty());
    EXPECT_NEAR(found[0].x, 48, 2.0);
    EXPECT_NEAR(found[0].y, 48, 2.0);
    EXPECT_LE(found.size(), 4u);
    // With nothing drawn the result is empty; the prediction is not handed back as a find.
    EXPECT_TRUE(qr_detect::alignment_cached::search(Binary(side * side, 0), side, side, {40, 40},
                                                    {4, 0}, {0, 4}).empty());
}

}  // namespace
}  // namespace brontive::qr_frontend
