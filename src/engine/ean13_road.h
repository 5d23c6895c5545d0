// The road of the medium, high and very_high fronts for EAN-13 alone without add-ons: the mode's
// retail pipeline and nothing else.
#pragma once

#include <cstdint>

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
// was inspected, its report under the mode's name.
template <candidate_scanner::Mode M>
Expected<types::EngineScan, sampling::Error> primary_result(const engine::Result<M>& result);

// The scanner's mode's pipeline with the caller's flags, no hints, the primary list merged and no
// short codes.
Expected<types::EngineScan, sampling::Error> scan_ean13(engine::Scanner& scanner, const sampling::ImageView& image,
                                                        std::uint32_t flags);

}  // namespace brontive::formats
