// The work counters of one scanned candidate quadrilateral, and what each detection core keeps of
// them. The frame report writes the reported counters as one flat object in declaration order,
// so the order of the members below is part of the report's text.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/lowres/photo/mode.h"
#include "core/multi_profile/mode.h"
#include "core/multi_scan/execution.h"
#include "core/profile/decoder.h"
#include "core/sampling/mode.h"

namespace brontive::candidate_scanner {

// What sets the candidate scanners of the cores apart. The scanning rules are written once;
// every difference between the cores is one of these switches.
struct Mode {
    sampling::Effort effort;
    profile::Mode profile;       // the guard-fitted profile decoder (its accepted lengths)
    multi_profile::Mode runs;    // the run splitter and window search of the line decoders
    bool profile_cache;          // profile_decode remembers its last decode per length class
    bool invalid_flag;           // observations carry `invalid`
    bool invalid_consensus;      // invalid_consensus_observations, invalid_consensus_blocks
    bool run_count_tracking;     // max_run_count and initial_scan_done
    bool structural_retry;       // structural_retry_skipped
    bool selected_retry_limit;   // selected_retry_limit
    bool shift_retries;          // shift_retries (not reported)
    bool discovery_counters;     // discovery_requests, phase_rescue_paths
    bool diagnostic_profile;     // CandidateScanner::diagnostic_profile exists
    bool point;                  // candidate_scanner::point exists
    bool collector_local;        // retail_pipeline::Collector::local exists (the others do its steps inline)
    bool set_primary;            // retail_pipeline::Collector::set_primary exists
    // The profile-decoding fallback of a line other than 512 samples also needs the line to be
    // unread and to hold 30..85 runs; a run read the fallback confirms there turns secondary.
    bool gated_fallback;
    // The long-line shift retries run only while CandidateScanner::long_line_bias is set.
    bool long_line_switch;
    // Three lines per axis in every scan of the core (multi_fixed3) instead of five.
    bool three_lines;
    // The scan policy carries the strong and barcode-shaped region masks.
    bool region_masks;
    // The multi-line scan's execution, and the photo recovery of small unread candidates (none
    // in low).
    const multi_scan::Execution* execution;
    const lowres::photo::Mode* photo;
};

// The stand-in of a member that a core does not have: no storage, no value, always equal.
struct Absent {
    friend constexpr bool operator==(Absent, Absent) noexcept { return true; }
};

// The member type T in the cores where `present` holds, Absent elsewhere. Declare such members
// [[no_unique_address]] and touch them only under `if constexpr`.
template <bool present, class T>
using Only = std::conditional_t<present, T, Absent>;

template <Mode M>
struct Work {
    using Count = std::uint64_t;
    static constexpr Mode mode = M;

