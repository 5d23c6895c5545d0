// Whether a point, or a whole envelope, lies in a quadrilateral: the test every front and its
// recoveries use to ask whether something lies inside a read or a detection.
#pragma once

#include <cstdint>
#include <span>

#include "core/sampling/quad.h"

namespace brontive::formats {

// The corners may run either way round. A point on an edge or a corner is inside (the edge
// tests allow 1e-6 either side, unnormalised); a quad without area (twice its signed area at
// most 1e-6 in magnitude) and any coordinate that is not finite contain nothing. For a
// non-convex quad the point must lie on one side of all four edge lines.
bool contains_point(const Point& point, const Quad& quad) noexcept;

// `mask` with bit i cleared for every envelope i that lies, all four corners, inside one of the
// quads. Bits of envelopes beyond the list, or beyond the 64 the mask can name, pass unchanged.
std::uint64_t uncovered_mask(std::span<const Envelope> envelopes, std::span<const Quad> quads,
                             std::uint64_t mask) noexcept;

}  // namespace brontive::formats
