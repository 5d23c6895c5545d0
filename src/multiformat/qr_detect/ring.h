// The outer square of a QR finder pattern, measured from its dark outer ring: the single-finder
// recovery needs the whole 7 × 7 finder, while the finder search outlines only its 3 × 3 centre.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/geometry/grid.h"

namespace brontive::multiformat::qr_detect::ring {

// The bookkeeping of the last fill: the most pixels waiting at once and the component's size.
struct FillStats {
    std::size_t peak_queued = 0;
    std::uint64_t filled = 0;
};

// The finder's outer square (7 modules on a side, centred on the ring's centroid, turned by the
// ring's fourth-order moment angle), from a fill of the dark ring seeded three modules from
// `centre` along ±row_step and ±column_step. Nothing for an unusable image or frame, a search
// window (⌈5 m⌉ + 3 pixels around the centre, m the longer step) that leaves the image, or when
// no seed gives an enclosed ring of 12 … 40 m² pixels whose centroid lies within m of `centre`.
std::optional<std::array<Point, 4>> ring_square_quad(std::span<const std::uint8_t> image,
                                                     std::uint64_t width, std::uint64_t height,
                                                     Point centre, Point row_step,
                                                     Point column_step,
                                                     FillStats* stats = nullptr);

}  // namespace brontive::multiformat::qr_detect::ring
