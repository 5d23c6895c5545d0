// The final selection on hand-made fitted lists: what survives, bridges, turns, caps and counts.
#include "core/stripes/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../lowres/photo/ean_render.h"
#include "core/modes.h"

namespace brontive::stripes::refinement {
namespace {

namespace photo = lowres::photo::testing;

// An axis-aligned proposal: along x from x0 to x0 + length, across y from y0 to y0 + height.
Envelope box(double x0, double y0, double length, double height, double score = 0.8) {
    // Corners run from the start along x, then across: edge 0 to 1 is the reading direction and
    // edge 0 to 3 the height. The tests below rely on this order when they index corners.
    return Envelope{Quad{{Point{x0, y0}, Point{x0 + length, y0}, Point{x0 + length, y0 + height}, Point{x0, y0 + height}}},
                    score};
}

// The quadrilateral turned about its centre by `degrees`.
Quad rotated(const Quad& q, double degrees) {
    const double d = degrees * std::numbers::pi / 180.0, c = std::cos(d), s = std::sin(d);
    // The midpoint of two opposite corners is the centre of any parallelogram. It is taken from
    // the input before any corner of the copy moves.
    const Point m{(q[0].x + q[2].x) / 2, (q[0].y + q[2].y) / 2};
    Quad out = q;
    for (Point& p : out.corners) {
        // Both offsets are stored before the corner is overwritten, because each new coordinate
        // needs the old x and the old y.
        const double x = p.x - m.x, y = p.y - m.y;
        p = Point{m.x + x * c - y * s, m.y + x * s + y * c};
    }
    return out;
}

// A flat 800 x 600 image gives the steps that read the source no edges to follow, so tests using
// it see the geometric rules alone. The view points into pixels, so the object must outlive it.
struct Uniform {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(800 * 600, 200);
    sampling::ImageView view() const { return {pixels.data(), pixels.size(), 800, 600, 1, 800}; }
};

template <class T>
class FinalSelection : public ::testing::Test {};
// A typed suite takes types, not values, so each mode is wrapped in a type of its own and read
// back as TypeParam::mode.
template <Mode M>
struct Core {
    static constexpr Mode mode = M;
};
using Cores = ::testing::Types<Core<kLow>, Core<kMedium>, Core<kHigh>, Core<kVeryHigh>>;
TYPED_TEST_SUITE(FinalSelection, Cores);

TYPED_TEST(FinalSelection, EmptyInputsKeepTheGroupCounters) {
    constexpr Mode M = TypeParam::mode;
    const Uniform image;
    const StripeSet none = finish<M>(image.view(), {}, {}, 1.0);
    EXPECT_TRUE(none.proposals.empty());
    EXPECT_EQ(none.dropped, 0u);
    EXPECT_FALSE(none.truncated);

    groups::Groups g;
    // At most 128 groups are fitted, so two of 130 are left over. They count as unfitted and as
    // dropped, and set truncated. The counters below are chosen to disagree with the list's size,
    // which shows that they are passed through and not recounted.
    g.groups.resize(130, groups::CellList{0});
    g.found = 70;
    g.considered = 64;
    g.merged = 3;
    g.comparisons = 11;
    const StripeSet counted = finish<M>(image.view(), g, {}, 1.0);
    EXPECT_TRUE(counted.proposals.empty());
    EXPECT_EQ(counted.groups_found, 70u);
    EXPECT_EQ(counted.groups_considered, 64u);
    EXPECT_EQ(counted.groups_merged, 3u);
    EXPECT_EQ(counted.merge_comparisons, 11u);
    EXPECT_EQ(counted.groups_fitted, 128u);
    EXPECT_EQ(counted.groups_unfitted, 2u);
    EXPECT_EQ(counted.dropped, 2u);
    EXPECT_TRUE(counted.truncated);

    groups::Groups capped;
    // A capped grouping marks the result as truncated on its own, even though nothing was dropped
    // here.
    capped.capped = true;
    EXPECT_TRUE(finish<M>(image.view(), capped, {}, 1.0).truncated);
}

TYPED_TEST(FinalSelection, OrderCapAndWhatSurvives) {
    constexpr Mode M = TypeParam::mode;
    const Uniform image;
    proposals::Fitted f;
    // Thirty short proposals, far apart along and across: nothing to extend, bridge or turn.
    for (int i = 0; i < 20; ++i) f.leading.push_back(box(10 + 150.0 * (i % 5), 10 + 60.0 * (i / 5), 50, 20));
    for (int i = 0; i < 10; ++i) f.tall_bands.push_back(box(10 + 150.0 * (i % 5), 300 + 60.0 * (i / 5), 50, 20));
    f.grown.push_back(box(20, 560, 50, 20));
    f.grown_bands.push_back(box(200, 560, 50, 20));
    f.refined_bands.push_back(box(400, 560, 50, 20));
    // Skipped refinements are added to dropped, while the 8 performed ones are only reported.
    f.band_refinements = 8;
    f.band_refinements_skipped = 2;
    const StripeSet set = finish<M>(image.view(), {}, f, 1.0);
    // The result holds at most 24 here. The 20 leading proposals come first in their given order,
    // then four of the ten tall bands; the other six and the refined band are cut, which makes the
    // 7 in dropped.
    ASSERT_EQ(set.proposals.size(), 24u);
    EXPECT_EQ(set.proposals_before_cap, 31u);  // leading, tall bands, refined band; no grown
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(set.proposals[i].quad, f.leading[i].quad);
    for (std::size_t i = 20; i < 24; ++i) EXPECT_EQ(set.proposals[i].quad, f.tall_bands[i - 20].quad);
    EXPECT_EQ(set.size_plausible, 0u);
    EXPECT_EQ(set.size_rejects, 32u);
    EXPECT_EQ(set.band_refinements, 8u);
    EXPECT_EQ(set.dropped, 7u + 2u);
    EXPECT_TRUE(set.truncated);
}

TYPED_TEST(FinalSelection, BridgesShortGapsBetweenAlignedNeighbours) {
    constexpr Mode M = TypeParam::mode;
    const Uniform image;
    struct Case {
        // The second box starts gap pixels after the first one ends at x = 160. The largest gap is
        // 16 / scale, so 32 source pixels at scale 0.5, and it must be above 0. Heights may differ
        // down to 19.5 / 30 = 0.65. Boxes 6 pixels apart across share 24 of 30, the least overlap
        // accepted. That overlap is measured against the smaller height, or the 19.5 case would
        // fail it.
        double gap, second_height, second_y, scale;
        bool bridged;
    };
    for (const Case c : {Case{8, 30, 100, 0.5, true},    // well below 16 / scale
                         Case{32, 30, 100, 0.5, true},   // exactly 16 / scale
                         Case{32.5, 30, 100, 0.5, false},
                         Case{0, 30, 100, 1.0, false},   // touching
                         Case{-5, 30, 100, 1.0, false},  // overlapping
                         Case{10, 19.5, 100, 1.0, true}, // height ratio 0.65
                         Case{10, 19.4, 100, 1.0, false},
                         Case{10, 30, 106, 1.0, true},   // across overlap exactly 0.8
                         Case{10, 30, 106.5, 1.0, false}}) {
        proposals::Fitted f;
        f.leading.push_back(box(100, 100, 60, 30, 0.7));
        f.leading.push_back(box(160 + c.gap, c.second_y, 60, c.second_height, 0.6));
        const StripeSet set = finish<M>(image.view(), {}, f, c.scale);
        SCOPED_TRACE(::testing::Message() << "gap " << c.gap << " height " << c.second_height << " y " << c.second_y);
        // A bridge is appended after the two proposals it joins, and both of them stay.
        ASSERT_EQ(set.proposals.size(), c.bridged ? 3u : 2u);
        if (!c.bridged) continue;
        const Envelope& b = set.proposals[2];
        EXPECT_NEAR(b.quad[0].x, 100, 1e-9);
        EXPECT_NEAR(b.quad[1].x, 220 + c.gap, 1e-9);
        EXPECT_NEAR(b.quad[0].y, 100, 1e-9);
        // The bridge takes the full extent of both boxes: with the second one 6 pixels lower it
        // reaches 136, with a shorter second one it keeps the first one's 130. Its score is the
        // lower of the two.
        EXPECT_NEAR(b.quad[3].y, std::max(130.0, c.second_y + c.second_height), 1e-9);
        EXPECT_EQ(b.score, 0.6);
    }
}

TYPED_TEST(FinalSelection, BridgesAlreadyCoveredOrBeyondEightAreNotAdded) {
    constexpr Mode M = TypeParam::mode;
    const Uniform image;
    proposals::Fitted covered;
    covered.leading.push_back(box(100, 100, 60, 30));
    covered.leading.push_back(box(170, 100, 60, 30));
    // The bridge would span x 100 to 230 and y 100 to 130. This box already contains that area, so
    // the bridge would add nothing.
    covered.leading.push_back(box(99, 99, 133, 32));  // within 2 pixels of the bridge
    EXPECT_EQ(finish<M>(image.view(), {}, covered, 1.0).proposals.size(), 3u);

    // Ten proposals in a row, each 10 apart: nine neighbouring bridges, of which eight are kept.
    proposals::Fitted row;
    for (int i = 0; i < 10; ++i) row.leading.push_back(box(5 + 70.0 * i, 300, 60, 30));
    const StripeSet set = finish<M>(image.view(), {}, row, 1.0);
    // The 18 are ten originals and eight bridges, fewer than the 24 allowed overall, so the one
    // dropped comes from the limit on bridges.
    EXPECT_EQ(set.proposals.size(), 18u);
    EXPECT_EQ(set.dropped, 1u);
    EXPECT_TRUE(set.truncated);
}

TEST(FinalSelectionContainment, DegenerateContainersHoldNothing) {
    const Quad inner = box(10, 10, 5, 5).quad;
    EXPECT_TRUE(contains(box(0, 0, 30, 30).quad, inner, 0.0));
    // The inner corner at 10 lies one pixel outside a container that begins at 11. A tolerance of
    // exactly 1 still accepts it and 0.99 does not.
    EXPECT_TRUE(contains(box(11, 11, 30, 30).quad, inner, 1.0));
    EXPECT_FALSE(contains(box(11, 11, 30, 30).quad, inner, 0.99));
    // This container has a length but no height. It must be refused outright, since even a
    // tolerance of 100 would otherwise let it hold the inner box.
    const Quad flat{{Point{0, 0}, Point{30, 0}, Point{30, 0}, Point{0, 0}}};
    EXPECT_FALSE(contains(flat, inner, 100.0));
    Quad reversed = box(0, 0, 30, 30).quad;
    // Swapping corners 1 and 3 reverses the winding. Containment must not depend on the direction
    // in which corners are listed.
    std::swap(reversed[1], reversed[3]);
    EXPECT_TRUE(contains(reversed, inner, 0.0));
}

// A symbol drawn straight, offered as a proposal turned off its bars: a small confident turn is
// corrected in place, a larger one added as a copy, a tiny or a huge one left alone.
TYPED_TEST(FinalSelection, TurnsProposalsOntoTheSourceGradient) {
    constexpr Mode M = TypeParam::mode;
    photo::Layout layout;
    layout.module = 2.0;
    layout.height = 60;
    layout.supersample = 4;
    const auto r = photo::render(photo::zint_symbol("ean13_lead9").modules, layout);
    const Quad symbol = photo::grown(r.symbol, 4, -4);  // the bars end inside: no lengthening
    struct Case {
        double degrees;
        std::size_t count;
        bool replaced;
    };
    // Turns of 8 degrees either way replace the proposal, so the count stays 1. At 12 degrees the
    // turned copy is added behind the original, giving 2. At 0.3 and 35 degrees the only proposal
    // is the unchanged input.
    for (const Case c : {Case{8, 1, true}, Case{-8, 1, true}, Case{12, 2, false}, Case{0.3, 1, false},
                         Case{35, 1, false}}) {
        proposals::Fitted f;
        f.leading.push_back(Envelope{rotated(symbol, c.degrees), 0.5});
        const StripeSet set = finish<M>(r.view(), {}, f, 1.0);
        SCOPED_TRACE(c.degrees);
        ASSERT_EQ(set.proposals.size(), c.count);
        const Envelope& first = set.proposals[0];
        if (c.replaced) {
            EXPECT_LT(axis_difference(std::atan2(first.quad[1].y - first.quad[0].y, first.quad[1].x - first.quad[0].x), 0.0),
                      0.5 * std::numbers::pi / 180.0);
            // A proposal corrected in place also gets a new score between 0.9 and 0.99 instead of
            // its own 0.5.
            EXPECT_GE(first.score, 0.9);
            EXPECT_LE(first.score, 0.99);
        } else {
            EXPECT_EQ(first.quad, f.leading[0].quad);
        }
    }
    // Bars that go on beyond the turned proposal: the lengthened turn is added, the proposal stays.
    proposals::Fitted f;
    // The same 8 degrees would be corrected in place above. Here the proposal ends 10 pixels
    // inside the bars at each end, so the turn also lengthens it, and the original is kept in
    // front.
    f.leading.push_back(Envelope{rotated(photo::grown(r.symbol, -10, -4), 8), 0.5});
    const StripeSet set = finish<M>(r.view(), {}, f, 1.0);
    ASSERT_EQ(set.proposals.size(), 2u);
    EXPECT_EQ(set.proposals[0].quad, f.leading[0].quad);
    const Quad& longer = set.proposals[1].quad;
    EXPECT_GT(std::hypot(longer[1].x - longer[0].x, longer[1].y - longer[0].y),
              std::hypot(r.symbol[1].x - r.symbol[0].x, r.symbol[1].y - r.symbol[0].y) - 25);
}

// Proposals of grown groups reach the result only lengthened to the bars of the source.
TYPED_TEST(FinalSelection, GrownProposalsOnlyThroughTheSourceExtension) {
    constexpr Mode M = TypeParam::mode;
    photo::Layout layout;
    layout.module = 2.0;
    layout.height = 50;
    layout.supersample = 4;
    const auto r = photo::render(photo::zint_symbol("ean13_lead0").modules, layout);
    const Quad middle = photo::grown(r.symbol, -50, -5);  // 90 of 190 pixels
    proposals::Fitted f;
    // Nine equal proposals are lengthened and only eight are kept, so one counts as dropped.
    // Duplicates are not merged, which is what lets the test reach the limit.
    for (int i = 0; i < 9; ++i) f.grown.push_back(Envelope{middle, 0.7});
    const StripeSet set = finish<M>(r.view(), {}, f, 1.0);
    ASSERT_EQ(set.proposals.size(), 8u);
    EXPECT_EQ(set.size_plausible, 9u);
    EXPECT_EQ(set.extent_candidates, 9u);
    EXPECT_EQ(set.dropped, 1u);
    for (const Envelope& e : set.proposals) {
        // The middle part starts 50 pixels inside the symbol at each end, so both ends must move
        // outwards by more than 20. Unlike a turn, lengthening keeps the score.
        EXPECT_LT(e.quad[0].x, middle[0].x - 20);
        EXPECT_GT(e.quad[1].x, middle[1].x + 20);
        EXPECT_EQ(e.score, 0.7);
    }
    // This grown proposal gains no lengthened version, and the input itself is not passed on, so
    // the result is empty.
    proposals::Fitted lone;
    lone.grown.push_back(box(10, 10, 90, 20));
    EXPECT_TRUE(finish<M>(r.view(), {}, lone, 1.0).proposals.empty());
}

}  // namespace
}  // namespace brontive::stripes::refinement
