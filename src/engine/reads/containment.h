// Whether a point, or every corner of an envelope, lies in a quadrilateral: the engine's one test
// of "inside a read", used wherever it asks whether a region or a corner lies within a read or a
// detection.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/sampling/quad.h"

namespace brontive::formats {

// Corners x0, y0, x1, y1, x2, y2, x3, y3 in order along the outline, either winding.
using QuadCorners = std::array<double, 8>;

// True when the point lies on the inner side of every edge, or within 1e-6 (in cross-product
// units) of an edge; false for any non-finite coordinate and for a quad whose doubled signed area
// is at most 1e-6 in magnitude.
bool contains_point(double px, double py, const QuadCorners& quad) noexcept;

// `mask` with bit i cleared for every envelope i that lies, all four corners, inside one of the
// quads. Bits of envelopes beyond the list, or beyond the 64 the mask can name, pass unchanged.
std::uint64_t uncovered_mask(std::span<const Envelope> envelopes, std::span<const Quad> quads,
                             std::uint64_t mask) noexcept;

}  // namespace brontive::formats
