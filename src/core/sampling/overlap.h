// How much one footprint (a quadrilateral or a line segment, given by a few points) overlaps
// another, measured on the convex hulls of the two point sets.
#pragma once

#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "support/expected.h"

namespace brontive::association {

inline constexpr std::size_t kMaxHullPoints = 64;

// Convex hull without repeated or collinear vertices, counter-clockwise with y pointing up
// (clockwise on screen), starting at the smallest x, then smallest y. Two vertices form a
// segment. Geometry for fewer than 2 or more than 64 points, a coordinate that is not finite or
// beyond 1e9 in magnitude, or fewer than 2 distinct points.
Expected<std::vector<Point>, sampling::Error> hull(std::span<const Point> points);

// Share of segment b's projection that falls on segment a, relative to the shorter segment, or
// 0 when they are more than about 15 degrees apart or a point of b lies over 2 pixels off a's
// line. Only the first two points of each list define the segments; fewer than two points is a
// caller bug (InternalError).
double line_line(std::span<const Point> a, std::span<const Point> b);

// Overlap ratio in [0, 1] of the hulls of a and b: intersection area over the smaller area for
// two polygons, the share of the segment inside the polygon for a polygon and a segment, the
// collinear share for two segments. Geometry when a hull fails or the ratio is not finite.
Expected<double, sampling::Error> overlap(std::span<const Point> a, std::span<const Point> b);

}  // namespace brontive::association
