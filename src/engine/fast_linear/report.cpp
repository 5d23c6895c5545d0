// The inspection report of the low mode's fast linear scan.
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/entry/front.h"
#include "engine/fast_linear/scan.h"
#include "engine/pipeline/result.h"

namespace brontive::fast_linear {

namespace {

// Builds the low mode's inspection report as a JSON object from the scan's flags, line count,
// envelopes and regions. scan_report writes the fixed fields first and adds the localisation,
// search window and region details only when regions are kept. Coordinates and scores go through
// number, so a non-finite value cannot reach the output as a number.
nlohmann::json number(double v) {
    // JSON has no NaN or infinity; null keeps the field present.
    if (!std::isfinite(v)) return nullptr;
    return v;
}

nlohmann::json point(double x, double y) { return nlohmann::json::array({number(x), number(y)}); }

}  // namespace

nlohmann::json proposal_json(const Envelope& envelope) {
    nlohmann::json polygon = nlohmann::json::array();
    for (const Point& p : envelope.quad.corners) polygon.push_back(point(p.x, p.y));
    return nlohmann::json{{"polygon", std::move(polygon)}, {"score", number(envelope.score)}, {"text", ""}};
}

nlohmann::json scan_report(std::uint32_t flags, std::uint64_t lines, std::span<const Envelope> envelopes,
                           std::uint64_t width, std::uint64_t height, std::span<const read::Region> regions) {
    const engine::Flags switches = engine::flags_of(flags);
    nlohmann::json report = nlohmann::json::object();
    report["schemaVersion"] = std::uint64_t{2};
    report["mode"] = "low";
    report["policy"] = "low-fast";
    report["tier"] = std::uint64_t{0};
    report["multiple"] = switches.multiple;
    report["elapsedMs"] = 0.0;
    report["localizationLimited"] = false;
    report["lines"] = lines;
    report["scan"] = nlohmann::json{{"barcodes", nlohmann::json::array()}, {"unfinished", true}};
    // Without this flag the keys below are absent, not empty.
    if (switches.keep_regions) {
        nlohmann::json proposals = nlohmann::json::array();
        for (const Envelope& e : envelopes) proposals.push_back(proposal_json(e));
        report["localization"] =
            nlohmann::json{{"proposals", std::move(proposals)}, {"omitted", nullptr}, {"workLimited", false}};
        const double w = static_cast<double>(width), h = static_cast<double>(height);
        nlohmann::json window = nlohmann::json::object();
        // The window is numbered after the proposals: with 3 envelopes at 0 to 2 it gets index 3.
        window["candidateIndex"] = static_cast<std::uint64_t>(envelopes.size());
        window["kind"] = "full_frame_search";
        // The corners reach the full width and height, not the last pixel: a 640 pixel wide image
        // gives x = 640.
        window["polygon"] = nlohmann::json::array({point(0.0, 0.0), point(w, 0.0), point(w, h), point(0.0, h)});
        report["searchWindows"] = nlohmann::json::array({std::move(window)});
        nlohmann::json list = nlohmann::json::array();
        for (const read::Region& r : regions) list.push_back(r.serialize());
        // These keys extend the scan object assigned above, so that assignment has to come first.
        report["scan"]["regions"] = std::move(list);
        report["scan"]["candidates"] = nlohmann::json::array();
        report["scan"]["candidateDetailsAvailable"] = false;
    }
    return report;
}

}  // namespace brontive::fast_linear
