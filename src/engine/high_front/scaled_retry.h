// A second look for QR Code on a reduced copy of a large gray image: photographs whose symbol
// spans many pixels per module read better at a size the finder search was made for.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/formats/mode.h"
#include "engine/roads/additional.h"  // sample_indices
#include "multiformat/detections/detection.h"
#include "multiformat/scan/depth.h"

namespace brontive::formats {

// A side of `side` pixels, in an image whose longer side is `long_side`, brought to a longer side
// of `target` pixels: rounded to nearest, at least 3.
std::uint64_t scaled_length(std::uint64_t side, std::uint64_t long_side, std::uint64_t target) noexcept;

// A nearest-neighbour copy of a packed gray image whose longer side is `target` pixels.
struct ScaledCopy {
    std::vector<std::uint8_t> pixels;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// `gray` holds at least width × height bytes and neither side is 0.
ScaledCopy scaled_copy(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                       std::uint64_t target);

// Every corner of the scan's detections and regions, found on `copy`, multiplied in single
// precision by width / copy width and height / copy height; the scan is marked truncated.
void map_from_copy(multiformat::Scan& scan, const ScaledCopy& copy, std::uint64_t width, std::uint64_t height);

// The front's QR reader on a nearest-neighbour copy whose longer side is `target` pixels; Thorough
// adds the front's QR grid recovery and, when nothing is read, a low-contrast scan where the
// reader takes the switch. Polygons and region
// quads are given in the full image's pixels; the scan is always marked truncated. `gray` holds
// width × height bytes in rows of `width`; a smaller buffer or a zero side gives an empty scan.
multiformat::Scan scaled_matrix_retry(const FrontMode& mode, std::span<const std::uint8_t> gray,
                                      std::uint64_t width, std::uint64_t height, std::uint64_t target,
                                      multiformat::ScanDepth effort);

}  // namespace brontive::formats
