/*
 * Turns check-digit failures on one scan line into removed reads and markers. Windows from one or
 * more decodings accumulate in an Evidence, and the veto step then weighs each confident failure
 * against the valid windows over the same stretch. Spans are compared in profile samples while
 * windows are weighed, and in line positions once observations are touched. Evidence flagged as
 * capped changes counters only, so collecting must be finished before the veto step runs.
 */
#include "core/invalid_visual/vetoes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/modes.h"
#include "support/each_mode.h"
#include "support/numeric.h"

namespace brontive::invalid_visual {

namespace {

using multi_profile::WindowObservation;

// A NaN error or margin fails its comparison, so such a window never counts as confident.
bool confident_invalid(const WindowObservation& w) noexcept {
    return !w.check_ok && w.mean_error <= kMaxError && w.min_margin >= kMinMargin;
}

}  // namespace

// The capped flag is only ever set here, so one incomplete decoding marks the whole line until the
// evidence is cleared. A refused window does not stop the loop; later ones are still offered.
void collect(Evidence& evidence, const multi_profile::Reads& reads) {
    if (reads.observations_dropped) evidence.capped = true;
    for (const WindowObservation& w : reads.observations)
        if (!multi_profile::keep_observation(evidence.windows, w)) evidence.capped = true;
}

// Disjoint spans give a negative overlap, which is raised to 0. For [0, 10] and [1, 10] the
// overlap 9 reaches 0.8 * 10 = 8; for [0, 10] and [0, 7] the overlap 7 does not.
bool cover(double a0, double a1, double b0, double b1) noexcept {
    const double shared = std::fmax(std::fmin(a1, b1) - std::fmax(a0, b0), 0.0);
    return shared >= kCover * std::fmax(a1 - a0, b1 - b0);
}

template <candidate_scanner::Mode M>
void drop_vetoed_reads(std::vector<candidate_scanner::Observation<M>>& observations, std::size_t first, double t0,
                       double t1) {
    // Without this return, an index past the end would form an invalid iterator below.
    if (first >= observations.size()) return;
    const auto kept = std::remove_if(
        observations.begin() + static_cast<std::ptrdiff_t>(first), observations.end(),
        [&](const candidate_scanner::Observation<M>& o) { return !o.veto && cover(o.start, o.end, t0, t1); });
    observations.erase(kept, observations.end());
}

template <candidate_scanner::Mode M>
void apply(const Evidence& evidence, double offset, double from, double to,
           const std::optional<multi_profile::Span>& profile_read,
           std::vector<candidate_scanner::Observation<M>>& observations, std::size_t first, std::uint64_t axis,
           std::uint64_t n, candidate_scanner::Work<M>& work) {
    const auto& windows = evidence.windows;
    work.invalid_visual_seen += static_cast<std::uint64_t>(
        std::count_if(windows.begin(), windows.end(), [](const WindowObservation& w) { return !w.check_ok; }));
    // With windows lost, a valid one that decodes better might be absent, so no veto is drawn; the
    // failed windows are already counted above.
    if (evidence.capped) {
        ++work.invalid_veto_capped;
        ++work.truncated_paths;
        return;
    }

    // The list holds at most 512 windows, so the veto list fits a fixed array of indices.
    std::array<std::uint16_t, multi_profile::kMaxObservations> vetoes{};
    std::size_t veto_count = 0;
    const std::size_t listed = std::min(windows.size(), multi_profile::kMaxObservations);
    for (std::size_t i = 0; i < listed; ++i) {
        const WindowObservation& e = windows[i];
        if (!confident_invalid(e)) continue;
        // Stays empty when no valid window covers the stretch, and then there is nothing to
        // contradict.
        std::optional<float> best;
        for (const WindowObservation& v : windows) {
            if (!v.check_ok || !cover(v.start, v.end, e.start, e.end)) continue;
            if (!best || total_order_less(v.mean_error, *best)) best = v.mean_error;
        }
        // A tie spares the reads: with valid errors 0.05 and 0.04, an invalid 0.03 vetoes but an
        // invalid 0.04 does not.
        if (!best || !(e.mean_error < *best)) continue;
        // Windows with other digits can share an exact span; the first one listed supplies the
        // marker's error and margin.
        const bool listed_span =
            std::any_of(vetoes.begin(), vetoes.begin() + static_cast<std::ptrdiff_t>(veto_count),
                        [&](std::uint16_t k) { return windows[k].start == e.start && windows[k].end == e.end; });
        if (!listed_span) vetoes[veto_count++] = static_cast<std::uint16_t>(i);
    }

    const double count = static_cast<double>(n);
    for (std::size_t k = 0; k < veto_count; ++k) {
        const WindowObservation& v = windows[vetoes[k]];
        const double s = candidate_scanner::line_position(v.start, from, to, count);
        const double t = candidate_scanner::line_position(v.end, from, to, count);
        // The profile read is in samples like the window, so it is compared before conversion.
        // Such a conflict leaves a marker even when no observation was removed.
        const bool soft = profile_read && cover(v.start, v.end, profile_read->start, profile_read->end);
        const std::size_t before = observations.size();
        drop_vetoed_reads<M>(observations, first, s, t);
        const std::size_t removed = before - observations.size();
        // Reads already removed by an earlier overlapping veto are not counted again, and this
        // veto then adds no marker unless it is soft.
        if (!soft && removed == 0) continue;
        ++work.invalid_veto_intervals;
        work.invalid_veto_reads += removed;
        if (soft) ++work.invalid_soft_conflicts;
        ++work.conflicts;
        auto marker = candidate_scanner::line_observation<M>(axis, offset, s, t);
        marker.mean_error = v.mean_error;
        marker.margin = v.min_margin;
        // The flag also shields this marker from the later vetoes of this loop.
        marker.veto = true;
        observations.push_back(marker);
    }

    if constexpr (M.invalid_consensus) {
        for (std::size_t i = 0; i < listed; ++i) {
            const WindowObservation& e = windows[i];
            if (!confident_invalid(e)) continue;
            // Unlike the veto test, this needs no valid window at all, and a tie counts as beaten.
            // One window can therefore yield both a marker and an invalid observation.
            const bool beaten = std::any_of(windows.begin(), windows.end(), [&](const WindowObservation& v) {
                return v.check_ok && cover(v.start, v.end, e.start, e.end) && v.mean_error <= e.mean_error;
            });
            if (beaten) continue;
            auto o = candidate_scanner::line_observation<M>(axis, offset,
                                                            candidate_scanner::line_position(e.start, from, to, count),
                                                            candidate_scanner::line_position(e.end, from, to, count));
            o.mean_error = e.mean_error;
            o.margin = e.min_margin;
            o.digits = e.digits;
            o.invalid = true;
            o.veto = true;
            observations.push_back(o);
            ++work.invalid_consensus_observations;
        }
    }
}

// The template bodies live in this source file, so each mode used elsewhere needs its
// instantiation here to link.
#define BRONTIVE_VETOES(MODE)                                                                                \
    template void drop_vetoed_reads<candidate_scanner::MODE>(                                                \
        std::vector<candidate_scanner::Observation<candidate_scanner::MODE>>&, std::size_t, double, double); \
    template void apply<candidate_scanner::MODE>(                                                            \
        const Evidence&, double, double, double, const std::optional<multi_profile::Span>&,                  \
        std::vector<candidate_scanner::Observation<candidate_scanner::MODE>>&, std::size_t, std::uint64_t,   \
        std::uint64_t, candidate_scanner::Work<candidate_scanner::MODE>&);
BRONTIVE_EACH_MODE(BRONTIVE_VETOES)
#undef BRONTIVE_VETOES

}  // namespace brontive::invalid_visual
