/*
 * Checks how reads of parallel scan lines are joined into tracks, and how the image between two
 * lines is probed before they are linked. Hand-made reads and a drawn bar image go through
 * assemble for whole tracks, or through connected_budget for a single link. The outcome shows in
 * the returned tracks and in the counters of Work. A DensityCache passed to several calls carries
 * probe results from one to the next, and a Budget is drawn down by the samples taken.
 */
#include "core/candidate_scanner/association.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/candidate_scanner/association_fixture.h"
#include "core/candidate_scanner/modes.h"

namespace brontive::candidate_scanner {
namespace {

using namespace test;


// Holds no state: the type parameter just selects the mode, and the tests build their own Work,
// cache and budget.
template <class Tag>
class PlainAssociation : public ::testing::Test {};

TYPED_TEST_SUITE(PlainAssociation, testing::AllCores);

TYPED_TEST(PlainAssociation, TwoLinesOfOneSymbolMakeATrackWithTheirCorners) {
    constexpr Mode M = TypeParam::mode;
    const BarImage image;
    const auto t = frame_transform(240, 120);
    // The span of 0.15 and the overlap of 0.76 / 0.8 = 0.95 are enough to join. The intervals
    // differ so that the corners of the two lines can be told apart.
    const std::vector<Observation<M>> obs{read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.35, 0.12, 0.88)};
    Work<M> work;
    const auto tracks = association::assemble<M>(image.view(), t, obs, work);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].support, 2u);
    EXPECT_EQ(tracks[0].axis, 0u);
    EXPECT_EQ(tracks[0].digits, digits_of(4));
    // First line start, first line end, last line end, last line start.
    EXPECT_NEAR(tracks[0].polygon[0].x, 0.1 * 240 - 0.5, 1e-9);
    // Corners lie half a pixel below the scaled unit position: 0.2 * 120 = 24 gives 23.5.
    EXPECT_NEAR(tracks[0].polygon[0].y, 0.2 * 120 - 0.5, 1e-9);
    EXPECT_NEAR(tracks[0].polygon[1].x, 0.9 * 240 - 0.5, 1e-9);
    EXPECT_NEAR(tracks[0].polygon[2].x, 0.88 * 240 - 0.5, 1e-9);
    EXPECT_NEAR(tracks[0].polygon[2].y, 0.35 * 120 - 0.5, 1e-9);
    EXPECT_NEAR(tracks[0].polygon[3].x, 0.12 * 240 - 0.5, 1e-9);
    EXPECT_GT(work.continuity_samples, 0u);
    EXPECT_EQ(work.association_truncated, 0u);
}

TYPED_TEST(PlainAssociation, GroupingRules) {
    constexpr Mode M = TypeParam::mode;
    const BarImage image;
    const auto t = frame_transform(240, 120);
    struct Case {
        const char* name;
        std::vector<Observation<TypeParam::mode>> obs;  // clang 14: a local class cannot name M
        std::size_t tracks;
    };
    // The short span is 0.149 against the 0.15 that joins in the test above. The overlaps are 0.5
    // / 0.625 = 0.8 and 0.525 / 0.625 = 0.84. In the last two cases the outer reads span 0.3 and
    // would join on their own: a read of other digits between them prevents it, one on the other
    // axis does not.
    const std::vector<Case> cases{
        {"single read", {read<M>(0, 0.2, 0.1, 0.9)}, 0},
        {"span just short", {read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.349, 0.1, 0.9)}, 0},
        // Overlap of exactly 0.8 of the longer interval does not join.
        {"overlap exactly 0.8", {read<M>(0, 0.2, 0.0, 0.625), read<M>(0, 0.4, 0.125, 0.75)}, 0},
        {"overlap above 0.8", {read<M>(0, 0.2, 0.0, 0.625), read<M>(0, 0.4, 0.1, 0.725)}, 1},
        {"other digits between",
         {read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.3, 0.1, 0.9, digits_of(7)), read<M>(0, 0.5, 0.1, 0.9)},
         0},
        {"other axis between", {read<M>(0, 0.2, 0.1, 0.9), read<M>(1, 0.3, 0.1, 0.9), read<M>(0, 0.5, 0.1, 0.9)}, 1},
    };
    for (const Case& c : cases) {
        Work<M> work;
        EXPECT_EQ(association::assemble<M>(image.view(), t, c.obs, work).size(), c.tracks) << c.name;
    }
}

