// Re-measures a read's outline when no footprint could be grown for it: keeps its length along
// the midline and follows the bars outward on both sides, row by row, until they end.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "core/sampling/quad.h"
#include "engine/linear_duplicates/area.h"
#include "engine/linear_duplicates/evidence.h"

namespace brontive::linear_duplicates::footprint::display {

// The parallelogram covering the bars over their whole height, top side first; nothing when the
// midline is outside 96..4096 pixels, a sample fails or the traced bars do not cover the read.
std::optional<Quad> measure(Evidence& evidence, const Quad& read);

struct MidlineFrame {
    Point origin;     // start of the midline
    Point direction;  // unit vector along it
    double length;
};

struct TracedEdge {
    double shift;   // along the midline, pixels
    double offset;  // across it, pixels: <= 0 on the top side, >= 0 on the bottom side
};

// Follows one side (-1 top, +1 bottom) of the midline until 6 of the 8 seeds turn light.
std::optional<TracedEdge> follow(Evidence& evidence, const MidlineFrame& midline, const area::Profile& profile,
                                 const area::Profile& centered_profile, const std::array<std::size_t, 8>& seeds,
                                 double side);

}  // namespace brontive::linear_duplicates::footprint::display
