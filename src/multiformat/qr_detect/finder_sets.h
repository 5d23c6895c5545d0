// Bookkeeping over QR finder candidates that the multi-format QR detector and the QR front ends
// of the detection cores share: removing finders that a decoded symbol already uses, pairing a
// finder with plausible partners, and assigning a quadrilateral's corners to predicted ones.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "multiformat/qr_detect/finder.h"

namespace brontive::multiformat::qr_detect {

// Whether a candidate lies closer than 2 × min(its module, the used finder's module) to the
// centre of any used finder (Euclidean distance, strict).
bool near_used_finder(const FinderCandidate& candidate, const std::vector<FinderCandidate>& used);

// Removes, in place, every candidate near a used finder; the others keep their order.
void drop_used_finders(std::vector<FinderCandidate>& candidates,
                       const std::vector<FinderCandidate>& used);

struct Partner {
    float distance_squared = 0.0f;  // between the two centres
    std::size_t index = 0;          // of the partner in the candidate list
};

// Every j ≠ i, in index order, whose module ratio module_j / module_i lies within
// 0.35 … 2.85 (both included), with its squared centre distance. An index i outside the list
// gives nothing.
std::vector<Partner> collect_partners(const std::vector<FinderCandidate>& candidates, std::size_t i);

namespace partial {

// The candidates, in list order, with at least 2 hits, an outline, and no used finder near
// them (as near_used_finder decides).
std::vector<std::reference_wrapper<const FinderCandidate>> unused_finders(
    const std::vector<FinderCandidate>& candidates, const std::vector<FinderCandidate>& used);

using Corners = std::array<Point, 4>;

struct Assignment {
    float error = 0.0f;  // sum of the four squared distances to the predicted corners
    Corners corners{};   // q assigned to p0 … p3
};

// Assigns q[s], q[s + 1], q[s + 2], q[s + 3] (sense false) or q[s], q[s − 1], q[s + 2],
// q[s + 1] (sense true), indices modulo 4, to the predicted corners p0 … p3.
Assignment corner_assignment_error(bool sense, std::size_t start, const Corners& q,
                                   const Corners& predicted);
inline constexpr bool kReversedSense = true;
inline constexpr bool kForwardSense = false;

// Tries the start indices 1, 2, 3, each with sense false and then true, and keeps an assignment
// only when its error is strictly smaller (total order) than the best so far.
Assignment best_corner_order(const Corners& q, const Corners& predicted, Assignment best);

}  // namespace partial
}  // namespace brontive::multiformat::qr_detect
