// The additional-format scan of a front: the symbologies that the retail pipeline and the
// front's linear recovery do not read, on one gray copy of the image. Each group of selected
// symbologies goes to the scanner that reads it; single-symbology selections that found nothing
// are retried on a reduced or cropped copy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/formats/mode.h"
#include "engine/scanner.h"
#include "multiformat/detection.h"
#include "support/expected.h"

namespace brontive::formats {

// The scans in the order they were made. With add-on policy 0 the EAN-13 and UPC-A bits are
// left to the caller; a selection with nothing left scans nothing and leaves `gray` alone. The
// image is converted into `gray` unless it is packed one-channel already. Parameters for a
// channel count other than 1, 3 or 4.
Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const FrontMode& mode,
                                                                         const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         std::vector<std::uint8_t>& gray);
// The same for a scanner's effort mode, which must have a front record.
Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         engine::Mode mode,
                                                                         std::vector<std::uint8_t>& gray);

// One group's scan of a packed gray image: `word` is its symbology bits with the add-on policy
// in bits 15 and 16. QR Code alone goes to the core's QR Code reader, everything else to the
// multi-format driver.
multiformat::Scan scan_group(const FrontMode& mode, std::span<const std::uint8_t> gray, std::uint64_t width,
                             std::uint64_t height, std::uint32_t word, std::uint64_t effort);

// Nearest-neighbour source index of each of `dst` samples over `src`: index i reads
// min(src - 1, floor((2i + 1) src / (2 dst))).
std::vector<std::uint64_t> sample_indices(std::uint64_t src, std::uint64_t dst);

}  // namespace brontive::formats
