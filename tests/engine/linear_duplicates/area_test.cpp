/*
 * Checks how a thin read outline grows into the footprint of a whole symbol and how footprints are
 * then used. area::grow follows the bars up and down from a band; the resulting Area decides which
 * reads it owns and which footprints adjoin it, and can absorb another one. Sampling is paid from
 * the budget in Evidence, four units a sample, so what is left of it tells whether a refusal came
 * before or after pixels were looked at. footprint::display::measure is a separate measurement
 * with limits of its own.
 */
#include "engine/linear_duplicates/area.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/linear_duplicates/bar_scene.h"
#include "engine/linear_duplicates/display.h"

namespace brontive::linear_duplicates {
namespace {

using testing::band;
using testing::q4;
using testing::render;
using testing::Symbol;

// 2097152 units, or 524288 samples: ample for these scenes, so a refusal under this budget has
// another cause.
constexpr std::uint64_t kBudget = 1u << 21;

// An upright footprint built without sampling. The bottom edge runs the same way as the top one,
// so the quad has to take its end before its start to go round the outline.
area::Area flat_area(double x0, double y0, double x1, double y1) {
    area::Area a;
    a.top = {Point{x0, y0}, Point{x1, y0}};
    a.bottom = {Point{x0, y1}, Point{x1, y1}};
    a.quad = Quad{{a.top.start, a.top.end, a.bottom.end, a.bottom.start}};
    a.direction = Point{1, 0};
    a.length = x1 - x0;
    return a;
}

TEST(LinearDuplicatesArea, GrowsOverTheWholeBarHeight) {
    const Symbol sym{45, 50, 250};
    const auto scene = render(360, 300, {sym});
    // Starting in the middle, near the top and near the bottom must give the same footprint, so
    // growth has to work in both directions and over unequal distances.
    for (const auto& [y0, y1] : {std::pair{140.0, 150.0}, std::pair{60.0, 70.0}, std::pair{230.0, 240.0}}) {
        Evidence ev{scene.view(), kBudget};
        const auto a = area::grow(ev, band(sym, y0, y1));
        ASSERT_TRUE(a.has_value()) << y0;
        EXPECT_NEAR(a->top.start.y, 50, 1.0) << y0;
        EXPECT_NEAR(a->top.end.y, 50, 1.0) << y0;
        EXPECT_NEAR(a->bottom.start.y, 250, 1.0) << y0;
        EXPECT_NEAR(a->bottom.end.y, 250, 1.0) << y0;
        EXPECT_NEAR(a->top.start.x, sym.left, 1.0);
        EXPECT_NEAR(a->top.end.x, sym.right(), 1.0);
        EXPECT_EQ(a->quad, (Quad{{a->top.start, a->top.end, a->bottom.end, a->bottom.start}}));
        EXPECT_EQ(a->direction, (Point{1, 0}));
        // Growth moves the edges only across the bars: the length stays that of the band, 90
        // modules of 3 = 270 pixels.
        EXPECT_EQ(a->length, sym.right() - sym.left);
    }
}

TEST(LinearDuplicatesArea, RefusalsOfGrowth) {
    const Symbol sym{45, 50, 250};
    const auto scene = render(360, 300, {sym});
    // Too short: nothing is sampled.
    Evidence ev{scene.view(), kBudget};
    // The midline is 47.9 pixels long.
    EXPECT_FALSE(area::grow(ev, q4({45, 140}, {92.9, 140}, {92.9, 150}, {45, 150})));
    EXPECT_EQ(ev.budget, kBudget);
    // Flat paper: the midline alone is sampled.
    EXPECT_FALSE(area::grow(ev, q4({10, 270}, {300, 270}, {300, 280}, {10, 280})));
    // 256 samples at four units each. The band lies at y = 270 to 280, below the bars, which end
    // at 250.
    EXPECT_EQ(ev.budget, kBudget - 256 * 4);
    // A budget that runs out.
    Evidence poor{scene.view(), 4 * 600};
    EXPECT_FALSE(area::grow(poor, band(sym, 140, 150)));
}

// Bars that run into the image border end there: the footprint reaches the border, within the
// image, instead of being refused.
TEST(LinearDuplicatesArea, GrowthEndsAtTheImageBorder) {
    const Symbol edge{45, 0, 300};
    const auto bordered = render(360, 300, {edge});
    Evidence ev{bordered.view(), kBudget};
    const auto a = area::grow(ev, band(edge, 140, 150));
    ASSERT_TRUE(a);
    for (const Point& p : a->quad.corners) {
        EXPECT_GE(p.y, 0.0);
        // Smoothed sampling gives no value on the last row, so a footprint that may be sampled
        // again has to stay above 299, the last row of the 300.
        EXPECT_LT(p.y, 299.0);
    }
    EXPECT_NEAR(a->top.start.y, 0, 1.0);
    EXPECT_NEAR(a->bottom.end.y, 299, 1.0);
    EXPECT_NEAR(a->top.start.x, edge.left, 1.0);
    EXPECT_NEAR(a->top.end.x, edge.right(), 1.0);
}

TEST(LinearDuplicatesArea, CenteredProfilesAndAgreement) {
    area::Profile constant;
    constant.fill(100);
    // A flat profile centres to zeros. It has no contrast to correlate, so no block counts and the
    // mean takes the value -1, which must not pass for a match.
    const area::Profile zero = area::centered(constant);
    for (double v : zero) EXPECT_EQ(v, 0);
    const area::Agreement none = area::agreement(zero, zero);
    EXPECT_EQ(none.blocks, 0u);
    EXPECT_EQ(none.mean, -1);

    area::Profile bars;
    // Bars of 5 samples, so that every part of the 256 has contrast.
    for (std::size_t i = 0; i < 256; ++i) bars[i] = (i / 5) % 2 == 0 ? 40 : 220;
    const area::Profile c = area::centered(bars);
    const area::Agreement self = area::agreement(c, c);
    EXPECT_EQ(self.blocks, 8u);
    EXPECT_NEAR(self.mean, 1, 1e-12);
    area::Profile shifted;
    // One sample later, a fifth of a bar, with the first sample repeated. Such a small offset must
    // not cost any of the 8 blocks.
    for (std::size_t i = 0; i < 256; ++i) shifted[i] = c[i == 0 ? 0 : i - 1];
    EXPECT_EQ(area::agreement(c, shifted).blocks, 8u);
}

TEST(LinearDuplicatesArea, OwnershipOfReadQuads) {
    const area::Area a = flat_area(0, 0, 200, 100);
    struct Case {
        const char* name;
        Quad read;
        bool owned;
    };
    // The tolerance is 2% of the 200 pixel length, so 4 pixels: a midline at y = 103 still belongs
    // to the area that ends at 100, one at 115 does not. The read at 45 degrees lies inside and is
    // refused for its direction alone. The last two midlines start at x = 0 and run out past the
    // right edge.
    const Case cases[] = {
        {"inside", q4({10, 40}, {190, 40}, {190, 60}, {10, 60}), true},
        {"reversed", q4({190, 60}, {10, 60}, {10, 40}, {190, 40}), true},
        {"within the 2% tolerance", q4({10, 101}, {190, 101}, {190, 105}, {10, 105}), true},
        {"below", q4({10, 110}, {190, 110}, {190, 120}, {10, 120}), false},
        {"too short", q4({10, 40}, {33.9, 40}, {33.9, 60}, {10, 60}), false},
        {"at 45 degrees", q4({50, 10}, {120, 80}, {125, 75}, {55, 5}), false},
        // Probes 1..7 of 9 inside: owned; 1..6: not.
        {"seven probes in", q4({0, 50}, {280, 50}, {280, 52}, {0, 52}), true},
        {"six probes in", q4({0, 50}, {300, 50}, {300, 52}, {0, 52}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(a.owns(c.read), c.owned) << c.name;
    area::Area ccw = a;
    // The same corners in the opposite winding: the inside test must not depend on which way round
    // they go.
    ccw.quad = Quad{{a.quad[0], a.quad[3], a.quad[2], a.quad[1]}};
    EXPECT_TRUE(ccw.owns(cases[0].read));
}

TEST(LinearDuplicatesArea, AbsorbTakesOuterEdges) {
    const area::Area base = flat_area(0, 100, 200, 150);
    area::Area below = base;
    below.absorb(flat_area(5, 160, 205, 200));
    // An edge is replaced as a whole, with its x values. The bottom becomes the absorbed one from
    // (5, 200) to (205, 200), the top stays, and the strip between the two footprints is covered
    // as well.
    EXPECT_EQ(below.top.start, (Point{0, 100}));
    EXPECT_EQ(below.bottom.start, (Point{5, 200}));
    EXPECT_EQ(below.quad[2], (Point{205, 200}));
    area::Area above = base;
    above.absorb(flat_area(0, 40, 200, 90));
    EXPECT_EQ(above.top.start, (Point{0, 40}));
    EXPECT_EQ(above.bottom.start, (Point{0, 150}));
    area::Area within = base;
    within.absorb(flat_area(0, 110, 200, 140));
    // An area that lies between the two edges changes nothing.
    EXPECT_EQ(within.quad, base.quad);
}

TEST(LinearDuplicatesArea, AdjoiningFootprints) {
    const Symbol sym{45, 50, 250};
    const Symbol upper{45, 20, 130}, lower{45, 140, 280};
    const auto one = render(360, 300, {sym});
    const auto two = render(360, 300, {upper, lower});
    const double l = sym.right() - sym.left;
    const auto footprint = [&](double y0, double y1, double shift = 0) {
        return flat_area(sym.left + shift, y0, sym.right() + shift, y1);
    };
    Evidence ev{one.view(), kBudget};
    // Overlapping with matching ends: no sampling.
    EXPECT_TRUE(footprint(50, 150).adjoins(footprint(140, 250), ev));
    EXPECT_EQ(ev.budget, kBudget);
    // Ends 5 % of the length apart.
    EXPECT_FALSE(footprint(50, 150).adjoins(footprint(140, 250, 0.05 * l), ev));
    // A gap of exactly 6 %: refused without sampling.
    EXPECT_FALSE(footprint(50, 100).adjoins(footprint(100 + 0.06 * l, 250), ev));
    // Covers both refusals above: ends 13.5 pixels apart and a gap of 16.2 are decided by geometry
    // alone.
    EXPECT_EQ(ev.budget, kBudget);
    // A narrow gap that the same bars fill: 512 samples.
    EXPECT_TRUE(footprint(50, 140).adjoins(footprint(150, 250), ev));
    EXPECT_EQ(ev.budget, kBudget - 512 * 4);
    // Turned 9 degrees: refused.
    area::Area turned = footprint(150, 250);
    // Only the direction is changed; the corners are those of the footprint accepted above.
    turned.direction = Point{std::cos(0.157), std::sin(0.157)};
    EXPECT_FALSE(footprint(50, 140).adjoins(turned, ev));
    // Two symbols with a blank strip between them.
    Evidence ev2{two.view(), kBudget};
    // The gap is 10 pixels, as in the accepted case, so it is the blank paper that refuses and not
    // the distance.
    EXPECT_FALSE(flat_area(upper.left, 20, upper.right(), 130).adjoins(flat_area(lower.left, 140, lower.right(), 280), ev2));
}

TEST(LinearDuplicatesDisplayFootprint, MeasuresTheBarsOverTheirHeight) {
    const Symbol sym{45, 50, 250};
    const auto scene = render(360, 300, {sym});
    const double r = sym.right() - sym.left;
    // The second outline is the same band with its lower side first.
    for (const Quad& read : {band(sym, 140, 150), Quad{{band(sym, 140, 150)[3], band(sym, 140, 150)[2],
                                                       band(sym, 140, 150)[1], band(sym, 140, 150)[0]}}}) {
        Evidence ev{scene.view(), kBudget};
        const auto q = footprint::display::measure(ev, read);
        ASSERT_TRUE(q.has_value());
        // The top side first, whatever side the read's first edge is on; each side within one
        // trace step of where the bars end.
        EXPECT_NEAR((*q)[0].y, 50, r / 128);
        EXPECT_NEAR((*q)[2].y, 250, r / 128);
        // The width comes from the read unchanged; only the heights are traced, in steps of about
        // 2.1 pixels here.
        EXPECT_DOUBLE_EQ((*q)[1].x - (*q)[0].x, r);
        EXPECT_DOUBLE_EQ((*q)[2].x - (*q)[3].x, r);
    }
    // A midline under 96 pixels is refused without sampling.
    Evidence ev{scene.view(), kBudget};
    EXPECT_FALSE(footprint::display::measure(ev, q4({45, 140}, {140.9, 140}, {140.9, 150}, {45, 150})));
    EXPECT_EQ(ev.budget, kBudget);
    // Bars that reach the image border.
    const Symbol edge{45, 0, 300};
    const auto bordered = render(360, 300, {edge});
    Evidence ev2{bordered.view(), kBudget};
    // area::grow accepts bars like these and stops at the border, while this measurement gives no
    // result.
    EXPECT_FALSE(footprint::display::measure(ev2, band(edge, 140, 150)));
}

}  // namespace
}  // namespace brontive::linear_duplicates
