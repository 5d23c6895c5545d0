/*
 * Scans one quadrilateral line by line and joins the reads into tracks. Each line is sampled into
 * the scanner's profile buffer, either at image density or by the fixed-size sampler, and then
 * decoded from there as the policy's mode says. Accepted reads gather in the candidate's
 * observations, and association runs once, after the last line. A line that fails or is too flat
 * is skipped without ending the scan.
 */
#include "core/candidate_scanner/scan.h"

#include <algorithm>
#include <cmath>

#include "core/candidate_scanner/association.h"
#include "core/candidate_scanner/budgeted_association.h"
#include "core/candidate_scanner/line_decoders.h"
#include "core/candidate_scanner/sampling.h"
#include "core/modes.h"
#include "core/multi_profile/window_search.h"
#include "support/each_mode.h"

namespace brontive::candidate_scanner {

namespace {

// Offsets run from 0.2 (k = 0) through 0.5 (k = 10) to 0.8 (k = 20), the same span as the smaller
// sets.
constexpr std::array<double, 21> dense_offsets() {
    std::array<double, 21> a{};
    for (std::size_t k = 0; k < a.size(); ++k) a[k] = 0.2 + 0.03 * static_cast<double>(k);
    return a;
}

constexpr std::array<double, 21> kDense = dense_offsets();
constexpr std::array<double, 5> kNormal{0.2, 0.35, 0.5, 0.65, 0.8};
constexpr std::array<double, 3> kSparse{0.2, 0.5, 0.8};

// True when each corner coordinate lies within one pixel of the frame's corner of the same index.
// The negated comparison makes a NaN coordinate answer false.
bool full_frame(const Quad& q, const sampling::ImageView& image) {
    const Quad frame = Quad::full_frame(image.width, image.height);
    for (std::size_t i = 0; i < 4; ++i)
        if (!(std::fabs(q[i].x - frame[i].x) <= 1.0 && std::fabs(q[i].y - frame[i].y) <= 1.0)) return false;
    return true;
}

// A single read of modes 0 to 2, mapped from profile samples of a whole line.
template <Mode M>
void append_line_read(const LineDecode& d, std::uint64_t axis, double offset, std::size_t n, Candidate<M>& c) {
    // Turns sample indices back into positions along the line with the same centre formula the
    // native sampler uses. With 512 samples, start 100 gives 100.5 * 1.3 / 512 - 0.15, about
    // 0.105. n must be the size of the profile that was decoded, or the ends shift.
    const double count = static_cast<double>(n);
    Observation<M> o =
        line_observation<M>(axis, offset, (d.start + 0.5) * 1.3 / count - 0.15, (d.end + 0.5) * 1.3 / count - 0.15);
    o.mean_error = d.mean_error;
    o.margin = d.margin;
    o.digits = d.digits;
    c.observations.push_back(o);
    ++c.work.accepted_paths;
}

}  // namespace

// Dense wins when both flags are set. The spans view constants with static storage, so they stay
// valid after the call.
std::span<const double> line_offsets(const LinePolicy& policy) noexcept {
    if (policy.dense) return kDense;
    if (policy.sparse) return kSparse;
    return kNormal;
}

template <Mode M>
Candidate<M> scan_candidate(CandidateScanner<M>& scanner, const sampling::ImageView& image, const LinePolicy& policy,
                            bool primary_axis_only, std::uint64_t index, association::Budget& budget,
                            const Quad& quad) {
    // First, so that short reads of every line of this quadrilateral are filed under it, even
    // when it turns out to have no lines.
    scanner.collector.coverage(quad);
    Candidate<M> candidate = Candidate<M>::make(index, quad);
    const auto transform = scan::transform(quad);
    if (!transform) {
        // Without a transform no line can be placed, so the candidate goes back flagged and
        // unscanned.
        candidate.sampling_error = true;
        return candidate;
    }
    // The condition groups as (not primary only, or full frame) ? 2 : 1, so the frame is compared
    // only when the caller asked for one axis.
    const std::uint64_t axes = !primary_axis_only || full_frame(quad, image) ? 2 : 1;
    Work<M>& work = candidate.work;

    for (std::uint64_t axis = 0; axis < axes; ++axis) {
        for (const double offset : line_offsets(policy)) {
            ++work.paths;
            // Starts as "too flat", which is what remains when the fixed-size sampler succeeds
            // without returning a profile.
            SampleResult sampled = false;
            if (policy.native) {
                sampled = scanner.native_sample(image, *transform, axis, work, offset);
            } else {
                // native_sample adds its own samples; the fixed-size sampler is not given the
                // counters, so its samples are added here, even for a line that then fails.
                work.samples += sampling::kPathSamples;
                const auto line = scanner.sampler.sample(image, *transform, sampling::Path{axis, offset, 0.0, 0.15});
                if (!line) {
                    sampled = unexpected(line.error());
                } else if (*line) {
                    // The decoding calls below take no profile argument, so the sampler's result
                    // is copied into the scanner's buffer first.
                    scanner.profile.assign((**line).begin(), (**line).end());
                    sampled = true;
                }
            }
            if (!sampled) {
                // The flag stays set while the remaining lines are still read, so a candidate can
                // carry both observations and a sampling error.
                candidate.sampling_error = true;
                continue;
            }
            if (!*sampled) {
                ++work.low_contrast;
                continue;
            }

            const std::size_t n = scanner.profile.size();
            if (policy.mode == 3) {
                // The size before the cascade shows whether this line added a read; earlier lines'
                // observations do not count. Only a line that added none gets the partial
                // extension, as in retry_segment.
                const std::size_t before = candidate.observations.size();
                scanner.collect_policy(axis, work, candidate.observations, kPlainCascade,
                                       multi_profile::kUnbiased, offset, kLineFrom, kLineTo);
                if (candidate.observations.size() == before)
                    scanner.extend_partial(image, *transform, axis, work, candidate.observations, kPlainCascade,
                                           multi_profile::kUnbiased, offset,
                                           kLineFrom, kLineTo);
            } else if (policy.mode == 0) {
                const LineDecode d = scanner.profile_decode(work);
                if (d.found) append_line_read(d, axis, offset, n, candidate);
            } else if (policy.mode == 1) {
                const LineDecode d = scanner.run_decode(work);
                if (d.found) append_line_read(d, axis, offset, n, candidate);
            } else if (policy.mode == 2) {
                // Both decoders run on the same profile. Different digits count as a conflict and
                // drop the line, while a read found by just one decoder is accepted. When both
                // agree, the profile decoder's ends, error and margin are kept.
                const LineDecode p = scanner.profile_decode(work);
                const LineDecode r = scanner.run_decode(work);
                if (p.found && r.found && p.digits != r.digits)
                    ++work.conflicts;
                else if (p.found || r.found)
                    append_line_read(p.found ? p : r, axis, offset, n, candidate);
            }
        }
    }

    // Taken after the loop, because adding observations can reallocate the vector and would leave
    // an earlier span dangling.
    const std::span<const Observation<M>> observations(candidate.observations);
    if (policy.mode == 3) {
        if constexpr (M.invalid_consensus)
            candidate.tracks =
                association::assemble_many_budget_inner(image, *transform, observations, work, association::kQuadSpanRule,
                                                          budget, association::kGroupTracksOnly);
        else
            candidate.tracks =
                association::assemble_many_budget_options(image, *transform, observations, work, association::kQuadSpanRule,
                                                          budget, association::kGroupTracksOnly);
    } else {
        // Modes 0 to 2 join their reads without drawing on the shared budget.
        candidate.tracks = association::assemble(image, *transform, observations, work);
    }
    candidate.ms = 0;
    return candidate;
}

// Instantiates the scan for each mode, since the template's body is visible only in this source
// file.
#define BRONTIVE_SCAN_CANDIDATE(MODE)                                                                               \
    template Candidate<MODE> scan_candidate(CandidateScanner<MODE>&, const sampling::ImageView&, const LinePolicy&, \
                                            bool, std::uint64_t, association::Budget&, const Quad&);
BRONTIVE_EACH_MODE(BRONTIVE_SCAN_CANDIDATE)
#undef BRONTIVE_SCAN_CANDIDATE

}  // namespace brontive::candidate_scanner
