// The high and very_high fronts' last search for linear symbols: localisation proposals (the
// pipeline's, or the stripe detector's without it) swept again with the fast linear path under a
// few sampling variants, the bar codes the earlier scans left out searched where no read lies,
// and the seeds of the detail search turned into probes for EAN-13 and UPC-A.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/stripes/records.h"
#include "engine/detail/records.h"
#include "engine/fast_linear/line.h"
#include "engine/linear_duplicates/mode.h"
#include "engine/linear_recovery/passes.h"
#include "engine/reads/read.h"
#include "support/expected.h"

namespace brontive::formats {

// What differs between the two modes' recoveries.
struct LinearRecovery {
    // Proposals that no read covers, searched for Code 128, Code 39, ITF and Code 93.
    std::size_t uncovered_limit;
    // New ITF and Code 39 reads lying over an earlier EAN/UPC read are demoted when the retail
    // symbol decodes across their whole extent: an ITF or Code 39 pattern found inside the bars
    // of a retail symbol is not a second symbol.
    bool settle_conflicts;
    const linear_duplicates::Mode* merge;
    const detail::Mode* seeds;
};

// Runs the recovery for `mask` on the image, extending `reads` in place and, with keep_regions,
// `regions` with the regions of its passes. `pipeline_proposals` holds the pipeline's
// localisation proposals when the pipeline ran; otherwise the stripe detector proposes. Returns
// the regions of the reconciliation (demoted repeats and, where conflicts are settled, the
// demoted ITF and Code 39 reads), which the front adds after its finishing steps; or the error
// of the image check, the stripe detector or a proposal recovery.
template <fast_linear::Mode L, stripes::Mode S>
Expected<std::vector<read::Region>, sampling::Error> recover_linear(
    const LinearRecovery& mode, const sampling::ImageView& image, std::uint32_t mask, bool keep_regions,
    std::optional<std::span<const Envelope>> pipeline_proposals, fast_linear::Sampler<L>& sampler,
    stripes::Detector& detector, std::vector<read::Read>& reads, std::vector<read::Region>& regions);

}  // namespace brontive::formats
