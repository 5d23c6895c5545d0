/*
 * Checks the convex hull and the two ways of reducing a hull to four corners: quad, which drops
 * vertices, and enclosing_quad, which intersects edge lines. Small hand-made shapes pin down
 * order, duplicates, absent results and the truncation flag. Generated hulls then go through slow
 * reference versions written inside the tests, which recompute everything from scratch. Those
 * comparisons are exact to the last bit, so a reference has to do its float arithmetic in the same
 * way as the code it checks.
 */
#include "multiformat/geometry/hull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

namespace brontive::multiformat::dm_detect {
namespace {

using Points = std::vector<Point>;

// The size check comes first because the loop indexes both vectors. A failed ASSERT leaves only
// this helper and the calling test goes on, so a caller that indexes the result afterwards needs
// its own guard. The float comparison allows a few units of rounding and treats -0 and +0 as
// equal.
void expect_points(const Points& got, const Points& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << "point " << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << "point " << i;
    }
}

TEST(DmHull, SquareWithCentreKeepsCornersInChainOrder) {
    const Points got = hull({{1, 1}, {2, 2}, {0, 2}, {0, 0}, {2, 0}});
    // From the smallest point along the smaller-y chain, then back along the larger-y chain.
    expect_points(got, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
}

TEST(DmHull, SmallSetsComeBackSortedAndDeduplicated) {
    // Three points come back sorted by x and then y, not in chain order: the chain from (1, 2)
    // would visit (3, 1) before (1, 5).
    expect_points(hull({{3, 1}, {1, 5}, {1, 2}}), {{1, 2}, {1, 5}, {3, 1}});
    expect_points(hull({{4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}}), {{4, 4}});
    expect_points(hull({}), {});
}

TEST(DmHull, CollinearAndDuplicatePointsAreDropped) {
    // Four distinct points on one line reduce to the two ends, so a hull can have fewer than three
    // points even for larger input.
    expect_points(hull({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 0}}), {{0, 0}, {3, 0}});
    const Points got = hull({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}, {0, 1}, {2, 2}});
    expect_points(got, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
}

TEST(DmHull, OrderOfThePointsDoesNotMatter) {
    // A rounded rectangle's outline in the orders callers build it: by x then y (already the
    // hull's own order), row by row, and backwards; with a repeat and -0 beside +0.
    const Points by_x = {{-0.0f, 1}, {0, 1}, {0, 2}, {1, 0}, {1, 3}, {2, 0}, {2, 0}, {2, 3},
                         {3, 0}, {3, 3}, {4, 1}, {4, 2}};
    const Points by_row = {{1, 0}, {2, 0}, {3, 0}, {-0.0f, 1}, {4, 1}, {0, 2}, {4, 2}, {1, 3},
                           {2, 3}, {2, 0}, {3, 3}, {0, 1}};
    const Points backwards(by_x.rbegin(), by_x.rend());
    // Of the twelve inputs, (0, 1) and (2, 0) occur twice, and (2, 0) and (2, 3) lie inside
    // straight sides, which leaves these eight.
    const Points want = {{-0.0f, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {1, 3}, {0, 2}};
    for (const Points& points : {by_x, by_row, backwards}) {
        const Points got = hull(points);
        expect_points(got, want);
        ASSERT_FALSE(got.empty());
        // The sign bit needs its own look, since the comparison above cannot tell -0 from +0.
        EXPECT_TRUE(std::signbit(got[0].x)) << "-0 sorts before +0 and stays";
    }
}

TEST(DmHull, NonFinitePointsAreLeftOut) {
    // One non-finite coordinate removes the whole point, even when the other is an ordinary
    // number.
    expect_points(hull({{NAN, 0}, {0, 0}, {1, 0}, {1, 1}, {INFINITY, 2}, {0, 1}, {3, -INFINITY}}),
                  {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
}

TEST(DmQuad, FewerThanFourIsAbsentFourIsUnchanged) {
    EXPECT_FALSE(quad(Points{{0, 0}, {1, 0}, {1, 1}}).has_value());
    // (5, 5) would be neither first after sorting nor part of a convex outline in this order, so
    // its staying in front shows that four points pass straight through.
    const auto q = quad(Points{{5, 5}, {1, 0}, {1, 1}, {0, 1}});
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)[0].x, 5.0f);
    EXPECT_EQ((*q)[3].y, 1.0f);
}

TEST(DmQuad, RegularHexagonLosesTwoVertices) {
    Points hex;
    for (int i = 0; i < 6; ++i) {
        const double a = i * std::numbers::pi / 3.0;
        hex.push_back({static_cast<float>(10 * std::cos(a)), static_cast<float>(10 * std::sin(a))});
    }
    const auto q = quad(hex);
    ASSERT_TRUE(q);
    // All six vertices span equal triangles, so rounding decides which two leave; the four that
    // remain are original vertices in their original order.
    std::vector<int> kept;
    for (const Point& p : *q) {
        for (int i = 0; i < 6; ++i) {
            // Neighbouring vertices are 10 apart, so this tolerance can match a corner to one
            // vertex at most. Four matches with strictly rising indices therefore mean four
            // different original vertices.
            if (std::fabs(p.x - hex[i].x) < 1e-4f && std::fabs(p.y - hex[i].y) < 1e-4f) kept.push_back(i);
        }
    }
    ASSERT_EQ(kept.size(), 4u);
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_LT(kept[i - 1], kept[i]);
}

TEST(DmQuad, RoundedSquareGivesItsFourCorners) {
    // A square whose corners are cut by tiny chamfers: the chamfer vertices span the smallest
    // triangles and leave first, one of each chamfer pair survives near each corner.
    const Points poly{{0.1f, 0}, {9.9f, 0}, {10, 0.1f}, {10, 9.9f}, {9.9f, 10},
                      {0.1f, 10}, {0, 9.9f}, {0, 0.1f}};
    // At first (9.9, 0) has spread 9.8 · 0.1 - 0 · 9.9 = 0.98. Once it is gone, its partner (10,
    // 0.1) lies between (0.1, 0) and (10, 9.9) and its spread jumps to about 97, so the second
    // vertex of a pair outlasts the other chamfers.
    const auto q = quad(poly);
    ASSERT_TRUE(q);
    // Whichever vertex of each chamfer pair survives, there is one near every square corner.
    const Point want[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (const Point& w : want) {
        int near = 0;
        // Each comparison adds 0 or 1. Both vertices of a pair are 0.1 from their corner, within
        // the radius, so a count of 2 would mean that neither had left.
        for (const Point& p : *q) near += std::hypot(p.x - w.x, p.y - w.y) < 0.2f;
        EXPECT_EQ(near, 1) << w.x << "," << w.y;
    }
}

// Convex hulls from 4 to about 20 vertices, so that removals and chosen edges fall at every
// position, the first and the last included: of jittered points on circles, and of rotated
// rectangles with cut corners whose sides wobble by about the violation tolerance.
std::vector<Points> jittered_hulls() {
    // The fixed seed repeats the same hulls on each run with a given standard library. Adding,
    // removing or reordering draws changes the shapes that follow.
    std::mt19937 random(67);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    std::uniform_real_distribution<float> wobble(-0.15f, 0.15f);
    std::vector<Points> hulls;
    for (int round = 0; round < 120; ++round) {
        const int n = 4 + round % 17;
        Points points;
        if (round % 2 == 0) {
            for (int i = 0; i < n; ++i) {
                // The angle moves by at most 0.3 of a step, so neighbours stay at least 0.4 of a
                // step apart and keep their order around the ellipse.
                const double a = 2 * std::numbers::pi * (i + jitter(random)) / n;
                points.push_back({static_cast<float>(40 + 25 * std::cos(a)) + jitter(random),
                                  static_cast<float>(30 + 15 * std::sin(a)) + jitter(random)});
            }
        } else {
            const double turn = 0.05 * round, c = std::cos(turn), s = std::sin(turn);
            const float cut = 1.0f + jitter(random);
            for (int side = 0; side < 4; ++side) {
                for (int i = 0; i < n / 4 + 2; ++i) {
                    // Runs from cut to 20 - cut with both ends included: for cut 1 and n 8 the
                    // values are 1, 7, 13 and 19. The casts matter, because integer division would
                    // give 0 for every i but the last.
                    const float along = cut + (20.0f - 2 * cut) * static_cast<float>(i) / static_cast<float>(n / 4 + 1);
                    const float u = side == 0 ? along : side == 1 ? 20.0f + wobble(random) : side == 2 ? 20.0f - along : wobble(random);
                    const float v = side == 0 ? wobble(random) : side == 1 ? along : side == 2 ? 12.0f + wobble(random) : 12.0f - along * 0.6f;
                    points.push_back({static_cast<float>(50 + c * u - s * v), static_cast<float>(40 + s * u + c * v)});
                }
            }
        }
        // Points pushed inward by the noise drop out here, so a hull may have fewer vertices than
        // were generated. The tests read its size instead of relying on n.
        hulls.push_back(hull(points));
    }
    return hulls;
}

// Compares with plain equality, not a tolerance, so a different choice among near-equal candidates
// shows up. The first check also protects the dereference of got.
void expect_same(const std::optional<Quadrilateral>& got, const std::optional<Quadrilateral>& want) {
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) return;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*got)[i].x, (*want)[i].x) << "corner " << i;
        EXPECT_EQ((*got)[i].y, (*want)[i].y) << "corner " << i;
    }
}

