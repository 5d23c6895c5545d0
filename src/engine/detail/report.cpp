/*
 * Turns what a detail search recorded into JSON. recovery_report is the outermost step: it passes
 * its three spans through array_of, which applies one of the small writers to each item.
 * attempt_json reuses the same read and proposal writers, so a read or a proposal has one shape
 * wherever it appears in the report.
 */
#include "engine/detail/report.h"

#include <memory>

#include <nlohmann/json.hpp>

namespace brontive::detail {

namespace {

// Starting from an explicit array makes an empty span come out as [] and not as null.
template <class T, class F>
nlohmann::json array_of(std::span<const T> items, F&& write) {
    nlohmann::json out = nlohmann::json::array();
    for (const T& item : items) out.push_back(write(item));
    return out;
}

}  // namespace

nlohmann::json read_summary(const read::Read& read) {
    nlohmann::json out = nlohmann::json::object();
    // The key is written even without an axis, as null, so readers of the report find the same
    // keys in each read.
    out["axis"] = read.axis ? nlohmann::json(*read.axis) : nlohmann::json(nullptr);
    if (read.candidate_indices) {
        out["candidate_indices"] = nlohmann::json::array();
        for (const std::uint64_t i : *read.candidate_indices) out["candidate_indices"].push_back(i);
    } else {
        out["candidate_indices"] = nullptr;
    }
    out["polygon"] = read::polygon_json(read.polygon);
    out["support"] = read.support;
    out["text"] = read.text;
    return out;
}

nlohmann::json proposal_json(const Proposal& proposal) {
    nlohmann::json out = nlohmann::json::object();
    out["polygon"] = read::polygon_json(proposal.quad.coordinates());
    out["score"] = read::number_json(proposal.score);
    out["text"] = proposal.text;
    return out;
}

nlohmann::json attempt_json(const Attempt& attempt) {
    nlohmann::json out = nlohmann::json::object();
    out["deferredReads"] = array_of(std::span<const read::Read>(attempt.deferred_reads), read_summary);
    out["factor"] = attempt.factor;
    // An attempt without a frame report gives an empty object here, not null as for a read's
    // missing axis.
    out["frame"] = attempt.frame ? *attempt.frame : nlohmann::json::object();
    out["h"] = attempt.h;
    // A list of one, so that it has the same shape as the report's own "proposals".
    out["proposals"] = nlohmann::json::array({proposal_json(attempt.proposal)});
    out["reads"] = array_of(std::span<const read::Read>(attempt.reads), read_summary);
    out["unfinished"] = attempt.unfinished;
    out["w"] = attempt.w;
    out["x"] = attempt.x0;
    out["y"] = attempt.y0;
    return out;
}

types::Report recovery_report(std::span<const read::Read> additions, std::span<const Attempt> attempts,
                              std::span<const Proposal> proposals, std::chrono::steady_clock::time_point start) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    types::Duration elapsed;
    // The casts below are to unsigned types, so a negative count would become a huge one; zero or
    // less leaves the duration as constructed. 2500000000 ns splits into 2 s and 500000000 ns.
    if (ns > 0) {
        elapsed.seconds = static_cast<std::uint64_t>(ns / 1000000000);
        elapsed.nanoseconds = static_cast<std::uint32_t>(ns % 1000000000);
    }
    auto out = std::make_shared<nlohmann::json>(nlohmann::json::object());
    (*out)["additions"] = array_of(additions, read_summary);
    (*out)["attempts"] = array_of(attempts, attempt_json);
    (*out)["extraMs"] = read::number_json(elapsed.milliseconds());
    (*out)["proposals"] = array_of(proposals, proposal_json);
    (*out)["searchLimited"] = true;
    return out;
}

}  // namespace brontive::detail
