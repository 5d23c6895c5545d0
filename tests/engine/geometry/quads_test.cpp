#include "engine/geometry/quads.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace brontive::geometry {
namespace {

Quad box(double x0, double y0, double x1, double y1) {
    return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}
Quad q4(Point a, Point b, Point c, Point d) { return Quad{{a, b, c, d}}; }
Quad reversed(const Quad& q) { return Quad{{q[0], q[3], q[2], q[1]}}; }

Quad rotated(const Quad& q, double degrees) {
    const double a = degrees * std::acos(-1.0) / 180;
    double cx = 0, cy = 0;
    for (const Point& p : q.corners) {
        cx += p.x / 4;
        cy += p.y / 4;
    }
    Quad out;
    for (int i = 0; i < 4; ++i) {
        const double dx = q[i].x - cx, dy = q[i].y - cy;
        out[i] = Point{cx + dx * std::cos(a) - dy * std::sin(a), cy + dx * std::sin(a) + dy * std::cos(a)};
    }
    return out;
}

struct OverlapCase {
    const char* name;
    Quad first, second;
    double smaller, share_first;
};

TEST(GeometryOverlapQuads, AreaSharesOfKnownShapes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const OverlapCase cases[] = {
        {"identical", box(0, 0, 10, 10), box(0, 0, 10, 10), 1, 1},
        {"first inside second", box(2, 2, 4, 4), box(0, 0, 10, 10), 1, 1},
        {"small second inside", box(0, 0, 10, 10), box(2, 2, 4, 4), 1, 0.04},
        {"half", box(0, 0, 10, 10), box(5, 0, 15, 10), 0.5, 0.5},
        {"half, first reversed", reversed(box(0, 0, 10, 10)), box(5, 0, 15, 10), 0.5, 0.5},
        {"half, second reversed", box(0, 0, 10, 10), reversed(box(5, 0, 15, 10)), 0.5, 0.5},
        {"shared edge", box(0, 0, 10, 10), box(10, 0, 20, 10), 0, 0},
        {"apart", box(0, 0, 10, 10), box(30, 30, 40, 40), 0, 0},
        {"collinear corners", q4({0, 0}, {5, 5}, {10, 10}, {3, 3}), box(0, 0, 10, 10), 0, 0},
        {"tiny second", box(0, 0, 10, 10), box(1, 1, 1.0001, 1.001), 0, 0},
        {"self-crossing second", box(0, 0, 10, 10), q4({0, 0}, {10, 10}, {10, 0}, {0, 10}), 0, 0},
        {"non-convex second", box(0, 0, 10, 10), q4({0, 0}, {10, 0}, {2, 2}, {0, 10}), 0.25, 0.05},
        {"NaN in second", box(0, 0, 10, 10), q4({0, 0}, {nan, 0}, {10, 10}, {0, 10}), 0, 0},
        // A broken outline overlaps nothing: it must not read as covering the other quad.
        {"NaN in first", q4({0, 0}, {nan, 0}, {10, 10}, {0, 10}), box(0, 0, 10, 10), 0, 0},
        {"infinity in first", q4({0, 0}, {10, 0}, {10, INFINITY}, {0, 10}), box(0, 0, 10, 10), 0, 0},
    };
    for (const OverlapCase& c : cases) {
        const auto [smaller, first] = overlap_quads(c.first, c.second);
        EXPECT_NEAR(smaller, c.smaller, 1e-12) << c.name;
        EXPECT_NEAR(first, c.share_first, 1e-12) << c.name;
    }
}

struct StripCase {
    const char* name;
    Quad first, second;
    bool adjacent;
};

TEST(GeometryAdjacentStrips, SideBySideStripsOfOneAxis) {
    const Quad lower = box(0, 20, 100, 30);
    const StripCase cases[] = {
        {"itself", lower, lower, true},
        {"gap 4.99", box(0, 5.01, 100, 15.01), lower, true},
        {"gap 5", box(0, 5, 100, 15), lower, false},
        {"overlapping across", box(0, 15, 100, 25), lower, true},
        {"shifted 40 along", box(40, 10, 140, 20), lower, true},
        {"shifted 60 along", box(60, 10, 160, 20), lower, false},
        {"rotated 4 degrees", rotated(box(0, 9.5, 100, 19.5), 4), lower, true},
        {"rotated 6 degrees", rotated(box(0, 9.5, 100, 19.5), 6), lower, false},
        {"other winding", reversed(box(0, 9.5, 100, 19.5)), lower, true},
        {"long edge reversed", q4({100, 19.5}, {0, 19.5}, {0, 9.5}, {100, 9.5}), lower, true},
        {"short over long", box(0, 9.5, 30, 19.5), lower, true},
        {"long under short", lower, box(0, 9.5, 30, 19.5), true},
        // Equal sides: the later, vertical edge is the long one, so the squares lie end to end.
        {"stacked squares", box(0, 0, 10, 10), box(0, 10.2, 10, 20.2), false},
        {"degenerate", Quad{}, lower, false},
    };
    for (const StripCase& c : cases) EXPECT_EQ(adjacent_strips(c.first, c.second), c.adjacent) << c.name;
}

// One place: outlines that share area, or strips side by side in either order (a short strip
// beside a long one is adjacent only when measured along the long one's axis).
TEST(GeometrySamePlace, OverlapOrStripsEitherWayRound) {
    const Quad lower = box(0, 20, 100, 30);
    const StripCase cases[] = {
        {"overlapping", box(50, 25, 150, 35), lower, true},
        {"strip above", box(0, 9.5, 100, 19.5), lower, true},
        {"short strip above, either order", box(0, 9.5, 30, 19.5), lower, true},
        {"apart across", box(0, 0, 100, 10), lower, false},
        {"apart along", box(200, 20, 300, 30), lower, false},
        {"degenerate", Quad{}, lower, false},
    };
    for (const StripCase& c : cases) {
        EXPECT_EQ(same_place(c.first, c.second), c.adjacent) << c.name;
        EXPECT_EQ(same_place(c.second, c.first), c.adjacent) << c.name << ", swapped";
    }
}

TEST(GeometryQuadOf, CornersInOrder) {
    const types::Polygon polygon{{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
    EXPECT_EQ(quad_of(polygon), q4({1, 2}, {3, 4}, {5, 6}, {7, 8}));
}

// Reads of one symbol on its top rows and lower down: one stretch of bars, however little area
// the two outlines share; a print beside it along the axis, or beyond a gap across it, is not.
TEST(GeometrySameStretch, OutlinesOfOneSymbolAtOtherHeights) {
    const Quad top = box(0, 0, 100, 20);
    const StripCase cases[] = {
        {"itself", top, top, true},
        {"lower rows sharing a quarter", box(1, 15, 101, 55), top, true},
        {"lower rows touching", box(0, 20, 100, 60), top, true},
        {"gap 4.99 across", box(0, 24.99, 100, 60), top, true},
        {"gap 5 across", box(0, 25, 100, 60), top, false},
        {"ends 10 along", box(10, 10, 110, 30), top, true},
        {"ends 11 along", box(11, 10, 111, 30), top, false},
        {"shorter by a fifth", box(0, 10, 80, 30), top, false},
        {"tilted 4 degrees", rotated(box(0, 10, 100, 30), 4), top, true},
        {"tilted 6 degrees", rotated(box(0, 10, 100, 30), 6), top, false},
        // The axis is the p0 -> p1 edge, not the longer one: a tall outline still has its length.
        {"taller than long", box(0, 0, 30, 80), box(0, 60, 30, 100), true},
        {"across the axis", q4({0, 0}, {0, 20}, {100, 20}, {100, 0}), top, false},
        {"NaN corner", q4({0, 0}, {100, NAN}, {100, 20}, {0, 20}), top, false},
        {"degenerate", Quad{}, top, false},
    };
    for (const StripCase& c : cases) EXPECT_EQ(same_stretch(c.first, c.second), c.adjacent) << c.name;
}

// Both tests take one rule for the direction of two outlines: parallel within 5 degrees, whichever
// way either edge runs.
TEST(GeometryParallelRule, BothTestsTurnAtFiveDegrees) {
    struct Turn {
        double degrees;
        bool parallel;
    };
    const Turn turns[] = {{4.9, true}, {-4.9, true}, {5.1, false}, {-5.1, false}, {184.9, true}, {174.9, false}};
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.degrees);
        EXPECT_EQ(adjacent_strips(rotated(box(0, 9.5, 100, 19.5), t.degrees), box(0, 20, 100, 30)), t.parallel);
        EXPECT_EQ(same_stretch(rotated(box(0, 10, 100, 30), t.degrees), box(0, 0, 100, 20)), t.parallel);
    }
}

}  // namespace
}  // namespace brontive::geometry
