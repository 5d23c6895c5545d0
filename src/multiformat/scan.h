// The multi-format scan driver: reads every requested symbology in one gray image that is not
// left to the retail pipeline or a dedicated matrix front. Matrix detectors and PDF417 run first;
// linear and DataBar symbologies are read from families of parallel scan lines at a few fixed
// angles, each line thresholded several ways and decoded in both directions, and the reads of
// neighbouring lines joined into detections.
#pragma once

#include <cstdint>
#include <span>

#include "multiformat/detection.h"

namespace brontive::multiformat {

// gray: width × height bytes in rows of `width`, 0 darkest (gray.size() is the length available;
// any extra bytes are ignored). flags: the symbology bits plus the add-on policy in bits 15
// (search) and 16 (required). effort 0 to 3 chooses the QR recovery depth, the line angles, the
// line spacing and the threshold modes. Never fails: impossible dimensions or too short a buffer
// give an empty scan.
Scan scan_observed(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                   std::uint32_t flags, std::uint64_t effort);

// The same for a pointer and the number of bytes readable from it (a null pointer reads none).
Scan scan_observed(const std::uint8_t* gray, std::uint64_t length, std::uint64_t width,
                   std::uint64_t height, std::uint32_t flags, std::uint64_t effort);

}  // namespace brontive::multiformat