TYPED_TEST(PlainAssociation, AMissingBandBetweenTheLinesBreaksTheLink) {
    constexpr Mode M = TypeParam::mode;
    // The lines lie at y = 23.5 and y = 95.5, both on bars, so just the plain rows 50 to 69
    // between them can break the link.
    const BarImage image(50, 70);
    const auto t = frame_transform(240, 120);
    const std::vector<Observation<M>> obs{read<M>(0, 0.2, 0.1, 0.9), read<M>(0, 0.8, 0.1, 0.9)};
    Work<M> work;
    EXPECT_TRUE(association::assemble<M>(image.view(), t, obs, work).empty());
    EXPECT_GT(work.continuity_rejects, 0u);
}

TYPED_TEST(PlainAssociation, LinesTooFarApartAreNotProbed) {
    constexpr Mode M = TypeParam::mode;
    const BarImage image;
    // 2048.5 pixels between the lines: 4097 half-pixel steps. 2048 pixels: 4096 steps, probed.
    for (const auto& [height, capped] : {std::pair{2048.5, true}, std::pair{2048.0, false}}) {
        // The frame is far taller than the 120-row image, as the offsets 0 and 1 turn its height
        // directly into the distance between the lines.
        const auto t = frame_transform(240, height);
        const auto a = read<M>(0, 0.0, 0.1, 0.9);
        const auto b = read<M>(0, 1.0, 0.1, 0.9);
        Work<M> work;
        association::DensityCache cache;
        // A null budget leaves the sampling unpaid, so the cap on the distance is the one limit at
        // work here.
        const bool linked = association::connected_budget<M>(image.view(), t, a, b, work, nullptr, cache);
        EXPECT_EQ(work.continuity_capped_links, capped ? 1u : 0u) << height;
        EXPECT_EQ(work.association_truncated, capped ? 1u : 0u) << height;
        // The distance is tested before any probe, so a capped link costs no samples.
        EXPECT_EQ(work.continuity_samples == 0, capped) << height;
        if (capped) {
            // With 2048 pixels the result is left open, because most of the probed lines fall
            // outside the image.
            EXPECT_FALSE(linked);
        }
    }
}

TYPED_TEST(PlainAssociation, ProbeContrastThreshold) {
    constexpr Mode M = TypeParam::mode;
    const auto t = frame_transform(240, 120);
    // Against light 220 a difference of 7 gray levels is rejected and one of 8 passes.
    for (const auto& [dark, live] : {std::pair{std::uint8_t{213}, false}, std::pair{std::uint8_t{212}, true}}) {
        const BarImage image(0, 0, dark, 220);
        const auto a = read<M>(0, 0.2, 0.1, 0.9);
        const auto b = read<M>(0, 0.2, 0.1, 0.9);
        Work<M> work;
        association::DensityCache cache;
        // n = 0: the first line alone decides.
        EXPECT_EQ(association::connected_budget<M>(image.view(), t, a, b, work, nullptr, cache), live);
        EXPECT_EQ(work.continuity_rejects, live ? 0u : 1u);
        // One probe takes 32 samples whether it passes or fails.
        EXPECT_EQ(work.continuity_samples, 32u);
    }
}

TYPED_TEST(PlainAssociation, ProbesAreCachedAndPaidFromTheBudget) {
    constexpr Mode M = TypeParam::mode;
    const BarImage image;
    const auto t = frame_transform(240, 120);
    const auto a = read<M>(0, 0.2, 0.1, 0.9);
    const auto b = read<M>(0, 0.21, 0.1, 0.9);  // 1.2 pixels apart: n = 3
    Work<M> work;
    association::DensityCache cache;
    // The first field, the checks, is zero: linking two lines draws on the samples alone.
    association::Budget budget{0, 1000};
    EXPECT_TRUE(association::connected_budget<M>(image.view(), t, a, b, work, &budget, cache));
    // 1.2 pixels are 2.4 half-pixel steps, rounded up to n = 3. Both ends count, so 4 probes of 32
    // samples leave 1000 - 128 = 872.
    EXPECT_EQ(budget.samples, 1000u - 4 * 32);
    EXPECT_EQ(cache.size(), 4u);
    // The same pair again finds its 4 probes in the cache, so the budget stays at 872.
    EXPECT_TRUE(association::connected_budget<M>(image.view(), t, a, b, work, &budget, cache));
    EXPECT_EQ(work.continuity_cache_hits, 4u);
    EXPECT_EQ(budget.samples, 1000u - 4 * 32);

    association::DensityCache fresh;
    // 40 samples pay for one probe of 32. The 8 left cannot pay for the second, which ends the
    // link as truncated.
    association::Budget short_budget{0, 40};
    Work<M> starved;
    EXPECT_FALSE(association::connected_budget<M>(image.view(), t, a, b, starved, &short_budget, fresh));
    EXPECT_EQ(starved.association_truncated, 1u);
    EXPECT_EQ(short_budget.samples, 8u);
    EXPECT_EQ(fresh.size(), 1u);  // the refused probe is not remembered
}

}  // namespace
}  // namespace brontive::candidate_scanner
