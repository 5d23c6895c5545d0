/*
 * Checks the projective mapping from the unit square to a quadrilateral, from its nine
 * coefficients to the final pixel position. Most tests build the mapping with scan::transform and
 * push points through project, which repeats the homogeneous arithmetic independently of to_pixel.
 * The rest pass coefficients straight to Transform::create, to reach determinants and horizons
 * that are awkward to get from corners. Results are asserted to hold a value before they are
 * dereferenced.
 */
#include "core/sampling/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brontive {
namespace {

using sampling::Error;
using sampling::Transform;

// (X / W, Y / W) before the half-pixel shift, so corner checks compare with the quad itself.
Point project(const Transform& t, double u, double v) {
    // Unlike to_pixel, nothing here guards against W near zero, so use it only for points away
    // from the horizon.
    const double w = t[6] * u + t[7] * v + t[8];
    return {(t[0] * u + t[1] * v + t[2]) / w, (t[3] * u + t[4] * v + t[5]) / w};
}

void expect_corners(const Transform& t, const Quad& q) {
    // The order must match the quad's corners: (0,0) goes to q[0], (1,0) to q[1], (1,1) to q[2]
    // and (0,1) to q[3].
    const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        const Point p = project(t, unit[i][0], unit[i][1]);
        EXPECT_NEAR(p.x, q[i].x, 1e-12) << "corner " << i;
        EXPECT_NEAR(p.y, q[i].y, 1e-12) << "corner " << i;
    }
}

Quad quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    return Quad::from_coordinates({x0, y0, x1, y1, x2, y2, x3, y3});
}

TEST(SamplingTransform, ParallelogramHasNoPerspective) {
    const auto t = scan::transform(quad(0, 0, 4, 0, 4, 2, 0, 2));
    ASSERT_TRUE(t);
    const std::array<double, 9> expected{4, 0, 0, 0, 2, 0, 0, 0, 1};
    EXPECT_EQ(t->entries(), expected);
}

TEST(SamplingTransform, TrapezoidMapsCornersAndDiagonalCrossing) {
    const Quad q = quad(0, 0, 10, 0, 8, 5, 2, 5);
    const auto t = scan::transform(q);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)[0], 10.0);
    EXPECT_DOUBLE_EQ((*t)[1], 10.0 / 3);
    EXPECT_DOUBLE_EQ((*t)[4], 25.0 / 3);
    // The edges q[0]q[1] and q[3]q[2] are parallel, so W does not vary with u. At (0, 1), W is 5/3
    // and X is 10/3, which gives x = 2, the fourth corner.
    EXPECT_EQ((*t)[6], 0.0);
    EXPECT_DOUBLE_EQ((*t)[7], 2.0 / 3);
    EXPECT_EQ((*t)[8], 1.0);
    // The unit corners land exactly on the corners.
    const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(project(*t, unit[i][0], unit[i][1]), q[i]) << i;
    // Here W = 4/3, X = 20/3 and Y = 25/6, giving (5, 3.125). That is where the diagonals cross,
    // not the mean corner height of 2.5.
    const Point centre = project(*t, 0.5, 0.5);
    EXPECT_NEAR(centre.x, 5.0, 1e-12);
    EXPECT_NEAR(centre.y, 3.125, 1e-12);
    // The pixel rule subtracts half a pixel after the division.
    const auto pixel = t->to_pixel(0.5, 0.5);
    ASSERT_TRUE(pixel);
    EXPECT_NEAR(pixel->x, 4.5, 1e-12);
    EXPECT_NEAR(pixel->y, 2.625, 1e-12);
}

TEST(SamplingTransform, BothWindingsAndPerspectiveQuads) {
    const Quad cases[] = {
        quad(0, 0, 10, 0, 8, 5, 2, 5),
        quad(0, 0, 2, 5, 8, 5, 10, 0),  // the trapezoid in the other winding
        quad(12.5, 3, 90, 20, 80, 71, 5, 40),
        quad(100, 100, 400, 90, 380, 300, 120, 260),
        quad(0, 0, 1e-3, 0, 1e-3, 1e-3, 0, 1e-3),  // small but with turns of 1e-6
    };
    for (const Quad& q : cases) {
        const auto t = scan::transform(q);
        ASSERT_TRUE(t) << q[1].x;
        expect_corners(*t, q);
    }
}

TEST(SamplingTransform, RefusesWhatIsNotStrictlyConvex) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Quad q;
    };
    const Case cases[] = {
        {"bow tie", quad(0, 0, 10, 0, 0, 5, 10, 5)},
        {"reflex corner (dart)", quad(0, 0, 10, 0, 3, 3, 0, 10)},
        {"three collinear corners", quad(0, 0, 5, 0, 10, 0, 5, 5)},
        {"repeated corner", quad(0, 0, 10, 0, 10, 0, 0, 5)},
        {"all corners equal", quad(1, 1, 1, 1, 1, 1, 1, 1)},
        {"collinear quad", quad(0, 0, 1, 1, 2, 2, 3, 3)},
        {"turn below 1e-9", quad(0, 0, 1e-5, 0, 1e-5, 1e-5, 0, 1e-5)},
        {"NaN coordinate", quad(0, 0, 10, nan, 10, 10, 0, 10)},
        {"infinite coordinate", quad(0, 0, inf, 0, 10, 10, 0, 10)},
        {"overflowing turns", quad(0, 0, 1e200, 0, 1e200, 1e200, 0, 1e200)},
    };
    // A turn is the cross product of successive edges: the bow tie gives 50 and then -50, and
    // sides of 1e-5 give only 1e-10.
    for (const Case& c : cases) {
        const auto t = scan::transform(c.q);
        ASSERT_FALSE(t) << c.name;
        EXPECT_EQ(t.error(), Error::Geometry) << c.name;
    }
}

TEST(SamplingTransform, CreateChecksFinitenessAndDeterminant) {
    EXPECT_TRUE(Transform::create({1e-12, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_FALSE(Transform::create({1e-13, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_FALSE(Transform::create({0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(Transform::create({1, 0, 0, 0, 1, 0, 0, 0, std::nan("")}));
    // Each entry is finite, but their product is not.
    EXPECT_FALSE(Transform::create({1e300, 0, 0, 0, 1e300, 0, 0, 0, 1e300}));  // det overflows
    // The determinant is -3, so a negative sign is accepted, and the last entry is not normalised
    // to 1.
    const auto t = Transform::create({1, 2, 3, 4, 5, 6, 7, 8, 10});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->entries()[8], 10.0);  // entries are kept unchanged
}

TEST(SamplingTransform, PixelRuleRefusesTheHorizon) {
    // W = 1 - u: the line u = 1 is at infinity.
    const auto t = Transform::create({1, 0, 0, 0, 1, 0, -1, 0, 1});
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->to_pixel(1.0, 0.5));
    // W is about 1e-10 here: not zero, yet still too close to the horizon.
    EXPECT_FALSE(t->to_pixel(1.0 - 1e-10, 0.5));
    EXPECT_TRUE(t->to_pixel(0.5, 0.5));
    EXPECT_FALSE(t->to_pixel(std::nan(""), 0.5));
}

}  // namespace
}  // namespace brontive
