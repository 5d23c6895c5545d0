/*
 * Gives two independent EAN-13 readings of the scanner's current profile, both as a LineDecode in
 * sample positions that the caller maps to the line. run_decode rebuilds the shared run list and
 * tries each 61-run window in both directions, while profile_decode calls the core's profile
 * decoder or replays a remembered result. The profile must have been sampled successfully
 * beforehand. profile_decode also replaces profile_conflicts, so a caller has to use those spans
 * before the next call. Both add to the work counters and never reset them.
 */
#include "core/candidate_scanner/line_decoders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

#include "core/modes.h"
#include "core/run_ean/evidence.h"
#include "support/each_mode.h"

namespace brontive::candidate_scanner {

namespace {

// Indices of the one-module guard bars and spaces among a symbol's 59 runs: 3 for the start guard,
// 24 for six digits, 5 in the centre from index 27, 24 more, then 3 from index 56.
constexpr std::array<std::size_t, 11> kGuardWidths{0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};

// Stricter than ==, since 0.0 and -0.0 differ here, so a cache hit stands for exactly the same
// input.
bool same_bits(const std::vector<float>& a, std::span<const float> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    return true;
}

// profile_decode adds these to the counters by index, so the order here and there must change
// together.
std::array<std::uint64_t, 6> trace_counts(const profile::BlurTrace& t) {
    return {t.edge_pairs, t.fitted_pairs, t.blur_candidates, t.blur_levels, t.blurred_decodes, t.conflict};
}

}  // namespace

template <Mode M>
LineDecode CandidateScanner<M>::run_decode(Work<M>& work) {
    runs.clear();
    multi_profile::append_profile_runs(profile, runs);

    LineDecode best;
    const std::size_t k = runs.size();
    if (k < kWindowRuns) return best;

    std::array<float, kSymbolRuns> forward{};
    std::array<float, kSymbolRuns> backward{};
    // Starting at 1 leaves a run before the symbol and the bound leaves one after it. With exactly
    // 61 runs only j = 1 fits, using runs 0 to 60.
    for (std::size_t j = 1; j + kWindowRuns - 1 <= k; ++j) {
        const multi_profile::Run& first = runs[j];
        if (!first.dark) continue;
        ++work.run_windows;

        const multi_profile::Run& last = runs[j + kSymbolRuns - 1];
        // An EAN-13 symbol is 95 modules wide. A span of 190 samples gives a module of 2, so each
        // quiet zone must be at least 14 samples long.
        const double module = static_cast<double>(last.end - first.start) / 95.0;
        const auto run_length = [](const multi_profile::Run& r) { return static_cast<double>(r.end - r.start); };
        if (!(module >= kMinModule) || run_length(runs[j - 1]) < kQuietModules * module ||
            run_length(runs[j + kSymbolRuns]) < kQuietModules * module)
            continue;
        ++work.quiet_pass;

        for (std::size_t i = 0; i < kSymbolRuns; ++i) forward[i] = static_cast<float>(run_length(runs[j + i]));
        const float m = static_cast<float>(module);
        const bool guards_consistent = std::all_of(kGuardWidths.begin(), kGuardWidths.end(), [&](std::size_t i) {
            return std::fabs(forward[i] / m - 1.0f) <= kGuardTolerance;
        });
        // Only counted: a symbol with ink-spread guards still decodes.
        if (guards_consistent) ++work.guard_pass;

        // A symbol scanned from its far end shows the same widths in reverse order, so both orders
        // are tried in each window.
        std::reverse_copy(forward.begin(), forward.end(), backward.begin());
        ++work.run_decoder_calls;
        const auto read_forward = run_ean::decode_evidence(forward);
        ++work.run_decoder_calls;
        const auto read_backward = run_ean::decode_evidence(backward);

        const std::array<const std::optional<run_ean::VisualEvidence>*, 2> reads{&read_forward, &read_backward};
        for (std::uint8_t direction = 0; direction < 2; ++direction) {
            const auto& r = *reads[direction];
            if (!r) continue;
            if (best.found && best.digits != r->digits) {
                // The line contradicts itself; choosing one of the readings would be a guess.
                ++work.conflicts;
                return LineDecode{};
            }
            // On equal error the earlier window or direction stays.
            if (!best.found || r->mean_error < best.mean_error) {
                best.found = true;
                // Run ends are exclusive and samples are centred on whole numbers, so edges lie
                // half a sample lower: runs from 10 to 200 span 9.5 to 199.5.
                best.start = static_cast<double>(first.start) - 0.5;
                best.end = static_cast<double>(last.end) - 0.5;
                best.mean_error = r->mean_error;
                best.margin = r->min_margin;
                best.digits = r->digits;
                best.direction = direction;
            }
        }
    }
    return best;
}

template <Mode M>
LineDecode CandidateScanner<M>::profile_decode(Work<M>& work) {
    // Cleared before the length test, so a rejected length leaves no spans of an earlier line.
    profile_conflicts.clear();
    const std::size_t n = profile.size();
    if (!profile_length_accepted<M>(n)) return LineDecode{};

    profile::ProfileDecode decode;
    std::array<std::uint64_t, 6> counts{};
    if constexpr (!M.profile_cache) {
        const profile::TracedDecode traced = profile::decode_with_blur_trace<M.profile>(profile);
        decode = traced.decode;
        counts = trace_counts(traced.trace);
        for (const auto& span : traced.trace.conflicts) profile_conflicts.push_back({span[0], span[1]});
    } else {
        // Separate slots keep a line of another length from evicting the fixed-length result. Each
        // slot remembers only its latest profile.
        std::optional<ProfileCache>& slot = profile_cache[n == profile::kFixedLength ? 0 : 1];
        if (!slot || !same_bits(slot->samples, profile)) {
            profile::BlurTrace trace;
            const std::uint8_t length_mode = n == profile::kFixedLength ? 0 : 1;
            profile::decode_impl_length<M.profile>(decode, profile, n, length_mode, trace);
            if (!slot) slot.emplace();
            slot->samples.assign(profile.begin(), profile.end());
            slot->conflicts = trace.conflicts;
            slot->counts = trace_counts(trace);
            slot->result = decode;
        }
        decode = slot->result;
        counts = slot->counts;
        for (const auto& span : slot->conflicts) profile_conflicts.push_back({span[0], span[1]});
    }

    // Added on a cache hit as well, so the counters do not depend on what the cache held.
    work.profile_boundary_pairs += counts[0];
    work.profile_digit_hypotheses += counts[1];
    work.forward_blur_calls += 1;
    work.forward_blur_windows += counts[2];
    work.forward_blur_model_attempts += counts[3];
    work.forward_blur_accepted_windows += counts[4];
    work.forward_blur_conflicts += counts[5];
    work.conflicts += counts[5];

    LineDecode line;
    line.mean_error = decode.mean_error;
    line.margin = decode.margin;
    line.digits = decode.digits;
    const double last_sample = static_cast<double>(n) - 1.0;
    // With any other status found stays false although digits and error are already copied, so
    // callers must test found first.
    if (decode.status == profile::kReadForward) {
        line.found = true;
        line.start = decode.span[0];
        line.end = decode.span[1];
    } else if (decode.status == profile::kReadReversed) {
        line.found = true;
        // Mirrors the span back to forward samples and swaps its ends to keep start below end:
        // with 512 samples, 100 to 400 becomes 111 to 411.
        line.start = last_sample - static_cast<double>(decode.span[1]);
        line.end = last_sample - static_cast<double>(decode.span[0]);
    }
    return line;
}

#define BRONTIVE_SCANNER_DECODERS(MODE)                                   \
    template LineDecode CandidateScanner<MODE>::run_decode(Work<MODE>&); \
    template LineDecode CandidateScanner<MODE>::profile_decode(Work<MODE>&);
BRONTIVE_EACH_MODE(BRONTIVE_SCANNER_DECODERS)
#undef BRONTIVE_SCANNER_DECODERS

}  // namespace brontive::candidate_scanner
