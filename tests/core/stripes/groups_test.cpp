/*
 * Hand-built cell grids go through the grouping code in each mode, and the returned lists and
 * counters are compared with values worked out on paper. A result is one array read in three
 * stretches: the leading groups found by flood fill, larger ones first, then from index `found`
 * the merged lists, then from index `primary` the grown lists. The helpers write cells directly,
 * so apart from the last test, which starts from drawn pixels, no image takes part. Calls that
 * paint the same cell overwrite each other, so background cells have to be laid before the stripe
 * cells on top of them.
 */
#include "core/stripes/groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/modes.h"
#include "core/stripes/raster.h"
#include "core/stripes/stripe_images.h"
#include "support/error.h"

namespace brontive::stripes {
namespace {

using groups::CellList;
using groups::Groups;
using testing::AllModes;

constexpr double kDegree = std::numbers::pi / 180.0;

// A cell grid to fill by hand.
Detector grid(std::uint64_t columns, std::uint64_t rows) {
    // Sizes are whole multiples of 8 pixels, the side of a cell, so that `cell_columns()` gives
    // back `columns` and the row-major indices used below hold. The cell count has to match these
    // sizes, or collecting throws.
    Detector d;
    d.width = columns * 8;
    d.height = rows * 8;
    d.cells.assign(columns * rows, Cell{});
    return d;
}

// Sums of a tensor of energy `energy` and coherence `coherence` oriented at `angle`.
Cell tensor_cell(double angle, double energy, double coherence) {
    // `strong` and `weak` are the two eigenvalues of the tensor: their sum is the energy and their
    // difference over their sum is the coherence. Energy 10000 with coherence 0.5 gives 7500 and
    // 2500.
    const double c = std::cos(angle), s = std::sin(angle);
    const double strong = energy * (1 + coherence) / 2, weak = energy * (1 - coherence) / 2;
    Cell cell;
    cell.sxx = strong * c * c + weak * s * s;
    cell.syy = strong * s * s + weak * c * c;
    cell.sxy = (strong - weak) * s * c;
    cell.angle = angle;
    return cell;
}

// The stripe flag is set by hand, so these tests don't depend on the thresholds that normally
// decide it. The whole cell is replaced, whatever was there before.
void stripe(Detector& d, std::uint64_t cx, std::uint64_t cy, double angle = 0.0) {
    Cell cell = tensor_cell(angle, 100000, 0.95);
    cell.stripe = true;
    d.cells[cy * d.cell_columns() + cx] = cell;
}

// Passes the growth test (energy and coherence 0.5) but not the stripe test.
void weak(Detector& d, std::uint64_t cx, std::uint64_t cy, double angle = 0.0) {
    d.cells[cy * d.cell_columns() + cx] = tensor_cell(angle, 10000, 0.5);
}

// Row-major index of a cell, the form in which groups list their members.
std::uint64_t at(const Detector& d, std::uint64_t cx, std::uint64_t cy) { return cy * d.cell_columns() + cx; }

template <class Tag>
class StripeGroups : public ::testing::Test {
protected:
    // The mode is a compile-time constant, so `if constexpr` instantiates just the entry point
    // that suits it. Where growth can be switched it is switched on, which lets one set of
    // expectations serve the whole typed suite.
    static constexpr Mode M = Tag::mode;
    static Groups run(const Detector& d) {
        if constexpr (M.switchable_growth) {
            return groups::collect_with_growth<M>(d, true);
        } else {
            return groups::collect<M>(d);
        }
    }
};
TYPED_TEST_SUITE(StripeGroups, AllModes);

TYPED_TEST(StripeGroups, NoGroupsWithoutThreeJoinedStripeCells) {
    // A default detector has no cells, and this has to come back as an empty result rather than an
    // error.
    Detector empty;
    Groups g = this->run(empty);
    EXPECT_TRUE(g.groups.empty());

    Detector d = grid(10, 10);
    g = this->run(d);
    EXPECT_TRUE(g.groups.empty());
    EXPECT_EQ(g.found + g.considered + g.merged + g.comparisons + g.primary, 0u);
    EXPECT_FALSE(g.capped);

    // Two joined cells are one short of the minimum of three. They are dropped before counting, so
    // `found` stays 0 as well.
    stripe(d, 3, 3);
    stripe(d, 4, 3);
    g = this->run(d);
    EXPECT_EQ(g.found, 0u);
    EXPECT_TRUE(g.groups.empty());
}

TYPED_TEST(StripeGroups, FloodFillJoinsCornersAndComparesWithTheReachingCell) {
    {
        // The cells touch only at their corners, so a fill that looked at four neighbours would
        // see three single cells and find nothing. The list keeps the order in which the fill
        // reached them.
        Detector d = grid(6, 6);
        stripe(d, 1, 1);
        stripe(d, 2, 2);
        stripe(d, 3, 3);
        const Groups g = this->run(d);
        ASSERT_EQ(g.found, 1u);
        EXPECT_EQ(g.groups[0], (CellList{at(d, 1, 1), at(d, 2, 2), at(d, 3, 3)}));
    }
    {
        // 1.5 and -1.5 radians are 0.14 apart once folded by pi.
        Detector d = grid(6, 2);
        // The raw difference is 3.0 radians, but orientations repeat every pi, which leaves 3.1416
        // - 3.0 = 0.14, about 8 degrees and well inside the 20 degree bound.
        stripe(d, 0, 0, 1.5);
        stripe(d, 1, 0, -1.5);
        stripe(d, 2, 0, 1.5);
        EXPECT_EQ(this->run(d).found, 1u);
    }
    {
        // A drift of 15 degrees per cell stays one group.
        Detector d = grid(6, 1);
        // The angles run -40, -25, -10, 5, 20, 35. Each step is 15 degrees, but the third cell is
        // already 30 degrees from the first, so comparing with the seed instead of the reaching
        // cell would split the row.
        for (std::uint64_t x = 0; x < 6; ++x) stripe(d, x, 0, (-40.0 + 15.0 * static_cast<double>(x)) * kDegree);
        const Groups g = this->run(d);
        ASSERT_EQ(g.found, 1u);
        EXPECT_EQ(g.groups[0].size(), 6u);
    }
    {
        // Exactly 20 degrees apart do not join: two groups of 3.
        Detector d = grid(6, 1);
        for (std::uint64_t x = 0; x < 3; ++x) stripe(d, x, 0, 0.0);
        // The literal is 20 degrees in radians. Joining needs a difference strictly below it,
        // unlike growth, which accepts the bound itself.
        for (std::uint64_t x = 3; x < 6; ++x) stripe(d, x, 0, 0.3490658503988659);
        EXPECT_EQ(this->run(d).found, 2u);
    }
}

TYPED_TEST(StripeGroups, SmallGroupsAreDiscardedAndTheRestSortedBySizeStably) {
    Detector d = grid(20, 12);
    // Seeds in index order: a 3-group, a 2-group (dropped), a 5-group, another 3-group.
    for (std::uint64_t x = 0; x < 3; ++x) stripe(d, x, 0);
    for (std::uint64_t x = 10; x < 12; ++x) stripe(d, x, 0);
    // The three surviving groups have angles 0, 80 and -50 degrees, which stay at least 50 degrees
    // apart after folding by pi, so none of them merge and `merged` can be expected to be 0.
    for (std::uint64_t y = 3; y < 8; ++y) stripe(d, 1, y, 80 * kDegree);
    for (std::uint64_t y = 3; y < 6; ++y) stripe(d, 15, y, -50 * kDegree);
    const Groups g = this->run(d);
    ASSERT_EQ(g.found, 3u);
    // The group of five moves to the front. The two groups of three tie and keep their discovery
    // order, so the one seeded at (0, 0) stays ahead of the one at (15, 3).
    EXPECT_EQ(g.groups[0].front(), at(d, 1, 3));
    EXPECT_EQ(g.groups[1].front(), at(d, 0, 0));
    EXPECT_EQ(g.groups[2].front(), at(d, 15, 3));
    EXPECT_EQ(g.merged, 0u);
    EXPECT_EQ(g.primary, 3u);
}

TYPED_TEST(StripeGroups, HalvesSideBySideMergeWithinTwoEmptyColumns) {
    // The cases bracket two limits. Two empty columns still merge and three do not; with six rows
    // on the left, four rows on the right are enough and three, exactly half, are too few.
    struct Case {
        std::uint64_t gap_columns;
        std::uint64_t right_rows;  // bar height of the right half, in cells
        bool merged;
    };
    // Left half: columns 0..3, rows 0..5 (vertical bars, group angle 0).
    const Case cases[] = {{2, 6, true}, {1, 6, true}, {3, 6, false}, {2, 3, false}, {2, 4, true}};
    for (const Case& c : cases) {
        Detector d = grid(16, 6);
        for (std::uint64_t y = 0; y < 6; ++y)
            for (std::uint64_t x = 0; x < 4; ++x) stripe(d, x, y);
        // First column of the right half: a gap of 2 leaves columns 4 and 5 empty and starts it at
        // 6. It is three columns wide against four on the left, so the left half is the larger
        // group in every case.
        const std::uint64_t right = 4 + c.gap_columns;
        for (std::uint64_t y = 0; y < c.right_rows; ++y)
            for (std::uint64_t x = right; x < right + 3; ++x) stripe(d, x, y);
        const Groups g = this->run(d);
        ASSERT_EQ(g.found, 2u);
        // Two groups make one pair, and the comparison is counted whether or not it ends in a
        // merge.
        EXPECT_EQ(g.comparisons, 1u);
        EXPECT_EQ(g.merged, c.merged ? 1u : 0u) << c.gap_columns << " " << c.right_rows;
        EXPECT_EQ(g.primary, g.found + g.merged);
        if (!c.merged) continue;
        ASSERT_GE(g.groups.size(), 3u);
        // The halves stay in the result as leading groups. The merged list follows them at index
        // 2, with the cells of the larger half first and then those of the half that joined.
        CellList expected = g.groups[0];
        expected.insert(expected.end(), g.groups[1].begin(), g.groups[1].end());
        EXPECT_EQ(g.groups[2], expected);
        EXPECT_EQ(g.groups[0].size(), 24u);  // the larger half leads
    }
}

TYPED_TEST(StripeGroups, ClustersStopAtEightMembers) {
    // Nine groups of 3 in one row, one empty column apart: each near its neighbours.
    Detector d = grid(40, 2);
    // Group k covers columns 4k to 4k + 2, so the first and last are far apart and can share a
    // cluster only through the groups between them. All have the same size and so keep their order
    // from left to right.
    for (std::uint64_t k = 0; k < 9; ++k)
        for (std::uint64_t x = 4 * k; x < 4 * k + 3; ++x) stripe(d, x, 0);
    const Groups g = this->run(d);
    ASSERT_EQ(g.found, 9u);
    // The ninth group, starting at column 32, is left over with nobody to join. A cluster of one
    // adds no merged list, so the count stays at 1.
    EXPECT_EQ(g.merged, 1u);
    ASSERT_GE(g.groups.size(), 10u);
    CellList expected;
    for (std::uint64_t k = 0; k < 8; ++k) expected.insert(expected.end(), g.groups[k].begin(), g.groups[k].end());
    EXPECT_EQ(g.groups[9], expected);
    EXPECT_EQ(g.groups[8].front(), at(d, 32, 0));
}

TYPED_TEST(StripeGroups, MergingRestartsAfterEachAddition) {
    // Sorted: the seed (columns 12..17), the right group (20..25), the left group (1..5), the
    // small group (8..10). The left group is near only the small group, which joins after it
    // was tested: it joins on the second pass.
    Detector d = grid(30, 1);
    // The order of these calls has no effect, since groups are found by cell index. The two groups
    // of six tie on size, and the one at column 12 comes first because it is met first, which
    // makes it the seed.
    for (std::uint64_t x = 20; x < 26; ++x) stripe(d, x, 0);  // 6 cells
    for (std::uint64_t x = 1; x < 6; ++x) stripe(d, x, 0);    // 5 cells, near only the next one
    for (std::uint64_t x = 8; x < 11; ++x) stripe(d, x, 0);   // 3 cells, smallest: tested last
    for (std::uint64_t x = 12; x < 18; ++x) stripe(d, x, 0);  // 6 cells, the seed
    const Groups g = this->run(d);
    ASSERT_EQ(g.found, 4u);
    ASSERT_EQ(g.merged, 1u);
    // The total is 20 cells. One pass without a restart would stop at 15, because the left group
    // is six empty columns away from the seed and needs the small group as a bridge.
    EXPECT_EQ(g.groups[g.found].size(), 6u + 6u + 5u + 3u);
}

TYPED_TEST(StripeGroups, OnlyTheFirstSixtyFourGroupsTakePart) {
    // 64 groups of 4 cells and 6 of 3, each alone in a 5 x 2 block.
    Detector d = grid(50, 14);
    // Counts the blocks laid so far. The first 64 get four cells and the last six get three, so
    // sorting by size puts the small ones at indices 64 to 69, just past the limit.
    std::uint64_t made = 0;
    for (std::uint64_t by = 0; by < 7; ++by) {
        for (std::uint64_t bx = 0; bx < 10; ++bx, ++made) {
            const std::uint64_t cells = made < 64 ? 4 : 3;
            // Orientations in a checkerboard so that no group merges with or grows into another.
            const double angle = ((bx + by) % 2 == 0 ? 0.0 : 90.0) * kDegree;
            for (std::uint64_t x = 0; x < cells; ++x) stripe(d, 5 * bx + x, 2 * by, angle);
            // Gives groups something to grow into: where the angle is 90 degrees this cell lies on
            // the reading axis. A late group that took part after all would then show up in a list
            // from index 70 on.
            weak(d, 5 * bx, 2 * by + 1, angle);
        }
    }
    const Groups g = this->run(d);
    EXPECT_EQ(g.found, 70u);
    EXPECT_EQ(g.considered, 64u);
    for (std::uint64_t k = 64; k < 70; ++k) {
        ASSERT_EQ(g.groups[k].size(), 3u);
        for (std::uint64_t j = 70; j < g.groups.size(); ++j)
            for (const std::uint64_t cell : g.groups[k])
                EXPECT_EQ(std::count(g.groups[j].begin(), g.groups[j].end(), cell), 0) << k << " in " << j;
    }
}

TYPED_TEST(StripeGroups, GrowthTakesWeakerCellsAlongTheReadingAxis) {
    // The bars are vertical, so the reading axis is the row itself. Weak cells fill all the rest
    // of the grid, which means that only the direction and the reach of 24 pixels can limit the
    // growth.
    Detector d = grid(16, 3);
    for (std::uint64_t x = 5; x < 8; ++x) stripe(d, x, 1);
    for (std::uint64_t x = 0; x < 16; ++x) {
        if (x < 5 || x >= 8) weak(d, x, 1);
        weak(d, x, 0);  // along the bars: never taken
        weak(d, x, 2);
    }
    const Groups g = this->run(d);
    ASSERT_EQ(g.found, 1u);
    // Growth adds a new list and leaves the leading group as it was. Grown lists are not part of
    // `primary`, which therefore stays at 1 while the array holds two.
    ASSERT_EQ(g.groups.size(), 2u);
    EXPECT_EQ(g.primary, 1u);
    EXPECT_FALSE(g.capped);
    // Three cells (24 pixels) at each end, wave by wave.
    EXPECT_EQ(g.groups[1], (CellList{at(d, 5, 1), at(d, 6, 1), at(d, 7, 1), at(d, 4, 1), at(d, 8, 1), at(d, 3, 1),
                                     at(d, 9, 1), at(d, 2, 1), at(d, 10, 1)}));
}

TYPED_TEST(StripeGroups, GrowthRejectsWeakOrTurnedNeighbours) {
    // Each case changes the one cell next to the group. The angle bound of 20 degrees is inclusive
    // and works in both directions, coherence is cut between 0.39 and 0.41, and an energy of 5000
    // is too low even at coherence 0.9.
    struct Case {
        double angle_degrees;
        double coherence;
        double energy;
        bool grows;
    };
    const Case cases[] = {
        {20.0, 0.5, 10000, true},  {20.5, 0.5, 10000, false}, {-19.0, 0.5, 10000, true},
        {0.0, 0.39, 10000, false}, {0.0, 0.41, 10000, true},  {0.0, 0.9, 5000, false},
    };
    for (const Case& c : cases) {
        Detector d = grid(8, 1);
        for (std::uint64_t x = 2; x < 5; ++x) stripe(d, x, 0);
        Cell neighbour = tensor_cell(c.angle_degrees * kDegree, c.energy, c.coherence);
        if (c.angle_degrees == 20.0) neighbour.angle = 0.3490658503988659;  // exactly the bound
        d.cells[5] = neighbour;
        const Groups g = this->run(d);
        ASSERT_EQ(g.found, 1u);
        // Growth that takes no cell adds no list, so the size alone tells whether the neighbour
        // was accepted.
        EXPECT_EQ(g.groups.size(), c.grows ? 2u : 1u) << c.angle_degrees << " " << c.coherence;
    }
}

TYPED_TEST(StripeGroups, GroupsAboveTwentyFourCellsDoNotGrowAndGrowthIsCapped) {
    for (const std::uint64_t length : {24u, 25u}) {
        Detector d = grid(40, 1);
        // The weak row has to come first, as the stripe cells are written over it. With length 24
        // the group covers columns 4 to 27 and has more than three weak cells on either side.
        for (std::uint64_t x = 0; x < 40; ++x) weak(d, x, 0);
        for (std::uint64_t x = 4; x < 4 + length; ++x) stripe(d, x, 0);
        const Groups g = this->run(d);
        ASSERT_EQ(g.found, 1u);
        EXPECT_EQ(g.groups.size(), length == 24 ? 2u : 1u);
        if (length == 24) {
            EXPECT_EQ(g.groups[1].size(), 24u + 3u + 3u);
        }
    }
    // A tall group of 2 x 12 cells with weak cells three columns deep on both sides: 24 + 72
    // candidates, cut at 64.
    Detector d = grid(20, 12);
    for (std::uint64_t y = 0; y < 12; ++y) {
        for (std::uint64_t x = 7; x < 15; ++x) weak(d, x, y);
        stripe(d, 10, y);
        stripe(d, 11, y);
    }
    const Groups g = this->run(d);
    ASSERT_EQ(g.groups.size(), 2u);
    // The limit of 64 counts the group's own 24 cells too, so 40 of the 72 candidates get in, and
    // `capped` reports that the rest were cut.
    EXPECT_EQ(g.groups[1].size(), 64u);
    EXPECT_TRUE(g.capped);
}

TEST(StripeGroupsSwitch, GrowthOffLeavesOnlyLeadingGroups) {
    Detector d = grid(16, 1);
    for (std::uint64_t x = 0; x < 16; ++x) weak(d, x, 0);
    for (std::uint64_t x = 5; x < 8; ++x) stripe(d, x, 0);
    const Groups off = groups::collect_with_growth<kMedium>(d, false);
    EXPECT_EQ(off.groups.size(), 1u);
    // With growth off, `primary` marks the end of the array: nothing follows the leading and
    // merged lists.
    EXPECT_EQ(off.primary, off.groups.size());
    EXPECT_FALSE(off.capped);
    const Groups on = groups::collect_with_growth<kMedium>(d, true);
    EXPECT_EQ(on.groups.size(), 2u);
}

TEST(StripeGroupsHelpers, AnglesAndMergedCells) {
    Detector d = grid(4, 1);
    // Cells 0 and 1 share an angle but differ in energy and coherence, so their group has to come
    // out at exactly that angle. The empty list yields 0.
    d.cells[0] = tensor_cell(0.3, 1000, 0.9);
    d.cells[1] = tensor_cell(0.3, 3000, 0.8);
    d.cells[2] = tensor_cell(-1.2, 500, 0.7);
    const std::vector<CellList> lists{{0, 1}, {2}, {}};
    const std::vector<double> angles = group_angles(d, lists);
    ASSERT_EQ(angles.size(), 3u);
    EXPECT_NEAR(angles[0], 0.3, 1e-12);
    EXPECT_NEAR(angles[1], -1.2, 1e-12);
    EXPECT_EQ(angles[2], 0.0);
    const std::vector<std::uint64_t> members{1, 0};
    // Lists are joined in the order given by `members`, not by index or cell number: list 1
    // supplies cell 2 before list 0 supplies 0 and 1.
    EXPECT_EQ(groups::merged_cells(lists, members), (CellList{2, 0, 1}));
    // Valid indices here are 0 to 3, so 4 is the first one outside the grid.
    const std::vector<CellList> outside{{4}};
    EXPECT_THROW(group_angles(d, outside), InternalError);
}

TEST(StripeGroupsHelpers, MismatchedGridIsAnInternalError) {
    Detector d = grid(4, 4);
    // Leaves 15 cells for a grid whose sizes call for 16.
    d.cells.pop_back();
    EXPECT_THROW(groups::collect<kHigh>(d), InternalError);
}

// From pixels to groups: a turned EAN-13 symbol forms one large group at its reading angle.
TYPED_TEST(StripeGroups, TurnedSymbolFormsOneGroupAtItsReadingAngle) {
    constexpr Mode M = TestFixture::M;
    const double angle = 25.0 * kDegree;
    testing::TestImage image(480, 360, 225);
    testing::draw_ean13(image, testing::ean13_modules("ean13_lead0"), 240, 180, 2.6, 110, angle);
    Detector d;
    // `prepare` returns its error, so a false result means success. The image is smaller than the
    // limit of 768.
    ASSERT_FALSE(raster::Raster::prepare<M>(d, image.view(), raster::Resampling::Nearest, 768.0));
    const Groups g = this->run(d);
    ASSERT_GE(g.found, 1u);
    EXPECT_GE(g.groups[0].size(), 40u);
    // The span covers only the leading group. The angle is compared as an axis, since a reading
    // direction and its opposite have the same orientation.
    const std::vector<double> angles = group_angles(d, std::span<const CellList>(g.groups.data(), 1));
    EXPECT_LT(axis_difference(angles[0], angle), 2.0 * kDegree);
}

}  // namespace
}  // namespace brontive::stripes