    Count paths = 0;
    Count samples = 0;
    Count low_contrast = 0;
    Count run_windows = 0;
    Count quiet_pass = 0;
    Count guard_pass = 0;
    Count run_decoder_calls = 0;
    Count accepted_paths = 0;
    Count conflicts = 0;
    Count continuity_samples = 0;
    Count continuity_rejects = 0;
    Count capped_paths = 0;
    Count profile_boundary_pairs = 0;
    Count profile_digit_hypotheses = 0;
    Count truncated_paths = 0;
    Count retry_paths = 0;
    Count retry_paths_pending = 0;
    Count sampling_plan_capped = 0;
    Count discovery_paths = 0;
    Count scale_hint_used = 0;
    Count unresolved_probe_paths = 0;
    Count sparse_normalizations = 0;
    Count association_checks = 0;
    Count association_truncated = 0;
    Count continuity_capped_links = 0;
    Count retained_initial_detections = 0;
    Count cleanup_paths = 0;
    Count cleanup_examined = 0;
    Count cleanup_removed_runs = 0;
    Count cleanup_pixels = 0;
    Count interior_paths = 0;
    Count interior_values = 0;
    Count bias_paths = 0;
    Count bias_model_pass = 0;
    Count bias_guard_pass = 0;
    [[no_unique_address]] Only<M.discovery_counters, Count> discovery_requests{};
    [[no_unique_address]] Only<M.discovery_counters, Count> phase_rescue_paths{};
    [[no_unique_address]] Only<M.invalid_consensus, Count> invalid_consensus_observations{};
    [[no_unique_address]] Only<M.invalid_consensus, Count> invalid_consensus_blocks{};
    Count invalid_visual_seen = 0;
    Count invalid_veto_intervals = 0;
    Count invalid_veto_reads = 0;
    Count invalid_soft_conflicts = 0;
    Count invalid_veto_capped = 0;
    Count continuity_cache_hits = 0;
    Count extension_cache_hits = 0;
    Count extension_samples = 0;
    Count extension_claims = 0;
    Count extension_capped = 0;
    Count reuse_claims = 0;
    Count reuse_claims_rejected = 0;
    Count reuse_checks = 0;
    Count reuse_checks_capped = 0;
    Count reuse_paths_changed = 0;
    Count reuse_paths_removed = 0;
    Count reuse_paths_split = 0;
    Count reuse_short_pieces = 0;
    Count forward_blur_calls = 0;
    Count forward_blur_windows = 0;
    Count forward_blur_model_attempts = 0;
    Count forward_blur_accepted_windows = 0;
    Count forward_blur_conflicts = 0;
    // The largest run count of a line decoded before initial_scan_done was set: a maximum.
    [[no_unique_address]] Only<M.run_count_tracking, Count> max_run_count{};
    [[no_unique_address]] Only<M.structural_retry, Count> structural_retry_skipped{};
    Count redundant_decode_calls_avoided = 0;
    Count extrema_calls = 0;
    Count extrema_examined = 0;
    Count extrema_capped = 0;
    Count extrema_ambiguous = 0;
    Count extrema_decoder_calls = 0;
    // The retry-path limit chosen for the candidate: a value, not a count.
    [[no_unique_address]] Only<M.selected_retry_limit, Count> selected_retry_limit{};

    // Not reported.
    [[no_unique_address]] Only<M.shift_retries, Count> shift_retries{};  // at most 8
    [[no_unique_address]] Only<M.run_count_tracking, bool> initial_scan_done{};