// Twice the signed area of the triangle spanned by u and v, positive for a counter-clockwise turn
// with y pointing up.
float cross(Point u, Point v) { return u.x * v.y - u.y * v.x; }

TEST(DmQuad, EveryRoundDropsTheVertexOfSmallestSpread) {
    for (const Points& h : jittered_hulls()) {
        // Every spread taken afresh in every round.
        Points p = h;
        while (p.size() > 4) {
            const std::size_t n = p.size();
            std::size_t weakest = 0;
            float smallest = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0,
                // whose predecessor is the last vertex.
                const Point prev = p[(i + n - 1) % n], next = p[(i + 1) % n];
                const float spread = std::fabs(cross({p[i].x - prev.x, p[i].y - prev.y}, {next.x - prev.x, next.y - prev.y}));
                // The strict comparison leaves the lowest index in place on a tie. The test for i
                // == 0 makes the initial value of smallest irrelevant.
                if (i == 0 || spread < smallest) {
                    smallest = spread;
                    weakest = i;
                }
            }
            p.erase(p.begin() + static_cast<std::ptrdiff_t>(weakest));
        }
        expect_same(quad(h), Quadrilateral{p[0], p[1], p[2], p[3]});
    }
}

TEST(DmEnclosingQuad, SmallestOfAllFourLineChoicesThatHoldTheirCorners) {
    for (const Points& h : jittered_hulls()) {
        const std::size_t n = h.size();
        // The 12 longest edges (the earlier one of equal lengths), in hull order.
        std::vector<std::size_t> edges(n);
        std::iota(edges.begin(), edges.end(), std::size_t{0});
        const auto length = [&](std::size_t i) {
            return std::hypot(h[(i + 1) % n].x - h[i].x, h[(i + 1) % n].y - h[i].y);
        };
        // Longest first; the stable sort keeps equal lengths in index order, so the cut to 12
        // below has one defined outcome.
        std::stable_sort(edges.begin(), edges.end(), [&](std::size_t i, std::size_t j) { return length(j) < length(i); });
        edges.resize(std::min<std::size_t>(n, 12));
        // Back in hull order, i < j < k < l walks once around the hull and consecutive lines meet
        // at consecutive corners. With 12 lines that makes 495 choices.
        std::sort(edges.begin(), edges.end());
        const std::vector<EdgeLine> lines = edge_lines(h, edges, 0.0f);
        const std::size_t m = lines.size();
        std::optional<Quadrilateral> want;
        float want_area = 0.0f;
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = i + 1; j < m; ++j)
                for (std::size_t k = j + 1; k < m; ++k)
                    for (std::size_t l = k + 1; l < m; ++l) {
                        const std::size_t own[4] = {i, j, k, l};
                        Quadrilateral q;
                        bool holds = true;
                        for (std::size_t c = 0; c < 4 && holds; ++c) {
                            const EdgeLine& u = lines[own[c]];
                            const EdgeLine& v = lines[own[(c + 1) % 4]];
                            const float det = u.a * v.b - v.a * u.b;
                            // Nearly parallel lines have no usable corner. The division below
                            // still runs, but its result is never read, since holds is already
                            // false and the choice is skipped.
                            holds = std::fabs(det) >= 1e-5f;
                            q[c] = {(v.b * u.c - u.b * v.c) / det, (u.a * v.c - v.a * u.c) / det};
                        }
                        // Each corner must lie on the inner side, a·x + b·y >= c, of all four
                        // chosen lines. The slack of 0.02 absorbs rounding, which matters for the
                        // two lines the corner was computed from.
                        for (std::size_t c = 0; c < 4 && holds; ++c)
                            for (const std::size_t s : own)
                                holds = holds && !(lines[s].a * q[c].x + lines[s].b * q[c].y < lines[s].c - 0.02f);
                        if (!holds) continue;
                        float sum = 0.0f;
                        // Shoelace sum, twice the signed area: the 8 by 4 rectangle in the next
                        // test gives 32 + 32 + 0 + 0 = 64, hence area 32.
                        for (std::size_t c = 0; c < 4; ++c) sum += cross(q[c], q[(c + 1) % 4]);
                        const float area = 0.5f * sum;
                        // A non-positive area means the corners run the wrong way round or cross
                        // over. Among equal areas the first choice in loop order stays.
                        if (area > 0.0f && (!want || area < want_area)) {
                            want = q;
                            want_area = area;
                        }
                    }
        bool truncated = false;
        expect_same(enclosing_quad(h, truncated, 0.0f), want);
        EXPECT_EQ(truncated, n > 12);
    }
}

