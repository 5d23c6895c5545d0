/*
 * Tests the convex hull of small point sets and the overlap score of two footprints, each
 * footprint being a list of points. The hull cases fix which inputs are refused and the exact
 * order of the points returned, since results are compared element by element. The overlap cases
 * then fix the score from 0 to 1 for area against area, segment against area and segment against
 * segment. Bad footprints must surface from overlap as the hull's own Geometry error, while
 * line_line, called directly, throws when given too few points.
 */
#include "core/sampling/overlap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/error.h"

namespace brontive::association {
namespace {

using sampling::Error;
using Points = std::vector<Point>;

// Corners run from (x0, y0) along x first and then along y, the same rotation and starting corner
// that the hull tests expect back.
Points square(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

TEST(SamplingHull, RefusesBadPointSets) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A hull needs at least two distinct points, at most 64 points, and finite coordinates no
    // larger than 1e9 in magnitude.
    const Points cases[] = {
        {{1, 1}},
        Points(65, Point{0, 0}),
        {{3, 4}, {3, 4}},
        {{0, 0}, {1.0000001e9, 0}},
        {{0, 0}, {0, -1.0000001e9}},
        {{0, 0}, {nan, 1}},
        {{0, 0}, {1, std::numeric_limits<double>::infinity()}},
    };
    for (const Points& p : cases) {
        const auto h = hull(p);
        ASSERT_FALSE(h) << p.size();
        EXPECT_EQ(h.error(), Error::Geometry);
    }
    // Both limits are inclusive: a coordinate of exactly 1e9 and a set of exactly 64 points still
    // pass.
    EXPECT_TRUE(hull(Points{{0, 0}, {1e9, -1e9}}));
    Points many;
    for (int i = 0; i < 64; ++i) many.push_back({std::cos(i * 0.1), std::sin(i * 0.1)});
    EXPECT_TRUE(hull(many));
}

TEST(SamplingHull, OrderAndReduction) {
    struct Case {
        Points in;
        Points out;
    };
    const Case cases[] = {
        {{{5, 5}, {0, 0}, {10, 10}}, {{0, 0}, {10, 10}}},
        {{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        // Screen-clockwise input comes back in the same rotation, from the leftmost-lowest point.
        {{{2, 2}, {0, 2}, {0, 0}, {2, 0}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        {{{0, 2}, {2, 2}, {2, 0}, {0, 0}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        // A point on an edge and a repeated point are dropped.
        {{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {2, 2}, {0, 2}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        // A dart (non-convex quad) becomes its triangle.
        {{{0, 0}, {10, 0}, {3, 3}, {0, 10}}, {{0, 0}, {10, 0}, {0, 10}}},
        // Sorting is by total order, so -0 comes before +0.
        {{{0, 0}, {-0.0, 5}}, {{-0.0, 5}, {0, 0}}},
    };
    for (const Case& c : cases) {
        const auto h = hull(c.in);
        ASSERT_TRUE(h);
        EXPECT_EQ(*h, c.out);
    }
}

TEST(SamplingOverlap, TableOfFootprints) {
    struct Case {
        const char* name;
        Points a;
        Points b;
        double expected;
    };
    // The expected score is the shared measure over the smaller one. The quarter case shares 1 of
    // area 4, and segments [0, 10] and [5, 20] share 5 of the shorter length 10. A segment against
    // a square scores the part of its length inside, so x from -1 to 3 across [0, 2] gives 2 / 4.
    // Parallel segments still count at 2 px apart but not at 3.
    const Case cases[] = {
        {"itself", square(0, 0, 2), square(0, 0, 2), 1.0},
        {"disjoint", square(0, 0, 2), square(5, 5, 2), 0.0},
        {"touching edge", square(0, 0, 2), square(2, 0, 2), 0.0},
        {"small inside large", square(0, 0, 10), square(3, 3, 2), 1.0},
        {"large around small", square(3, 3, 2), square(0, 0, 10), 1.0},
        {"half-shifted squares", square(0, 0, 2), {{1, 0}, {3, 0}, {3, 2}, {1, 2}}, 0.5},
        {"quarter overlap", square(0, 0, 2), square(1, 1, 2), 0.25},
        {"other winding", square(0, 0, 2), {{1, 2}, {3, 2}, {3, 0}, {1, 0}}, 0.5},
        // A bow-tie footprint is measured by its hull, the full square.
        {"bow tie", square(0, 0, 2), {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 1.0},
        // The dart's hull is the triangle (0,0), (4,0), (0,4) of area 8; the square [0,2]^2 lies
        // inside it.
        {"dart", square(0, 0, 2), {{0, 0}, {4, 0}, {1, 1}, {0, 4}}, 1.0},
        {"collinear segments", {{0, 0}, {10, 0}}, {{5, 0}, {20, 0}}, 0.5},
        {"reversed segment", {{10, 0}, {0, 0}}, {{20, 0}, {5, 0}}, 0.5},
        {"parallel 3 px apart", {{0, 0}, {10, 0}}, {{0, 3}, {10, 3}}, 0.0},
        {"parallel 2 px apart", {{0, 0}, {10, 0}}, {{0, 2}, {10, 2}}, 1.0},
        {"crossing at 20 degrees", {{0, 0}, {10, 0}}, {{0, 0}, {10 * std::cos(0.349), 10 * std::sin(0.349)}}, 0.0},
        {"disjoint collinear", {{0, 0}, {4, 0}}, {{6, 0}, {9, 0}}, 0.0},
        {"segment half inside", square(0, 0, 2), {{1, 1}, {3, 1}}, 0.5},
        {"segment half inside, swapped", {{1, 1}, {3, 1}}, square(0, 0, 2), 0.5},
        {"segment on an edge", square(0, 0, 2), {{0, 0}, {2, 0}}, 1.0},
        {"segment along an outside line", square(0, 0, 2), {{0, -1}, {2, -1}}, 0.0},
        {"segment outside", square(0, 0, 2), {{5, 5}, {6, 7}}, 0.0},
        {"segment through", square(0, 0, 2), {{-1, 1}, {3, 1}}, 0.5},
        {"degenerate quad is a segment", {{0, 0}, {10, 0}, {10, 0}, {0, 0}}, {{5, 0}, {20, 0}}, 0.5},
    };
    for (const Case& c : cases) {
        const auto v = overlap(c.a, c.b);
        // The assertion stops the test before a failed result is dereferenced below.
        ASSERT_TRUE(v) << c.name;
        EXPECT_NEAR(*v, c.expected, 1e-12) << c.name;
    }
}

// The shared strip is 1 by 2 and each square has area 4, so the score must be 0.5 with no
// rounding, which the table's tolerance would let through.
TEST(SamplingOverlap, HalfShiftedSquaresAreExactlyOneHalf) {
    const auto v = overlap(square(0, 0, 2), Points{{1, 0}, {3, 0}, {3, 2}, {1, 2}});
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 0.5);
}

// Either argument can cause the failure: first b is a single point, then a is one point repeated.
TEST(SamplingOverlap, FailuresAreGeometry) {
    const auto bad = overlap(square(0, 0, 2), Points{{1, 1}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::Geometry);
    EXPECT_FALSE(overlap(Points{{1, 1}, {1, 1}}, square(0, 0, 2)));
}

TEST(SamplingOverlap, LineLineNeedsTwoPoints) {
    const Points one{{0, 0}};
    const Points two{{0, 0}, {1, 0}};
    EXPECT_THROW((void)line_line(one, two), InternalError);
    // A segment of zero length scores 0 instead of dividing by its length.
    EXPECT_EQ(line_line(two, Points{{0, 0}, {0, 0}}), 0.0);
    // Every point of b counts for the distance test, not only the first two.
    EXPECT_EQ(line_line(Points{{0, 0}, {10, 0}}, Points{{0, 0}, {10, 0}, {5, 3}}), 0.0);
}

}  // namespace
}  // namespace brontive::association
