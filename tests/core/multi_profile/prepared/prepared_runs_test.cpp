/*
 * Pins how a profile is cut at the 0.5 level into runs and how thin grey blips are removed
 * afterwards. prepare_runs writes two parallel lists, one with whole-sample edges and one with
 * interpolated edges, and records whether they agree. repair_thin_runs then takes the profile
 * together with the integer list and returns a new list, or nothing when no run was joined. Both
 * arguments must describe the same samples, since run bounds are used to look values up in the
 * profile.
 */
#include "core/multi_profile/prepared/prepared_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/multi_profile/runs.h"
#include "support/error.h"

namespace brontive::multi_profile {
namespace {

using Runs = std::vector<multi_profile::Run>;

// A profile of plateaus: (width, value) pairs.
std::vector<float> plateaus(std::initializer_list<std::pair<std::size_t, float>> parts) {
    std::vector<float> out;
    for (const auto& [width, value] : parts) out.insert(out.end(), width, value);
    return out;
}

TEST(PreparedRuns, CleanProfileGivesIdenticalLists) {
    const std::vector<float> profile = plateaus({{3, 0.0f}, {2, 1.0f}, {4, 0.0f}, {1, 1.0f}});
    PreparedRuns prepared;
    // A stale count must be cleared by prepare_runs, whereas the decoders that run later add to
    // it.
    prepared.reused = 7;
    prepare_runs(profile, prepared);
    EXPECT_EQ(prepared.integer_runs, (Runs{{0, 3, false}, {3, 5, true}, {5, 9, false}, {9, 10, true}}));
    // A full step from 0 to 1 crosses 0.5 halfway between two sample centres: 2.5 and 3.5 give
    // 3.0, the same as the integer edge. The outer edges are simply 0 and the profile length.
    EXPECT_EQ(prepared.subsample_runs, (std::vector<SubsampleRun>{
                                           {0.0, 3.0, false}, {3.0, 5.0, true}, {5.0, 9.0, false}, {9.0, 10.0, true}}));
    EXPECT_TRUE(prepared.identical);
    EXPECT_EQ(prepared.reused, 0u);
}

TEST(PreparedRuns, InnerEdgesSitAtTheInterpolatedCrossing) {
    struct Case {
        float a, b;
        // Sample 9 has its centre at 9.5, and the crossing lies (0.5 - a) / (b - a) further on.
        // For 0.25 to 0.75 that is 9.5 + 0.5 = 10.
        double edge;
        // Agreement is exact, without tolerance: an edge that misses 10 by float rounding alone
        // already makes the lists differ.
        bool identical;
    };
    // A crossing from a (sample 9) to b (sample 10).
    const Case cases[] = {
        {0.25f, 0.75f, 10.0, true},
        {0.3f, 0.9f, 9.5 + (0.5 - double{0.3f}) / (double{0.9f} - double{0.3f}), false},  // about 9.8333
        {0.2f, 0.8f, 9.5 + (0.5 - double{0.2f}) / (double{0.8f} - double{0.2f}), false},  // near 10, not on it
        {0.9f, 0.1f, 9.5 + (0.5 - double{0.9f}) / (double{0.1f} - double{0.9f}), false},
    };
    for (const Case& c : cases) {
        // The outer plateaus stay on the same side of 0.5 as their neighbours a and b, so the
        // profile has one crossing and two runs.
        std::vector<float> profile = plateaus({{9, c.a < 0.5f ? 0.0f : 1.0f}, {1, c.a}, {1, c.b}, {9, c.b < 0.5f ? 0.0f : 1.0f}});
        PreparedRuns prepared;
        prepare_runs(profile, prepared);
        ASSERT_EQ(prepared.subsample_runs.size(), 2u);
        EXPECT_EQ(prepared.integer_runs[0].end, 10u);
        // Exact comparison works because the table widens the floats to double before the
        // arithmetic.
        EXPECT_EQ(prepared.subsample_runs[0].end, c.edge) << c.a << " " << c.b;
        EXPECT_EQ(prepared.subsample_runs[1].start, c.edge);
        EXPECT_EQ(prepared.subsample_runs[1].end, 20.0);
        EXPECT_EQ(prepared.identical, c.identical) << c.a << " " << c.b;
    }
    EXPECT_NEAR(cases[1].edge, 9.8333, 1e-4);
    // 0.2f and 0.8f are not exact decimals, so the third case really tests an edge close to 10 but
    // not on it.
    EXPECT_NE(cases[2].edge, 10.0);
    EXPECT_NEAR(cases[2].edge, 10.0, 1e-6);
}

TEST(PreparedRuns, TinyProfilesAndReuse) {
    PreparedRuns prepared;
    prepare_runs(std::vector<float>{0.7f}, prepared);
    EXPECT_EQ(prepared.integer_runs, (Runs{{0, 1, true}}));
    EXPECT_EQ(prepared.subsample_runs, (std::vector<SubsampleRun>{{0.0, 1.0, true}}));
    EXPECT_TRUE(prepared.identical);

    // A longer profile first, then a shorter one: nothing of the first remains.
    prepare_runs(plateaus({{5, 0.0f}, {1, 0.3f}, {1, 0.9f}, {5, 1.0f}, {5, 0.0f}}), prepared);
    // The step from 0.3 to 0.9 moves an edge off the sample grid, so the flag has to be worked out
    // again by the next call.
    EXPECT_FALSE(prepared.identical);
    prepare_runs(plateaus({{2, 1.0f}, {2, 0.0f}}), prepared);
    EXPECT_EQ(prepared.integer_runs, (Runs{{0, 2, true}, {2, 4, false}}));
    EXPECT_EQ(prepared.subsample_runs, (std::vector<SubsampleRun>{{0.0, 2.0, true}, {2.0, 4.0, false}}));
    EXPECT_TRUE(prepared.identical);

    prepare_runs(std::vector<float>{}, prepared);
    EXPECT_TRUE(prepared.integer_runs.empty());
    EXPECT_TRUE(prepared.subsample_runs.empty());
}

// Bars and spaces of `width` samples, values 1 and 0, light first, with one wide run at index
// `wide` of `wide_width` samples whose sample at `blip_at` is set to `blip`.
struct Blipped {
    std::vector<float> profile;
    Runs runs;
};

Blipped blipped(std::size_t count, std::size_t width, std::size_t wide, std::size_t wide_width,
                std::vector<std::pair<std::size_t, float>> blips) {
    Blipped b;
    for (std::size_t k = 0; k < count; ++k)
        b.profile.insert(b.profile.end(), k == wide ? wide_width : width, k % 2 == 0 ? 0.0f : 1.0f);
    // Holds because the runs before the wide one all have the ordinary width. Blip positions count
    // from this start.
    const std::size_t wide_start = wide * width;
    for (const auto& [at, value] : blips) b.profile[wide_start + at] = value;
    PreparedRuns prepared;
    prepare_runs(b.profile, prepared);
    b.runs = prepared.integer_runs;
    return b;
}

TEST(ThinRunRepair, JoinsMidGreyBlipsBetweenClearNeighbours) {
    struct Case {
        const char* what;
        // It sets the scale for what is thin: a blip of 1 sample passes at quartile 4, but one of
        // 2 samples does not.
        std::size_t width;       // of the ordinary runs (the quartile)
        std::size_t wide;        // which run is wide: even a space, odd a bar
        std::size_t wide_width;  // its width
        // Offsets inside the wide run and their values. A blip must be mid-grey (0.5 and 0.4 pass,
        // 0.6 and 0.38 do not), and its neighbours must be wide enough: 2 samples suffice, 1 does
        // not. A neighbouring space also needs at least one sample as light as 0.25; 0.26
        // throughout is too grey.
        std::vector<std::pair<std::size_t, float>> blips;
        bool joined;
    };
    const Case cases[] = {
        {"dark blip 0.5 in a space", 8, 10, 9, {{4, 0.5f}}, true},
        {"dark blip 0.6 fails the band", 8, 10, 9, {{4, 0.6f}}, false},
        {"dark blip 0.61 fails the band", 8, 10, 9, {{4, 0.61f}}, false},
        {"light blip 0.4 in a bar", 8, 11, 9, {{4, 0.4f}}, true},
        {"light blip 0.38 fails the band", 8, 11, 9, {{4, 0.38f}}, false},
        {"blip 1 between runs of 2", 8, 10, 5, {{2, 0.5f}}, true},
        {"blip 1 next to a run of 1", 8, 10, 4, {{1, 0.5f}}, false},
        {"blip 2 at quartile 4 is not below it", 4, 10, 10, {{4, 0.5f}, {5, 0.5f}}, false},
        {"blip 1 at quartile 4", 4, 10, 9, {{4, 0.5f}}, true},
        {"left space never clearly light", 8, 10, 9, {{0, 0.26f}, {1, 0.26f}, {2, 0.26f}, {3, 0.26f}, {4, 0.5f}}, false},
        {"right space never clearly light", 8, 10, 9, {{4, 0.5f}, {5, 0.26f}, {6, 0.26f}, {7, 0.26f}, {8, 0.26f}}, false},
        {"right space light at 0.25", 8, 10, 9, {{4, 0.5f}, {5, 0.26f}, {6, 0.25f}, {7, 0.26f}, {8, 0.26f}}, true},
    };
    for (const Case& c : cases) {
        const Blipped b = blipped(30, c.width, c.wide, c.wide_width, c.blips);
        const auto repaired = repair_thin_runs(b.profile, b.runs);
        ASSERT_EQ(repaired.has_value(), c.joined) << c.what;
        if (!repaired) continue;
        // Only the split run is joined again; everything else is copied.
        ASSERT_EQ(repaired->size(), b.runs.size() - 2) << c.what;
        // The blip had split one of the 30 runs into three, giving 32, and joining them restores
        // 30.
        ASSERT_EQ(repaired->size(), 30u) << c.what;
        for (std::size_t k = 0; k < repaired->size(); ++k) {
            // Runs after the wide one are shifted by its extra width. With width 8 and a wide run
            // 10 of 9 samples, run 11 starts at 88 + 1 = 89.
            const std::size_t start = k * c.width + (k > c.wide ? c.wide_width - c.width : 0);
            const std::size_t width = k == c.wide ? c.wide_width : c.width;
            EXPECT_EQ((*repaired)[k], (multi_profile::Run{start, start + width, k % 2 == 1})) << c.what << " " << k;
        }
    }
}

TEST(ThinRunRepair, NeedsThreeRunsAndNeverRetestsAJoinedRun) {
    // A blip needs a neighbour on both sides, so a grey run at the end of a two-run list stays.
    EXPECT_FALSE(repair_thin_runs(std::vector<float>{0.0f, 0.0f, 0.5f}, Runs{{0, 2, false}, {2, 3, true}}));
    EXPECT_FALSE(repair_thin_runs(std::vector<float>{}, Runs{}));

    // Space a (4), blip, space b (6), blip, space c (8), then ordinary runs of 8: (a, blip, b)
    // is joined, and the walk goes on at the second blip, so b is never a left neighbour.
    std::vector<float> profile(9, 0.0f);
    profile[4] = 0.5f;
    profile.insert(profile.end(), {0.0f, 0.0f, 0.5f, 0.0f, 0.0f});
    profile.insert(profile.end(), 6, 0.0f);
    // Twenty runs of 8 keep the quartile at 8 despite the short runs in front, so both one-sample
    // blips count as thin.
    for (std::size_t k = 0; k < 20; ++k) profile.insert(profile.end(), 8, k % 2 == 0 ? 1.0f : 0.0f);
    PreparedRuns prepared;
    prepare_runs(profile, prepared);
    ASSERT_EQ(prepared.integer_runs[3], (multi_profile::Run{11, 12, true}));
    const auto repaired = repair_thin_runs(profile, prepared.integer_runs);
    ASSERT_TRUE(repaired);
    // Of 25 runs, 23 remain: one join happened, not two.
    ASSERT_EQ(repaired->size(), prepared.integer_runs.size() - 2);
    EXPECT_EQ((*repaired)[0], (multi_profile::Run{0, 11, false}));
    EXPECT_EQ((*repaired)[1], (multi_profile::Run{11, 12, true}));
    EXPECT_EQ((*repaired)[2], (multi_profile::Run{12, 20, false}));
}

TEST(ThinRunRepair, RunsOutsideTheProfileAreAnInternalFault) {
    const std::vector<float> profile(11, 0.5f);
    // The middle run reaches sample 12 of an 11-sample profile. Such a mismatch is reported by
    // throwing, not by the empty result that means nothing was joined.
    EXPECT_THROW(repair_thin_runs(profile, Runs{{0, 10, false}, {10, 12, true}, {12, 20, false}}), InternalError);
}

}  // namespace
}  // namespace brontive::multi_profile
