// Proposal fitting: every cell group of a stripe pass becomes at most one oriented rectangle
// around its bars, wide groups are also cut into bands, and an optional observer hears what was
// decided for each group and why. Fitting works in raster pixels; the proposals it stores are
// mapped to source pixels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/stripes/groups.h"
#include "core/stripes/records.h"

namespace brontive::stripes {

// What the fitting decided for one group, as its observer sees it.
struct GroupDecision {
    std::string_view reason;  // one of the reason texts below; always static text
    std::uint64_t group = 0;  // index in the Groups list
    std::uint64_t cells = 0;
    std::uint64_t edges = 0;  // edge points collected, not weighted
    double refined_angle = 0;  // equals initial_angle for "few_edges"
    double initial_angle = 0;  // from the group's summed structure tensor
    // Extremes, in raster pixels, under refined_angle: of the edge points, or of the cell
    // corners for "few_edges".
    double along_min = 0;
    double along_max = 0;
    double across_min = 0;
    double across_max = 0;
};

inline constexpr std::string_view kReasonFewEdges = "few_edges";
inline constexpr std::string_view kReasonNarrow = "narrow";
inline constexpr std::string_view kReasonShort = "short";
inline constexpr std::string_view kReasonTall = "tall";
inline constexpr std::string_view kReasonFlat = "flat";
inline constexpr std::string_view kReasonAccepted = "accepted_parent";

// Called once per examined group, in group order, before that group's proposals are stored.
// The fitting uses nothing it does.
using GroupObserver = std::function<void(const GroupDecision&)>;

namespace proposals {

// Groups beyond this many are neither fitted nor reported.
inline constexpr std::uint64_t kFittedGroups = 128;

// The plain form.
template <Mode M>
Fitted fit(const sampling::ImageView& image, const Detector& detector, const groups::Groups& groups);

// The observer form: the same Fitted, and every examined group reported. An empty observer
// makes it the plain form.
template <Mode M>
Fitted fit(const sampling::ImageView& image, const Detector& detector, const groups::Groups& groups,
           const GroupObserver& observer);

// The strong gradient pixels of the group's cells whose gradient lies within about 32 degrees of
// theta (either sign), cell by cell, row by row, left to right; the raster border is never
// visited. With the core's sparse sampling and the Detector's `sparse` flag, only the pixels
// the raster took its sums from are visited. Cell indices outside the grid are an internal error.
template <Mode M>
std::vector<EdgePoint> collect_edges(std::span<const std::uint64_t> cells, const Detector& detector, double theta);

// The weight every collected edge point stands for: 4 when the core samples sparsely and the
// Detector's `sparse` flag is set, else 1.
template <Mode M>
constexpr std::uint64_t edge_weight(const Detector& detector) noexcept {
    if constexpr (M.sparse_gradients) return detector.sparse ? 4 : 1;
    return 1;
}

// One candidate of the projection search.
struct AngleStep {
    double angle = 0;
    double cos = 1;
    double sin = 0;
};

// theta0 + k pi / 360 for k = -10 .. 10: half-degree steps, five degrees either side.
std::array<AngleStep, 21> angle_steps(double theta0);

// The candidate angle under which the edge magnitudes, binned along the reading axis in half
// pixels, give the largest sum of squares (of equal scores the smallest offset wins). The
// coarse-to-fine core tries at most 10 candidates on at most 2048 of the points. `width` and
// `height` are the raster's.
template <Mode M>
double projection_angle(std::span<const EdgePoint> points, std::uint64_t width, std::uint64_t height, double theta0);

}  // namespace proposals

}  // namespace brontive::stripes
