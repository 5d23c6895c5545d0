/*
 * Checks the plain data behind a candidate scan: the work counters, the visitor that reports them,
 * the empty candidate and the rule that calls one unfinished. The name test lists the four cores
 * by hand because their expected keys differ, while the typed tests run once per core and branch
 * on its mode. No image is sampled; counters are set directly, through the visitor or through
 * note_run_count.
 */
#include "core/candidate_scanner/records.h"

#include <algorithm>
#include <set>
#include <utility>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/modes.h"
#include "modes.h"

namespace brontive::candidate_scanner {
namespace {

using testing::AllCores;

template <class C>
class CandidateRecords : public ::testing::Test {};
TYPED_TEST_SUITE(CandidateRecords, AllCores);

// Keeps the keys in visiting order, so callers can check position as well as presence. The const
// Work makes the visitor hand out const references.
template <Mode M>
std::vector<std::string> reported_names() {
    std::vector<std::string> names;
    const Work<M> work;
    for_each_reported(work, [&](std::string_view name, const std::uint64_t&) { names.emplace_back(name); });
    return names;
}

TEST(CandidateRecordsReport, EachCoreReportsItsOwnCounters) {
    struct Case {
        std::vector<std::string> names;
        std::size_t count;
        std::set<std::string> only_here;
    };
    // Names that at least one core leaves out. Without its own ones each core has the same number
    // of keys: 67 - 3, 65 - 1, 66 - 2 and 70 - 6 are all 64, so a counter added to the four cores
    // raises each expected count by one.
    const std::set<std::string> level_only = {"max_run_count",        "structural_retry_skipped",
                                              "selected_retry_limit", "discovery_requests",
                                              "phase_rescue_paths",   "invalid_consensus_observations",
                                              "invalid_consensus_blocks"};
    const Case cases[] = {
        {reported_names<kLow>(), 67, {"max_run_count", "structural_retry_skipped", "selected_retry_limit"}},
        {reported_names<kMedium>(), 65, {"selected_retry_limit"}},
        {reported_names<kHigh>(), 66, {"invalid_consensus_observations", "invalid_consensus_blocks"}},
        {reported_names<kVeryHigh>(), 70,
         {"discovery_requests", "phase_rescue_paths", "invalid_consensus_observations", "invalid_consensus_blocks",
          "max_run_count", "structural_retry_skipped"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.names.size(), c.count);
        EXPECT_EQ(std::set<std::string>(c.names.begin(), c.names.end()).size(), c.names.size()) << "repeated key";
        EXPECT_EQ(c.names.front(), "paths");
        // Checked both ways: a listed name must appear exactly once and an unlisted one not at
        // all, so a counter leaking into another core's report fails here.
        for (const std::string& name : level_only)
            EXPECT_EQ(std::count(c.names.begin(), c.names.end(), name), c.only_here.count(name) ? 1 : 0) << name;
        // The unreported fields never reach the report.
        EXPECT_EQ(std::count(c.names.begin(), c.names.end(), "shift_retries"), 0);
        EXPECT_EQ(std::count(c.names.begin(), c.names.end(), "initial_scan_done"), 0);
    }
    // Report order around the level-only fields.
    const auto vh = reported_names<kVeryHigh>();
    // The + 1 comparisons pin direct neighbours, so a new counter placed between two of these
    // names breaks them even if the total is updated.
    const auto at = [&](const char* n) { return std::find(vh.begin(), vh.end(), n) - vh.begin(); };
    EXPECT_EQ(at("discovery_requests"), at("bias_guard_pass") + 1);
    EXPECT_EQ(at("invalid_visual_seen"), at("invalid_consensus_blocks") + 1);
    EXPECT_EQ(at("max_run_count"), at("forward_blur_conflicts") + 1);
    EXPECT_EQ(vh.back(), "extrema_decoder_calls");
    EXPECT_EQ(reported_names<kLow>().back(), "selected_retry_limit");
}

// Writes 1, 2, 3 and so on through the visitor, then adds them up again. If two names led to one
// field, the later write would replace the earlier and the sum would be off; the 65 counters of
// kMedium must give 65 * 66 / 2 = 2145.
TYPED_TEST(CandidateRecords, ReportVisitorReachesTheCounters) {
    constexpr Mode M = TypeParam::mode;
    Work<M> work;
    std::uint64_t k = 0;
    for_each_reported(work, [&](std::string_view, std::uint64_t& value) { value = ++k; });
    EXPECT_EQ(work.paths, 1U);
    EXPECT_EQ(work.samples, 2U);
    std::uint64_t sum = 0;
    for_each_reported(std::as_const(work), [&](std::string_view, const std::uint64_t& value) { sum += value; });
    EXPECT_EQ(sum, k * (k + 1) / 2);
    EXPECT_NE(work, Work<M>{});
}

TYPED_TEST(CandidateRecords, FreshCandidateIsEmptyAndFinished) {
    constexpr Mode M = TypeParam::mode;
    const Quad quad = Quad::full_frame(40, 20);
    const Candidate<M> c = Candidate<M>::make(7, quad);
    EXPECT_TRUE(c.observations.empty());
    EXPECT_TRUE(c.tracks.empty());
    EXPECT_EQ(c.candidate_index, 7U);
    EXPECT_EQ(c.coverage, quad);
    EXPECT_EQ(c.work, Work<M>{});
    EXPECT_EQ(c.ms, 0.0);
    EXPECT_FALSE(c.sampling_error);
    EXPECT_FALSE(unfinished(c));
}

TYPED_TEST(CandidateRecords, UnfinishedByErrorOrAnyCap) {
    constexpr Mode M = TypeParam::mode;
    using Field = std::uint64_t Work<M>::*;
    // Any one of these being nonzero is enough. The second half of the test sets ordinary
    // counters, among them invalid_veto_reads, which must not count as a cap although its name
    // resembles the first entry.
    const Field caps[] = {&Work<M>::invalid_veto_intervals, &Work<M>::truncated_paths,
                          &Work<M>::retry_paths_pending,    &Work<M>::sampling_plan_capped,
                          &Work<M>::capped_paths,           &Work<M>::association_truncated};
    for (const Field f : caps) {
        Candidate<M> c = Candidate<M>::make(0, {});
        c.work.*f = 1;
        EXPECT_TRUE(unfinished(c));
    }
    Candidate<M> c = Candidate<M>::make(0, {});
    c.work.paths = 9;
    c.work.conflicts = 3;
    c.work.invalid_veto_reads = 2;
    EXPECT_FALSE(unfinished(c));
    c.sampling_error = true;
    EXPECT_TRUE(unfinished(c));
}

// The 80 after 90 shows that a smaller count does not lower the maximum, and the 200 that a larger
// one is ignored once the flag is set. Cores without run count tracking must leave the whole
// record untouched.
TYPED_TEST(CandidateRecords, RunCountIsAMaximumUntilTheInitialScanIsDone) {
    constexpr Mode M = TypeParam::mode;
    Work<M> work;
    note_run_count(work, 70);
    note_run_count(work, 90);
    note_run_count(work, 80);
    if constexpr (M.run_count_tracking) {
        EXPECT_EQ(work.max_run_count, 90U);
        work.initial_scan_done = true;
        note_run_count(work, 200);
        EXPECT_EQ(work.max_run_count, 90U);
    } else {
        EXPECT_EQ(work, Work<M>{});
    }
}

TYPED_TEST(CandidateRecords, PerCoreMembers) {
    constexpr Mode M = TypeParam::mode;
    constexpr bool invalid = M.effort == sampling::Effort::High || M.effort == sampling::Effort::VeryHigh;
    EXPECT_EQ((std::is_same_v<decltype(Observation<M>::invalid), bool>), invalid);
    EXPECT_EQ((std::is_same_v<decltype(CandidateScanner<M>::profile_cache), Absent>),
              M.effort == sampling::Effort::Low);
}

}  // namespace
}  // namespace brontive::candidate_scanner
