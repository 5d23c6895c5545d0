// The invalid-visual vetoes of one line over crafted window lists, in every core.
#include "core/invalid_visual/vetoes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "../candidate_scanner/modes.h"

namespace brontive::invalid_visual {
namespace {

using candidate_scanner::Mode;
using candidate_scanner::Observation;
using candidate_scanner::Work;
using multi_profile::WindowObservation;

// The two lists differ just in the last digit. No check digit is computed here: window() takes
// that result as a flag of its own, so digits and flag can be combined freely.
constexpr multi_profile::Digits kValid{4, 0, 0, 6, 3, 8, 9, 1, 2, 3, 4, 5, 6};
constexpr multi_profile::Digits kInvalid{4, 0, 0, 6, 3, 8, 9, 1, 2, 3, 4, 5, 7};

WindowObservation window(double start, double end, float error, float margin, bool check,
                         multi_profile::Digits digits = kInvalid) {
    return WindowObservation{start, end, error, margin, digits, check};
}

// Lines of n = 100 samples over [0, 1]: sample s maps to (s + 0.5) / 100.
constexpr std::uint64_t kN = 100;
// at(20) = 0.205 and at(80) = 0.805 are sample centres, so a read built from them lies where a
// window over samples 20 to 80 does.
double at(double s) { return (s + 0.5) / 100.0; }

// Reads made here share digits and error, so the interval, the veto flag and the place in the list
// are what decide which of them survive.
template <Mode M>
Observation<M> read(double start, double end, bool veto = false) {
    Observation<M> o;
    o.start = start;
    o.end = end;
    o.digits = kValid;
    o.mean_error = 0.05f;
    o.veto = veto;
    return o;
}

template <class C>
class InvalidVisualTest : public ::testing::Test {};
TYPED_TEST_SUITE(InvalidVisualTest, candidate_scanner::testing::AllCores);

// Windows and profile_read are given in samples, while observations lie in [0, 1]. The consensus
// count is taken as 0 in modes that lack it; the other expectations hold in every core.
struct VetoCase {
    const char* name;
    std::vector<WindowObservation> windows;
    // Set in the soft case alone: the vetoing window 0..10 lies within this span 0..11 and clear
    // of the read over 20..80, so a marker is appended although nothing is removed.
    std::optional<multi_profile::Span> profile_read;
    std::size_t removed;      // of the line's one read over samples 20..80
    bool marker;              // a veto observation is appended
    bool soft;
    bool capped;
    std::size_t consensus;    // invalid observations in the cores with the consensus
};

// The first row sits on both limits, error 0.06 and margin 0.1, and still vetoes, so both are
// inclusive; the next two step just past one each. The invalid window must also beat the best
// valid one strictly: 0.05 against 0.05 fails, and 0.04 loses to 0.03 although it beats 0.09.
std::vector<VetoCase> veto_cases() {
    const auto valid = [](float error) { return window(20, 80, error, 0.3f, true, kValid); };
    // Consensus and veto part ways when no valid window covers the invalid one: 20..45 spans 25 of
    // the 60 samples, which is too little, so there is no veto but one consensus observation. Two
    // windows over one span give one marker yet two consensus observations. A refused window caps
    // the line, and then even the confident window beside it has no effect.
    return {
        {"confident at the limits", {valid(0.07f), window(20, 80, 0.06f, 0.1f, false)}, {}, 1, true, false, false, 1},
        {"error just above", {valid(0.07f), window(20, 80, 0.0601f, 0.2f, false)}, {}, 0, false, false, false, 0},
        {"margin just below", {valid(0.07f), window(20, 80, 0.05f, 0.0999f, false)}, {}, 0, false, false, false, 0},
        {"equal errors", {valid(0.05f), window(20, 80, 0.05f, 0.2f, false)}, {}, 0, false, false, false, 0},
        {"beaten by the best valid", {valid(0.09f), valid(0.03f), window(20, 80, 0.04f, 0.2f, false)}, {}, 0, false,
         false, false, 0},
        {"no valid window over it", {window(20, 80, 0.02f, 0.2f, false)}, {}, 0, false, false, false, 1},
        {"valid window too short to cover", {window(20, 45, 0.09f, 0.3f, true, kValid), window(20, 80, 0.02f, 0.2f, false)},
         {}, 0, false, false, false, 1},
        {"soft veto removes nothing", {window(0, 10, 0.07f, 0.3f, true, kValid), window(0, 10, 0.02f, 0.2f, false)},
         multi_profile::Span{0, 11}, 0, true, true, false, 1},
        {"two windows of one span veto once",
         {valid(0.07f), window(20, 80, 0.02f, 0.2f, false),
          window(20, 80, 0.03f, 0.2f, false, multi_profile::Digits{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 2})},
         {}, 1, true, false, false, 2},
        {"start equal to end caps the line", {valid(0.07f), window(20, 80, 0.02f, 0.2f, false), window(30, 30, 0.02f, 0.2f, false)},
         {}, 0, false, false, true, 0},
        {"a NaN error caps the line",
         {valid(0.07f), window(20, 80, std::numeric_limits<float>::quiet_NaN(), 0.2f, false)}, {}, 0, false, false, true, 0},
    };
}

TYPED_TEST(InvalidVisualTest, VetoRules) {
    constexpr Mode M = TypeParam::mode;
    for (const VetoCase& c : veto_cases()) {
        SCOPED_TRACE(c.name);
        Evidence evidence;
        multi_profile::Reads reads;
        reads.observations = c.windows;
        collect(evidence, reads);

        // An earlier line's read and this line's conflict span over the same stretch survive.
        std::vector<Observation<M>> observations{read<M>(at(20), at(80)), read<M>(at(20), at(80), true),
                                                 read<M>(at(20), at(80))};
        Work<M> work;
        // The 1 is the index where this line's observations begin. It shields observations[0],
        // which has the same interval as the read that gets removed.
        apply<M>(evidence, 0.5, 0.0, 1.0, c.profile_read, observations, 1, 0, kN, work);

        // Refused windows never reach the list, so they are not counted as seen.
        const std::size_t invalid_windows = static_cast<std::size_t>(std::count_if(
            evidence.windows.begin(), evidence.windows.end(), [](const auto& w) { return !w.check_ok; }));
        EXPECT_EQ(evidence.capped, c.capped);
        EXPECT_EQ(work.invalid_visual_seen, invalid_windows);
        EXPECT_EQ(work.invalid_veto_capped, c.capped ? 1u : 0u);
        EXPECT_EQ(work.truncated_paths, c.capped ? 1u : 0u);
        EXPECT_EQ(work.invalid_veto_reads, c.removed);
        EXPECT_EQ(work.invalid_veto_intervals, c.marker ? 1u : 0u);
        EXPECT_EQ(work.conflicts, c.marker ? 1u : 0u);
        EXPECT_EQ(work.invalid_soft_conflicts, c.soft ? 1u : 0u);
        const std::size_t consensus = M.invalid_consensus ? c.consensus : 0;
        // Example: two windows of one span give 3 - 1 + 1 + 2 = 5 observations with the consensus
        // and 3 without it.
        ASSERT_EQ(observations.size(), 3 - c.removed + (c.marker ? 1 : 0) + consensus);
        EXPECT_FALSE(observations[0].veto);
        EXPECT_TRUE(observations[1].veto);
        // Survivors keep their order and come first, then the marker if there is one, then the
        // consensus observations; next walks the list in that order.
        std::size_t next = 3 - c.removed;
        if (c.marker) {
            const Observation<M>& marker = observations[next++];
            EXPECT_TRUE(marker.veto);
            EXPECT_FALSE(marker.secondary);
            // The marker carries no digits, which tells it apart from the consensus observations
            // checked below.
            EXPECT_EQ(marker.digits, candidate_scanner::Digits{});
            EXPECT_GT(marker.mean_error, 0.0f);
        }
        // The branch is discarded at compile time for modes without the consensus, so the fields
        // it names need not exist there.
        if constexpr (M.invalid_consensus) {
            EXPECT_EQ(work.invalid_consensus_observations, consensus);
            for (; next < observations.size(); ++next) {
                EXPECT_TRUE(observations[next].invalid);
                EXPECT_TRUE(observations[next].veto);
                EXPECT_NE(observations[next].digits, candidate_scanner::Digits{});
            }
        }
    }
}

TYPED_TEST(InvalidVisualTest, DropsOnlyUnprotectedReadsOfTheLineThatItCovers) {
    constexpr Mode M = TypeParam::mode;
    std::vector<Observation<M>> observations{read<M>(0.30, 0.70), read<M>(0.30, 0.70), read<M>(0.30, 0.70, true),
                                             read<M>(0.40, 0.60)};
    // The limit comes from the 0.4 span, not from the narrow read's own width: 0.40..0.60 lies
    // wholly inside the veto and would fall if 0.8 x 0.2 = 0.16 were enough. Observation 0 has the
    // same interval as the removed one but lies before the first index.
    drop_vetoed_reads<M>(observations, 1, 0.35, 0.75);  // overlap 0.35 >= 0.8 x 0.4; 0.2 < 0.32
    ASSERT_EQ(observations.size(), 3u);
    EXPECT_TRUE(observations[1].veto);
    EXPECT_EQ(observations[2].start, 0.40);

    std::vector<Observation<M>> kept{read<M>(0.30, 0.70)};
    drop_vetoed_reads<M>(kept, 0, 0.40, 0.80);  // overlap 0.30 < 0.32
    EXPECT_EQ(kept.size(), 1u);
    drop_vetoed_reads<M>(kept, 5, 0.30, 0.70);  // a first index past the list removes nothing
    EXPECT_EQ(kept.size(), 1u);
}

TEST(InvalidVisualCollect, KeepsEachWindowOnceWithItsBestError) {
    Evidence evidence;
    multi_profile::Reads first;
    // These windows differ in the check flag alone and stay separate entries. The second batch
    // then keeps the lower error for each: 0.05 stays against 0.07, and 0.05 gives way to 0.03.
    first.observations = {window(1, 9, 0.05f, 0.2f, false), window(1, 9, 0.05f, 0.2f, true)};
    collect(evidence, first);
    multi_profile::Reads second;
    second.observations = {window(1, 9, 0.07f, 0.2f, false), window(1, 9, 0.03f, 0.2f, true)};
    collect(evidence, second);
    ASSERT_EQ(evidence.windows.size(), 2u);
    EXPECT_EQ(evidence.windows[0].mean_error, 0.05f);
    EXPECT_EQ(evidence.windows[1].mean_error, 0.03f);
    EXPECT_FALSE(evidence.capped);

    multi_profile::Reads dropped;
    dropped.observations_dropped = true;
    // Lost observations cap the evidence even when the list itself is empty.
    collect(evidence, dropped);
    EXPECT_TRUE(evidence.capped);
}

}  // namespace
}  // namespace brontive::invalid_visual
