// The two tests of a pair of outlines that the whole engine uses to decide whether two reads or
// regions describe the same place: how much they overlap, and whether they are two strips of one
// symbol lying side by side.
#pragma once

#include <utility>

#include "core/sampling/quad.h"
#include "support/types.h"

namespace brontive::geometry {

// Half the shoelace sum of the outline c0 -> c1 -> c2 -> c3 -> c0: positive for a clockwise
// outline on the screen (y down), negative for the other winding.
double signed_area(const Quad& quad) noexcept;

// (intersection / smaller area, intersection / area of the first quad). The intersection is the
// first quad clipped by the four edge lines of the second, either winding. Outlines under 1e-6
// in area, and outlines with a coordinate that is not finite, overlap nothing: (0, 0).
std::pair<double, double> overlap_quads(const Quad& first, const Quad& second) noexcept;

// Whether the two outlines are nearly parallel strips (within 5 degrees) that share at least half
// of the shorter one along the first outline's long edge and lie closer across it than 5 % of the
// longer long edge. The axis comes from the first outline, so the order matters.
bool adjacent_strips(const Quad& first, const Quad& second) noexcept;

// Whether the two outlines cover one stretch of a symbol's bars at heights that meet: parallel
// within 5 degrees to the first outline's p0 -> p1 edge (the symbol's length), both ends along
// it within a tenth of the longer length of each other, and across it overlapping or closer
// than 5 % of that length. Reads of one symbol on lines at different heights of its bars give
// such outlines however little area they share; a print beside the symbol does not.
bool same_stretch(const Quad& first, const Quad& second) noexcept;

// Whether the two outlines are one place, where one symbol stands: they overlap, or they are two
// strips of it side by side (either way round).
bool same_place(const Quad& first, const Quad& second) noexcept;

// A public read's outline.
Quad quad_of(const types::Polygon& polygon) noexcept;

}  // namespace brontive::geometry
