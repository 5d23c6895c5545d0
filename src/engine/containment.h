// Whether a point lies in a quadrilateral: the engine's one test of "inside a read", used
// wherever it asks whether a region or a corner lies within a read or a detection.
#pragma once

#include <array>

namespace brontive::formats {

// Corners x0, y0, x1, y1, x2, y2, x3, y3 in order along the outline, either winding.
using QuadCorners = std::array<double, 8>;

// True when the point lies on the inner side of every edge, or within 1e-6 (in cross-product
// units) of an edge; false for any non-finite coordinate and for a quad whose doubled signed area
// is at most 1e-6 in magnitude.
bool contains_point(double px, double py, const QuadCorners& quad) noexcept;

}  // namespace brontive::formats
