// Where a candidate's retry lines go: how many lines each axis gets and in which order, whether
// a line is read whole or in overlapping windows at a finer scale, and how many samples each
// piece takes. Plans visit lines in bisection order, so a plan cut short still spans the whole
// candidate. Also the geometry that carries other reads into a candidate's unit square.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/multi_scan/segment.h"
#include "core/sampling/quad.h"
#include "core/sampling/transform.h"
#include "support/expected.h"

namespace brontive::multi_scan::plan {

using Plan = std::vector<Segment>;
using UnitQuad = std::array<Point, 4>;  // (u, v) corners

// The indices 0..n-1 in breadth-first bisection order: 5 gives 2, 1, 4, 0, 3.
std::vector<std::uint64_t> spread_order(std::uint64_t n);

// The pixel polygon's corners in the transform's unit coordinates; nothing when a corner
// cannot be carried back.
std::optional<UnitQuad> project_claim(const sampling::Transform& transform, const Quad& polygon);

// The along interval (low, high) that the unit polygon covers on the line of `axis` at
// `offset`; nothing unless exactly two edges cross the line.
std::optional<std::pair<double, double>> projected_interval(const UnitQuad& quad, std::uint64_t axis, double offset);

// The narrowest decoded read of a candidate, in pixels.
struct ScaleWidth {
    std::uint64_t kind = 0;  // 1 when the width is supported
    double width = 0;        // meaningful with kind 1
    friend bool operator==(const ScaleWidth&, const ScaleWidth&) = default;
};

// The candidate's narrowest read (veto spans skipped) as the scale of its symbols: supported
// when it is wider than 285 pixels and `refine` is off, or when a track of the same axis and
// digits contains both its ends within two pixels.
template <candidate_scanner::Mode M>
ScaleWidth supported_scale_width_checked(const sampling::Transform& transform,
                                         const candidate_scanner::Candidate<M>& candidate, bool refine);
// The plans' refine and hint by name.
inline constexpr bool kRefine = true;
inline constexpr bool kNoRefine = false;
inline constexpr bool kHint = true;

// The segments of one retry plan, at most `remaining` (and at most `limit` without a supported
// width, when the plan is dense). With `hint` off (a switch only the high and very_high retry
// preparation may turn off) lines are visited in their natural order and a plan without a
// supported width is laid like one with it. Adds the planned lines and windows to
// retry_paths_pending and clipped counts to sampling_plan_capped; Geometry when the
// candidate's midlines cannot be mapped.
template <candidate_scanner::Mode M>
Expected<Plan, sampling::Error> scaled_plan_allowance(const sampling::Transform& transform, std::uint64_t remaining,
                                                      candidate_scanner::Work<M>& counters, std::uint64_t kind,
                                                      bool hint, bool refine, std::uint64_t limit, double width);

// The allowance plan of limit 128, filled up to min(remaining, 256) segments from the denser
// plan of limit 256 when there is no supported width (whose counts are not kept).
template <candidate_scanner::Mode M>
Expected<Plan, sampling::Error> scaled_plan_density(const sampling::Transform& transform, std::uint64_t remaining,
                                                    candidate_scanner::Work<M>& counters, std::uint64_t kind, bool hint,
                                                    bool refine, double width);

// Probes of the stretches of lines 24 pixels apart that none of the first 64 tracks covers,
// each at least 76 pixels long; every such stretch is counted pending, at most `remaining`
// become segments.
template <candidate_scanner::Mode M>
Expected<Plan, sampling::Error> unresolved_plan(const sampling::Transform& transform,
                                                std::span<const candidate_scanner::Track> tracks,
                                                std::uint64_t remaining, candidate_scanner::Work<M>& counters);

}  // namespace brontive::multi_scan::plan
