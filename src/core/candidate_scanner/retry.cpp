// One planned retry segment of a candidate: sampled, decoded with the line cascade, and, when
// the stretch is too flat, given the second chances a probe or a line past the quadrilateral
// deserves.
#include <algorithm>
#include <cmath>

#include "core/candidate_scanner/records.h"
#include "core/candidate_scanner/sampling.h"
#include "core/modes.h"
#include "core/sampling/path_sampler.h"
#include "support/each_mode.h"

namespace brontive::candidate_scanner {

namespace {

// Maps gray values v to darkness (hi - v) / (hi - lo), clamped to [0, 1].
void to_darkness(std::span<const float> gray, double lo, double hi, std::vector<float>& out) {
    out.assign(gray.begin(), gray.end());
    sampling::darken(out, hi, hi - lo);
}

}  // namespace

template <Mode M>
void CandidateScanner<M>::retry_segment(const sampling::ImageView& image, const sampling::Transform& transform,
                                        const multi_scan::Segment& segment, Candidate<M>& candidate,
                                        bool cascade_decoding, bool interior_renormalization,
                                        bool dual_position_modes) {
    collector.coverage(candidate.coverage);
    Work<M>& work = candidate.work;
    ++work.paths;
    ++work.retry_paths;
    if (segment.capped) ++work.capped_paths;
    if (segment.unresolved) ++work.unresolved_probe_paths;

    const auto collect = [&] {
        collect_policy(segment.axis, work, candidate.observations, cascade_decoding, dual_position_modes,
                       segment.offset, segment.start, segment.end);
    };
    const auto collect_or_extend = [&] {
        const std::size_t before = candidate.observations.size();
        collect();
        if (candidate.observations.size() == before)
            extend_partial(image, transform, segment.axis, work, candidate.observations, cascade_decoding,
                           dual_position_modes, segment.offset, segment.start, segment.end);
    };

    const SampleResult sampled =
        sample_segment(image, transform, segment.axis, segment.samples, interior_renormalization, work, segment.offset,
                       segment.start, segment.end);
    if (!sampled) {
        candidate.sampling_error = true;
    } else if (*sampled) {
        collect_or_extend();
    } else {
        // A flat profile still holds the segment's gray values.
        bool normalised = false;
        if (segment.unresolved && !profile.empty()) {
            const auto [lo, hi] = std::minmax_element(profile.begin(), profile.end());
            const double low = *lo;
            const double high = *hi;
            if (std::isfinite(low) && std::isfinite(high) && high - low >= kMinContrast) {
                selection.assign(profile.begin(), profile.end());
                to_darkness(selection, low, high, profile);
                ++work.sparse_normalizations;
                collect();
                normalised = true;
            }
        }
        if (!normalised) ++work.low_contrast;
    }

    if (!interior_renormalization || candidate.sampling_error || !(segment.start < 0 || segment.end > 1)) return;
    // The stretch reaches past the quadrilateral: its outside may have set the contrast range,
    // so read it once more with the range of the samples inside.
    const std::size_t count = raw_profile.size();
    const double n = static_cast<double>(count);
    const auto position = [&](std::size_t i) {
        return segment.start + (segment.end - segment.start) * (static_cast<double>(i) + 0.5) / n;
    };
    std::size_t first = 0;
    std::size_t last = count;
    {
        std::size_t lo = 0, hi = count;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (position(mid) >= 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        first = lo;
        lo = first;
        hi = count;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (position(mid) > 1)
                hi = mid;
            else
                lo = mid + 1;
        }
        last = lo;
    }
    interior.assign(raw_profile.begin() + static_cast<std::ptrdiff_t>(first),
                    raw_profile.begin() + static_cast<std::ptrdiff_t>(last));
    const std::size_t k = interior.size();
    work.interior_values += k;
    if (k < kMinLineSamples) return;
    // The values at ranks k / 20 and 95 k / 100. Gray values read at mapped (finite) positions are
    // finite and never -0, so the ranks name one value each, whichever selection finds them.
    // The contrast test subtracts in double.
    const auto [lo, hi] = std::pair<double, double>{sampling::contrast_bounds(interior)};
    if (!std::isfinite(hi) || !std::isfinite(lo) || !(hi - lo >= kMinContrast)) return;
    to_darkness(raw_profile, lo, hi, profile);
    ++work.interior_paths;
    collect_or_extend();
}

#define BRONTIVE_SCANNER_RETRY(MODE)                                                                              \
    template void CandidateScanner<MODE>::retry_segment(const sampling::ImageView&, const sampling::Transform&,   \
                                                        const multi_scan::Segment&, Candidate<MODE>&, bool, bool, \
                                                        bool);
BRONTIVE_EACH_MODE(BRONTIVE_SCANNER_RETRY)
#undef BRONTIVE_SCANNER_RETRY

}  // namespace brontive::candidate_scanner
