/*
 * Checks the geometry that decides whether a region is already covered by a read. contains_point
 * is tried on single points against convex, non-convex and degenerate quads, and uncovered_mask on
 * lists of envelopes, where bit i of the mask stands for envelope i and is cleared once a single
 * quad holds that envelope.
 */
#include "engine/reads/containment.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace brontive::formats {
namespace {

Quad quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    return Quad{{Point{x0, y0}, Point{x1, y1}, Point{x2, y2}, Point{x3, y3}}};
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(FormatsContainsPoint, PointsOnAndAroundQuads) {
    // The same unit square in both windings: for a point 1e-7 past the right edge the cross
    // product is -1e-7 in one and +1e-7 in the other, so the tolerance has to work for either
    // sign.
    const Quad ccw = quad(0, 0, 1, 0, 1, 1, 0, 1);
    const Quad cw = quad(0, 0, 0, 1, 1, 1, 1, 0);
    // The notch is at (1, 1). For (1.5, 1) all four edge cross products are 0.5, so the point
    // counts as inside. For (0.2, 0.15) they are 0.1, 3.5, -1.65 and 0.05; the mixed signs reject
    // it although it lies within the outline.
    const Quad arrow = quad(0, 0, 2, 1, 0, 2, 1, 1);
    struct Case {
        Quad quad;
        Point point;
        bool inside;
        const char* what;
    };
    const Case cases[] = {
        {ccw, {0.5, 0.5}, true, "centre"},
        {ccw, {0, 0}, true, "corner"},
        {ccw, {1, 0.5}, true, "edge"},
        {ccw, {1 + 1e-7, 0.5}, true, "within the unnormalised tolerance"},
        {ccw, {1.01, 0.5}, false, "just outside"},
        {cw, {0.5, 0.5}, true, "clockwise centre"},
        {cw, {1 + 1e-7, 0.5}, true, "clockwise tolerance"},
        {cw, {1.01, 0.5}, false, "clockwise outside"},
        {ccw, {kNaN, 0.5}, false, "NaN point"},
        {arrow, {1.5, 1}, true, "non-convex: inside every edge line"},
        {arrow, {0.2, 0.15}, false, "non-convex: the wing the edge tests disagree on"},
        {quad(0, 0, 1, 1, 2, 2, 3, 3), {1, 1}, false, "collinear corners"},
        {quad(2, 2, 2, 2, 2, 2, 2, 2), {2, 2}, false, "a point"},
        {quad(0, 0, 1, 0, 1, kNaN, 0, 1), {0.5, 0.5}, false, "NaN corner"},
        {quad(0, 0, kInf, 0, 1, 1, 0, 1), {0.5, 0.5}, false, "infinite corner"},
    };
    for (const Case& c : cases) EXPECT_EQ(contains_point(c.point.x, c.point.y, c.quad.coordinates()), c.inside) << c.what;
}

TEST(FormatsUncoveredMask, ClearsOnlyEnvelopesWhollyInsideOneQuad) {
    const std::vector<Envelope> envelopes = {
        {quad(100, 100, 120, 100, 120, 110, 100, 110), 1.0},  // far away
        {quad(2, 2, 8, 2, 8, 8, 2, 8), 0.5},                  // wholly inside the read
        {quad(5, 5, 15, 5, 15, 8, 5, 8), 0.5},                // half inside
    };
    const std::vector<Quad> reads = {quad(0, 0, 10, 0, 10, 10, 0, 10)};
    // Only envelope 1 has all its corners in the read, so bit 1 goes; envelope 2 reaches x = 15,
    // past the read's edge at 10, and keeps its bit.
    EXPECT_EQ(uncovered_mask(envelopes, reads, 0b111), 0b101u);
    // Bits above the envelopes pass, as do all bits without quads or without envelopes.
    EXPECT_EQ(uncovered_mask(envelopes, reads, 0xF0F2), 0xF0F0u);
    EXPECT_EQ(uncovered_mask(envelopes, {}, 0xFFFF), 0xFFFFu);
    EXPECT_EQ(uncovered_mask({}, reads, 0xFFFF), 0xFFFFu);
    // Another quad that holds the half-covered envelope clears it too; a degenerate one nothing.
    const std::vector<Quad> two = {quad(0, 0, 0, 0, 0, 0, 0, 0), reads[0], quad(4, 4, 16, 4, 16, 9, 4, 9)};
    // Envelopes 1 and 2 are cleared by different quads: 2 to 8 fits only the read, 5 to 15 only
    // the last quad.
    EXPECT_EQ(uncovered_mask(envelopes, two, 0b111), 0b001u);
}

TEST(FormatsUncoveredMask, EnvelopesBeyondSixtyFourAreLeftAlone) {
    // The mask names 64 envelopes; a longer list must neither shift past the word nor clear bits.
    std::vector<Envelope> envelopes(70, Envelope{quad(1, 1, 2, 1, 2, 2, 1, 2), 0.0});
    const std::vector<Quad> reads = {quad(0, 0, 10, 0, 10, 10, 0, 10)};
    // All 70 envelopes lie inside the read, so each of the 64 bits has to be cleared. Shifting a
    // 64-bit word by 64 or more is undefined in C++, hence the need to stop at envelope 63.
    EXPECT_EQ(uncovered_mask(envelopes, reads, ~std::uint64_t{0}), 0u);
}

}  // namespace
}  // namespace brontive::formats
