// The entry through which a pipeline scans one image's candidate quadrilaterals with a detection
// core: the multi-line scan of every candidate, the reconciliation of their reads into the
// frame's barcodes, and the list of candidates whose sampling failed.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/frame/reconcile.h"
#include "core/multi_scan/policy.h"
#include "core/sampling/image_view.h"
#include "support/expected.h"

namespace brontive::region_scan {

// A candidate whose sampling failed: its index and whether its quadrilateral gives a transform.
struct Failed {
    std::uint64_t candidate_index = 0;
    bool transform_valid = false;
    friend bool operator==(const Failed&, const Failed&) = default;
};

template <candidate_scanner::Mode M>
struct ScanResult {
    frame::Frame<M> frame;
    std::vector<Failed> failed;
};

template <candidate_scanner::Mode M>
std::vector<Failed> failed_candidates(std::span<const candidate_scanner::Candidate<M>> candidates);

// The candidate scanner (with its short-retail collector) is the region scanner's only state;
// its buffers are reused from image to image and no result depends on an earlier one. The
// caller prepares the collector before each scan.
template <candidate_scanner::Mode M>
    requires(M.effort == sampling::Effort::Low || M.effort == sampling::Effort::Medium)
class RegionScanner {
public:
    candidate_scanner::CandidateScanner<M> scanner;

    // Parameters for more than 64 quadrilaterals or a policy out of range.
    Expected<ScanResult<M>, sampling::Error> scan(const sampling::ImageView& image, std::span<const Quad> quads,
                                                  const multi_scan::ScanPolicy<M>& policy);
};

// The scan execution and the reconciliation in one call.
template <candidate_scanner::Mode M>
Expected<frame::Frame<M>, sampling::Error> scan_frame(candidate_scanner::CandidateScanner<M>& scanner,
                                                      const sampling::ImageView& image, std::span<const Quad> quads,
                                                      const multi_scan::ScanPolicy<M>& policy);

}  // namespace brontive::region_scan
