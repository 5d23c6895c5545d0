// Convex hulls of outline points and their reduction to quadrilaterals, in single precision, for
// the matrix detectors (QR finder outlines, Data Matrix candidates, Aztec bull's-eye centres).
//
// Points are in image pixels with x to the right and y down. These functions keep no state and
// accept any input without failing.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/geometry/grid.h"

namespace brontive::multiformat::dm_detect {

using Point = qr_detect::Point;
using Quadrilateral = std::array<Point, 4>;

// The convex hull of the points, starting at the smallest point (by x, then y), running along
// the chain of smaller y in increasing x and back along the chain of larger y, without repeated
// or collinear vertices. Three or fewer distinct points come back sorted and de-duplicated.
// Points with a non-finite coordinate are left out.
std::vector<Point> hull(std::vector<Point> points);

// Four vertices of a convex polygon given in order: exactly four come back unchanged; more are
// reduced by repeatedly removing the vertex that spans the smallest triangle with its two
// neighbours (the lowest index on ties). Nothing for fewer than four.
std::optional<Quadrilateral> quad(std::span<const Point> polygon);

// The line a x + b y = c through edge i of a positively oriented hull (from vertex i to the
// next), the hull on the side a x + b y >= c, moved outward by margin × (|a| + |b|).
struct EdgeLine {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
};
std::vector<EdgeLine> edge_lines(std::span<const Point> hull, std::span<const std::size_t> edges,
                                 float margin);

// The smallest-area quadrilateral whose four sides lie on edge lines of the convex hull (each
// pushed outward by slack) and which contains the hull. Only the 12 longest edges take part;
// with more edges, truncated is set (it is never cleared). Corners come in hull order, the
// first where the first chosen edge line meets the second. Nothing for fewer than four points or
// when no four edge lines enclose the hull.
std::optional<Quadrilateral> enclosing_quad(std::span<const Point> hull, bool& truncated,
                                            float slack);

}  // namespace brontive::multiformat::dm_detect
