// The fronts' road for EAN-13 alone without add-ons: the retail pipeline and nothing else. Its
// tail and report serve every mode's pipeline result.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/result.h"
#include "engine/reads/read.h"
#include "engine/entry/scanner.h"
#include "support/expected.h"
#include "support/types.h"

namespace brontive::formats {

// The localisation proposals no read used, then the detail search's unread quads; nothing unless
// the result keeps regions.
template <candidate_scanner::Mode M>
std::vector<read::Region> unread_regions(const engine::Result<M>& result, const std::vector<read::Read>& reads);

// One 13-digit read per reconciled barcode of the pipeline's frame, in the frame's order.
template <candidate_scanner::Mode M>
std::vector<read::Read> primary_reads(const engine::Result<M>& result);

// The primary reads, the unread regions and, when the result was inspected, its report, whose
// "mode" is `report_mode` (the mode's `FrontMode::report_name`). `image` is the scanned one.
template <candidate_scanner::Mode M>
Expected<types::EngineScan, sampling::Error> primary_result(const engine::Result<M>& result,
                                                            const sampling::ImageView& image,
                                                            std::string_view report_mode);

// The pipeline with the caller's flags, no hints, the primary list merged and no short codes.
template <const pipeline::Mode& P>
Expected<types::EngineScan, sampling::Error> scan_ean13(engine::Scanner& scanner, const sampling::ImageView& image,
                                                        std::uint32_t flags, std::string_view report_mode);

}  // namespace brontive::formats
