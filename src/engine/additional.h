// The additional-format scan of a front: the symbologies the front does not read itself, on a
// gray copy of the image. Until the fronts' own format groups are wired in it hands the whole
// remaining selection to the multi-format driver at the mode's effort, as one group.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/scanner.h"
#include "multiformat/detection.h"
#include "support/expected.h"

namespace brontive::formats {

// With add-on policy 0 the EAN-13 and UPC-A bits are left to the caller; a mask with nothing
// left scans nothing. The image is converted to gray into `gray`. Parameters for a channel count
// other than 1, 3 or 4.
Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         engine::Mode mode,
                                                                         std::vector<std::uint8_t>& gray);

}  // namespace brontive::formats
