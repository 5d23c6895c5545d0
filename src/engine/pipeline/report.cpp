/*
 * Builds the JSON report of a finished scan from its result, which it leaves unchanged: the frame,
 * the localisation proposals, the full-frame search window if there was one and the recovery
 * report if one was made.
 */
#include "engine/pipeline/report.h"

#include <nlohmann/json.hpp>

#include "core/modes.h"
#include "core/region_json/frame_json.h"
#include "engine/modes.h"
#include "support/each_mode.h"
#include "support/json_text.h"

namespace brontive::result {

namespace {

nlohmann::json proposal_json(const Envelope& e) {
    nlohmann::json out = nlohmann::json::object();
    out["polygon"] = read::point_pairs_json(e.quad.coordinates());
    out["score"] = read::number_json(e.score);
    out["text"] = "";
    return out;
}

}  // namespace

template <candidate_scanner::Mode M>
Expected<nlohmann::json, sampling::Error> value(const engine::Result<M>& result, std::string_view mode) {
    nlohmann::json report = nlohmann::json::object();
    report["schemaVersion"] = 2;
    report["mode"] = std::string(mode);
    report["multiple"] = result.multiple();
    report["elapsedMs"] = 0.0;
    report["localizationLimited"] = result.localization_limited;
    // The frame writer's output goes through `read_object`, so the frame is nested as a JSON
    // object and not as a string.
    report["scan"] = json_text::read_object(region_json::frame_json<M>(result.scan.frame));

    nlohmann::json proposals = nlohmann::json::array();
    for (const auto& e : result.proposals) proposals.push_back(proposal_json(e));
    nlohmann::json localization = nlohmann::json::object();
    localization["proposals"] = std::move(proposals);
    localization["omitted"] = result.omitted;
    localization["workLimited"] = result.localization_limited;
    report["localization"] = std::move(localization);

    nlohmann::json windows = nlohmann::json::array();
    if (result.search_window) {
        nlohmann::json window = nlohmann::json::object();
        // The window is numbered right after the proposals: with five of them, at 0 to 4, it gets
        // 5.
        window["candidateIndex"] = static_cast<std::uint64_t>(result.proposals.size());
        window["kind"] = "full_frame_search";
        window["polygon"] = read::point_pairs_json(result.search_window->coordinates());
        windows.push_back(std::move(window));
    }
    // Written even when there was no window, as an empty array, whereas the `recovery` key below
    // is left out when there is no report.
    report["searchWindows"] = std::move(windows);
    if (result.recovery && result.recovery->report) report["recovery"] = *result.recovery->report;
    return report;
}

#define BRONTIVE_REPORT_VALUE(M) \
    template Expected<nlohmann::json, sampling::Error> value(const engine::Result<M>&, std::string_view);
// `value` is defined in this source file, so each mode's version has to be instantiated here for
// other files to link to it.
BRONTIVE_EACH_MODE_IN(candidate_scanner, BRONTIVE_REPORT_VALUE)
#undef BRONTIVE_REPORT_VALUE

}  // namespace brontive::result