TEST(DmEnclosingQuad, RectangleStartsAtHullsSecondPoint) {
    const Points rect = hull({{0, 0}, {8, 0}, {8, 4}, {0, 4}});
    bool truncated = false;
    const auto q = enclosing_quad(rect, truncated, 0.0f);
    ASSERT_TRUE(q);
    EXPECT_FALSE(truncated);
    // Corner 0 is where the first edge's line meets the second's, which is the hull's second
    // point, (8, 0).
    expect_points(Points(q->begin(), q->end()), {{8, 0}, {8, 4}, {0, 4}, {0, 0}});
}

TEST(DmEnclosingQuad, ChamferedSquareRecoversTheSquare) {
    const Points poly{{1, 0}, {9, 0}, {10, 1}, {10, 9}, {9, 10}, {1, 10}, {0, 9}, {0, 1}};
    bool truncated = false;
    // The lines of the four long sides enclose area 100, while the four chamfer lines alone would
    // give a tilted square of 162. The result's corners are not input points.
    const auto q = enclosing_quad(poly, truncated, 0.0f);
    ASSERT_TRUE(q);
    expect_points(Points(q->begin(), q->end()), {{10, 0}, {10, 10}, {0, 10}, {0, 0}});
}

TEST(DmEnclosingQuad, ThirteenEdgesSetTruncatedAndStillFit) {
    Points poly;
    for (int i = 0; i < 13; ++i) {
        const double a = 2 * std::numbers::pi * i / 13.0;
        // The edges of this polygon pass 20 · cos(π/13), about 19.4, from the centre, which is why
        // 19 serves as the lower bound for the corners below.
        poly.push_back({static_cast<float>(50 + 20 * std::cos(a)),
                        static_cast<float>(50 + 20 * std::sin(a))});
    }
    bool truncated = false;
    const auto q = enclosing_quad(hull(poly), truncated, 0.0f);
    EXPECT_TRUE(truncated);
    ASSERT_TRUE(q);
    // Every corner lies outside the circle's inscribed polygon.
    for (const Point& p : *q) EXPECT_GT(std::hypot(p.x - 50, p.y - 50), 19.0f);
    // The flag is only ever set.
    truncated = true;
    (void)enclosing_quad(Points{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, truncated, 0.0f);
    // Four edges need no truncation, yet the flag stays true. A caller can gather it over several
    // calls, but must clear it first to learn about a single one.
    EXPECT_TRUE(truncated);
}

TEST(DmEnclosingQuad, TooFewPointsOrNoEnclosureIsAbsent) {
    bool truncated = false;
    EXPECT_FALSE(enclosing_quad(Points{{0, 0}, {1, 0}, {0, 1}}, truncated, 0.0f));
    // A triangle with an extra vertex on one edge has only three distinct edge lines.
    EXPECT_FALSE(enclosing_quad(Points{{0, 0}, {5, 0}, {10, 0}, {0, 10}}, truncated, 0.0f));
}

}  // namespace
}  // namespace brontive::multiformat::dm_detect
