// The medium front's last chance for linear symbols after the pipeline and the additional-format
// scan: localisation proposals (the pipeline's, or the stripe detector's without it) swept again
// with the fast linear path under a few sampling variants, the short retail codes tried on narrow
// stripe groups and on full-resolution crops of large images, and the bar codes searched where no
// read lies yet.
#pragma once

#include <cstdint>
#include <vector>

#include "core/modes.h"
#include "core/sampling/image_view.h"
#include "engine/pipeline/result.h"
#include "engine/reads/read.h"
#include "engine/entry/scanner.h"
#include "support/expected.h"

namespace brontive::formats {

// Runs inside the scanner's medium line sampler's source-cache scope, which is closed on every
// path. `pipeline` is null when the pipeline did not run. Extends `reads` in place (the bar-code
// pass replaces it with its reconciled list) and, with keep_regions, `regions` with the regions of
// the proposal passes. Returns the regions of the reconciliation, which the front adds after its
// finishing steps; or the error of an image check, the stripe detector, a proposal recovery or
// the short crops (the front then discards everything).
Expected<std::vector<read::Region>, sampling::Error> recover_linear_regions(
    engine::Scanner& scanner, const engine::Result<candidate_scanner::kMedium>* pipeline,
    const sampling::ImageView& image, std::uint32_t mask, bool keep_regions, std::vector<read::Read>& reads,
    std::vector<read::Region>& regions);

}  // namespace brontive::formats
