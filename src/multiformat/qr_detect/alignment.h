// Search for a QR Code alignment pattern (5 × 5 modules: dark ring, light ring, dark centre)
// around a predicted centre, given the image displacement of one module along a symbol row and
// down the symbol.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/geometry/grid.h"

namespace brontive::multiformat::qr_detect {

inline constexpr std::size_t kMaxAlignmentCentres = 4;

// Up to four candidate centres, best first: positions within 8 modules of the prediction whose
// 25 template modules show at most 3 mismatches, scored by distance (0.04 per module²) plus 3 per
// mismatch, each kept centre more than one module from the ones before it. Points outside the
// image count as mismatches. Empty when nothing matches or the image is shorter than
// width × height.
std::vector<Point> alignment(std::span<const std::uint8_t> image, std::uint64_t width,
                             std::uint64_t height, Point predicted, Point row_step,
                             Point column_step);

}  // namespace brontive::multiformat::qr_detect