    friend bool operator==(const Work&, const Work&) = default;
};

// Calls visit(name, value) for every reported counter of the core, in report order; `value` is a
// reference into `work` (const when `work` is).
template <class W, class Visit>
void for_each_reported(W& work, Visit&& visit) {
    constexpr Mode M = std::remove_cvref_t<W>::mode;
    visit(std::string_view{"paths"}, work.paths);
    visit(std::string_view{"samples"}, work.samples);
    visit(std::string_view{"low_contrast"}, work.low_contrast);
    visit(std::string_view{"run_windows"}, work.run_windows);
    visit(std::string_view{"quiet_pass"}, work.quiet_pass);
    visit(std::string_view{"guard_pass"}, work.guard_pass);
    visit(std::string_view{"run_decoder_calls"}, work.run_decoder_calls);
    visit(std::string_view{"accepted_paths"}, work.accepted_paths);
    visit(std::string_view{"conflicts"}, work.conflicts);
    visit(std::string_view{"continuity_samples"}, work.continuity_samples);
    visit(std::string_view{"continuity_rejects"}, work.continuity_rejects);
    visit(std::string_view{"capped_paths"}, work.capped_paths);
    visit(std::string_view{"profile_boundary_pairs"}, work.profile_boundary_pairs);
    visit(std::string_view{"profile_digit_hypotheses"}, work.profile_digit_hypotheses);
    visit(std::string_view{"truncated_paths"}, work.truncated_paths);
    visit(std::string_view{"retry_paths"}, work.retry_paths);
    visit(std::string_view{"retry_paths_pending"}, work.retry_paths_pending);
    visit(std::string_view{"sampling_plan_capped"}, work.sampling_plan_capped);
    visit(std::string_view{"discovery_paths"}, work.discovery_paths);
    visit(std::string_view{"scale_hint_used"}, work.scale_hint_used);
    visit(std::string_view{"unresolved_probe_paths"}, work.unresolved_probe_paths);
    visit(std::string_view{"sparse_normalizations"}, work.sparse_normalizations);
    visit(std::string_view{"association_checks"}, work.association_checks);
    visit(std::string_view{"association_truncated"}, work.association_truncated);
    visit(std::string_view{"continuity_capped_links"}, work.continuity_capped_links);
    visit(std::string_view{"retained_initial_detections"}, work.retained_initial_detections);
    visit(std::string_view{"cleanup_paths"}, work.cleanup_paths);
    visit(std::string_view{"cleanup_examined"}, work.cleanup_examined);
    visit(std::string_view{"cleanup_removed_runs"}, work.cleanup_removed_runs);
    visit(std::string_view{"cleanup_pixels"}, work.cleanup_pixels);
    visit(std::string_view{"interior_paths"}, work.interior_paths);
    visit(std::string_view{"interior_values"}, work.interior_values);
    visit(std::string_view{"bias_paths"}, work.bias_paths);
    visit(std::string_view{"bias_model_pass"}, work.bias_model_pass);
    visit(std::string_view{"bias_guard_pass"}, work.bias_guard_pass);
    if constexpr (M.discovery_counters) {
        visit(std::string_view{"discovery_requests"}, work.discovery_requests);
        visit(std::string_view{"phase_rescue_paths"}, work.phase_rescue_paths);
    }
    if constexpr (M.invalid_consensus) {
        visit(std::string_view{"invalid_consensus_observations"}, work.invalid_consensus_observations);
        visit(std::string_view{"invalid_consensus_blocks"}, work.invalid_consensus_blocks);
    }
    visit(std::string_view{"invalid_visual_seen"}, work.invalid_visual_seen);
    visit(std::string_view{"invalid_veto_intervals"}, work.invalid_veto_intervals);
    visit(std::string_view{"invalid_veto_reads"}, work.invalid_veto_reads);
    visit(std::string_view{"invalid_soft_conflicts"}, work.invalid_soft_conflicts);
    visit(std::string_view{"invalid_veto_capped"}, work.invalid_veto_capped);
    visit(std::string_view{"continuity_cache_hits"}, work.continuity_cache_hits);
    visit(std::string_view{"extension_cache_hits"}, work.extension_cache_hits);
    visit(std::string_view{"extension_samples"}, work.extension_samples);
    visit(std::string_view{"extension_claims"}, work.extension_claims);
    visit(std::string_view{"extension_capped"}, work.extension_capped);
    visit(std::string_view{"reuse_claims"}, work.reuse_claims);
    visit(std::string_view{"reuse_claims_rejected"}, work.reuse_claims_rejected);
    visit(std::string_view{"reuse_checks"}, work.reuse_checks);
    visit(std::string_view{"reuse_checks_capped"}, work.reuse_checks_capped);
    visit(std::string_view{"reuse_paths_changed"}, work.reuse_paths_changed);
    visit(std::string_view{"reuse_paths_removed"}, work.reuse_paths_removed);
    visit(std::string_view{"reuse_paths_split"}, work.reuse_paths_split);
    visit(std::string_view{"reuse_short_pieces"}, work.reuse_short_pieces);
    visit(std::string_view{"forward_blur_calls"}, work.forward_blur_calls);
    visit(std::string_view{"forward_blur_windows"}, work.forward_blur_windows);
    visit(std::string_view{"forward_blur_model_attempts"}, work.forward_blur_model_attempts);
    visit(std::string_view{"forward_blur_accepted_windows"}, work.forward_blur_accepted_windows);
    visit(std::string_view{"forward_blur_conflicts"}, work.forward_blur_conflicts);
    if constexpr (M.run_count_tracking) visit(std::string_view{"max_run_count"}, work.max_run_count);
    if constexpr (M.structural_retry) visit(std::string_view{"structural_retry_skipped"}, work.structural_retry_skipped);
    visit(std::string_view{"redundant_decode_calls_avoided"}, work.redundant_decode_calls_avoided);
    visit(std::string_view{"extrema_calls"}, work.extrema_calls);
    visit(std::string_view{"extrema_examined"}, work.extrema_examined);
    visit(std::string_view{"extrema_capped"}, work.extrema_capped);
    visit(std::string_view{"extrema_ambiguous"}, work.extrema_ambiguous);
    visit(std::string_view{"extrema_decoder_calls"}, work.extrema_decoder_calls);
    if constexpr (M.selected_retry_limit) visit(std::string_view{"selected_retry_limit"}, work.selected_retry_limit);
}

// Raises max_run_count to `runs` unless the candidate's initial scan is done; a core that does not
// track run counts ignores the call.
template <Mode M>
void note_run_count(Work<M>& work, std::uint64_t runs) noexcept {
    if constexpr (M.run_count_tracking) {
        if (!work.initial_scan_done && runs > work.max_run_count) work.max_run_count = runs;
    }
}

}  // namespace brontive::candidate_scanner
