/*
 * Runs a scan policy over an image's quadrilaterals, reconciles the candidates into one frame, and
 * lists those that could not be sampled. A sampling error from the policy ends the scan before
 * reconciliation and goes back to the caller unchanged. The failure list comes from the candidates
 * the finished frame holds, so it is built last.
 */
#include "core/region_scan/region_scanner.h"

#include "core/modes.h"
#include "support/each_mode.h"

namespace brontive::region_scan {

template <candidate_scanner::Mode M>
std::vector<Failed> failed_candidates(std::span<const candidate_scanner::Candidate<M>> candidates) {
    std::vector<Failed> failed;
    // The transform is computed again from the coverage, so an entry tells a quadrilateral that
    // gives no transform from one whose sampling failed although it gives one.
    for (const auto& c : candidates)
        if (c.sampling_error) failed.push_back({c.candidate_index, scan::transform(c.coverage).has_value()});
    return failed;
}

template <candidate_scanner::Mode M>
Expected<frame::Frame<M>, sampling::Error> scan_frame(candidate_scanner::CandidateScanner<M>& scanner,
                                                      const sampling::ImageView& image, std::span<const Quad> quads,
                                                      const multi_scan::ScanPolicy<M>& policy) {
    auto candidates = scanner.execute_policy(image, quads, policy);
    if (!candidates) return unexpected(candidates.error());
    return frame::reconcile_image(image, std::move(*candidates), policy);
}

template <candidate_scanner::Mode M>
Expected<ScanResult<M>, sampling::Error> RegionScanner<M>::scan(const sampling::ImageView& image,
                                                                std::span<const Quad> quads,
                                                                const multi_scan::ScanPolicy<M>& policy) {
    auto frame = scan_frame(scanner, image, quads, policy);
    if (!frame) return unexpected(frame.error());
    ScanResult<M> result{std::move(*frame), {}};
    // Naming M allows an implicit conversion to the span parameter, which template deduction does
    // not consider.
    result.failed = failed_candidates<M>(result.frame.candidates);
    return result;
}

// The templates are defined in this source file, so other sources link against these
// instantiations. A mode outside the class's effort constraint would not compile here.
#define BRONTIVE_REGION_SCAN(MODE)                                                                               \
    template std::vector<Failed> failed_candidates(std::span<const candidate_scanner::Candidate<candidate_scanner::MODE>>); \
    template Expected<frame::Frame<candidate_scanner::MODE>, sampling::Error> scan_frame(                       \
        candidate_scanner::CandidateScanner<candidate_scanner::MODE>&, const sampling::ImageView&,              \
        std::span<const Quad>, const multi_scan::ScanPolicy<candidate_scanner::MODE>&);                          \
    template class RegionScanner<candidate_scanner::MODE>;
BRONTIVE_EACH_MODE(BRONTIVE_REGION_SCAN)
#undef BRONTIVE_REGION_SCAN

}  // namespace brontive::region_scan
