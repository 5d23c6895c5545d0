// The fronts' road for EAN-13 alone without add-ons: the retail pipeline and nothing else. Its
// tail and report serve every mode's pipeline result.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "api/types.h"
#include "core/sampling/image_view.h"
#include "engine/pipeline/result.h"
#include "engine/read.h"
#include "engine/scanner.h"
#include "support/expected.h"

namespace brontive::formats {

// The localisation proposals no read used, then the detail search's unread quads; nothing unless
// the result keeps regions.
template <candidate_scanner::Mode M>
std::vector<read::Region> unread_regions(const engine::Result<M>& result, const std::vector<read::Read>& reads);

// One read per reconciled barcode in the frame's order, the unread regions and, when the result
// was inspected, its report, whose "mode" is `report_name` (the mode's `FrontMode::report_name`).
template <candidate_scanner::Mode M>
Expected<types::EngineScan, sampling::Error> primary_result(const engine::Result<M>& result,
                                                            std::string_view report_name);

// The scanner's mode's pipeline (medium, high or very_high) with the caller's flags, no hints, the
// primary list merged and no short codes.
Expected<types::EngineScan, sampling::Error> scan_ean13(engine::Scanner& scanner, const sampling::ImageView& image,
                                                        std::uint32_t flags);

}  // namespace brontive::formats
