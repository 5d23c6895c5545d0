// The report object of a pipeline result, built from hand-made results so that every member and
// every null rule is reached, in the mode-generic form each front calls.
#include "engine/pipeline/report.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/modes.h"
#include "engine/modes.h"
#include "support/json_text.h"

namespace brontive::result {
namespace {

// A NaN stands for a number the report cannot write: the checks below expect null in its place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default nlohmann object keeps its keys sorted, so the result comes out in byte order
// whatever order the members were added in. Comparing whole lists catches an extra member as well
// as a missing one.
std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The same values serve every mode, so any difference between reports comes from the mode itself.
// They are mostly non-default, so a member that was dropped or left at its default shows up.
template <candidate_scanner::Mode M>
engine::Result<M> full_result() {
    engine::Result<M> result;
    result.proposals.push_back({Quad::from_coordinates({1, 2, 30, 2, 30, 20, 1, 20}), 0.75});
    // Only one coordinate and the score are NaN, which shows that null replaces the single bad
    // number while the rest of the polygon stays.
    result.proposals.push_back({Quad::from_coordinates({kNaN, 2, 30, 2, 30, 20, 1, 20}), kNaN});
    // Corners lie on the last pixel, not on the size: 64 by 48 gives 63 and 47. With two proposals
    // at indices 0 and 1, the window gets candidateIndex 2; the omitted count of 3 does not shift
    // it.
    result.search_window = Quad::full_frame(64, 48);
    result.omitted = 3;
    // Surfaces twice in the report, as the top-level localizationLimited and as workLimited inside
    // localization.
    result.localization_limited = true;
    result.flags = {.unbounded = true, .multiple = true, .keep_regions = false, .inspect = true};
    result.scan.frame.unfinished = true;
    result.scan.frame.merged = 4;
    read::Recovery recovery;
    recovery.report = std::make_shared<const nlohmann::json>(nlohmann::json{{"extraMs", 1.5}, {"searchLimited", true}});
    result.recovery = std::move(recovery);
    return result;
}

// A failed ASSERT returns from this helper only, so the calling test still goes on to the next
// mode.
template <candidate_scanner::Mode M>
void check_full_report(std::string_view name, bool source_cache) {
    const auto result = full_result<M>();
    const auto report = value(result, name);
    ASSERT_TRUE(report);
    const nlohmann::json& r = *report;
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"elapsedMs", "localization", "localizationLimited", "mode",
                                                     "multiple", "recovery", "scan", "schemaVersion",
                                                     "searchWindows"}));
    EXPECT_EQ(r["mode"], name);
    EXPECT_EQ(r["schemaVersion"], 2);
    EXPECT_EQ(r["multiple"], true);
    // Compared as text because a JSON integer 0 equals 0.0 by value; the text also pins the
    // floating-point form.
    EXPECT_EQ(json_text::write(r["elapsedMs"]), "0.0");
    EXPECT_EQ(r["localizationLimited"], true);

    EXPECT_EQ(json_text::write(r["localization"]),
              R"({"omitted":3,"proposals":[{"polygon":[[1.0,2.0],[30.0,2.0],[30.0,20.0],[1.0,20.0]],"score":0.75,)"
              R"("text":""},{"polygon":[[null,2.0],[30.0,2.0],[30.0,20.0],[1.0,20.0]],"score":null,"text":""}],)"
              R"("workLimited":true})");
    // The full-frame window is the candidate after the proposals.
    EXPECT_EQ(json_text::write(r["searchWindows"]),
              R"([{"candidateIndex":2,"kind":"full_frame_search","polygon":[[0.0,0.0],[63.0,0.0],[63.0,47.0],)"
              R"([0.0,47.0]]}])");
    EXPECT_EQ(r["recovery"], *result.recovery->report);

    // The frame report read back: its own members, in byte order, this mode's counters.
    const nlohmann::json& scan = r["scan"];
    EXPECT_EQ(keys_of(scan), (std::vector<std::string>{"barcodes", "candidates", "diagnostics", "reconciliation",
                                                        "unfinished"}));
    EXPECT_EQ(scan["unfinished"], true);
    EXPECT_EQ(scan["reconciliation"]["merged"], 4);
    EXPECT_EQ(scan["reconciliation"].count("source_cache_hits"), source_cache ? 1u : 0u);
    // The size check goes with the count above: 14 against 13 means source_cache_hits is the one
    // additional counter.
    EXPECT_EQ(scan["reconciliation"].size(), source_cache ? 14u : 13u);
    EXPECT_EQ(json_text::write(scan["diagnostics"]), R"({"observationCount":0,"observationsIncluded":false})");
}

TEST(PipelineReport, EveryMemberOfAFullResultInEveryMode) {
    check_full_report<candidate_scanner::kLow>("low", false);
    check_full_report<candidate_scanner::kMedium>("medium", false);
    check_full_report<candidate_scanner::kHigh>("high", false);
    check_full_report<candidate_scanner::kVeryHigh>("very-high", true);
}

// Without a full-frame window the list is empty; a detail search without a report adds nothing.
TEST(PipelineReport, OptionalMembers) {
    engine::Result<candidate_scanner::kMedium> result;
    // The recovery is present but its report pointer is null, a different case from having no
    // recovery at all.
    result.recovery = read::Recovery{};
    const auto report = value(result, "medium");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["searchWindows"], nlohmann::json::array());
    EXPECT_EQ(report->count("recovery"), 0u);
    EXPECT_EQ((*report)["multiple"], false);
    EXPECT_EQ(json_text::write((*report)["localization"]), R"({"omitted":0,"proposals":[],"workLimited":false})");
}

}  // namespace
}  // namespace brontive::result
