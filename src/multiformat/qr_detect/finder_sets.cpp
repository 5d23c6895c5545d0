/*
 * Filters and pairs finder candidates by distance, module ratio and hit count, and matches a
 * quadrilateral's corners to predicted ones. near_used_finder holds the single proximity rule:
 * drop_used_finders erases by it and unused_finders skips by it, so changing it moves both. The
 * corner search improves on an assignment the caller supplies, because best_corner_order starts at
 * index 1 and leaves index 0 to the caller.
 */
#include "multiformat/qr_detect/finder_sets.h"

#include <algorithm>
#include <cmath>

#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {

bool near_used_finder(const FinderCandidate& candidate, const std::vector<FinderCandidate>& used) {
    return std::any_of(used.begin(), used.end(), [&](const FinderCandidate& u) {
        // The smaller module sets the limit: modules of 4 and 6 pixels give 8 pixels, and a
        // distance of exactly 8 is not near.
        const float limit = 2.0f * std::min(candidate.module, u.module);
        return std::hypot(candidate.x - u.x, candidate.y - u.y) < limit;
    });
}

void drop_used_finders(std::vector<FinderCandidate>& candidates,
                       const std::vector<FinderCandidate>& used) {
    std::erase_if(candidates, [&](const FinderCandidate& c) { return near_used_finder(c, used); });
}

std::vector<Partner> collect_partners(const std::vector<FinderCandidate>& candidates, std::size_t i) {
    std::vector<Partner> partners;
    if (i >= candidates.size()) return partners;
    const FinderCandidate& a = candidates[i];
    for (std::size_t j = 0; j < candidates.size(); ++j) {
        if (j == i) continue;
        const FinderCandidate& b = candidates[j];
        const float ratio = b.module / a.module;
        // The negated range also skips a NaN ratio, which 0 / 0 gives.
        if (!(ratio >= 0.35f && ratio <= 2.85f)) continue;
        const float dx = b.x - a.x, dy = b.y - a.y;
        partners.push_back({dx * dx + dy * dy, j});
    }
    return partners;
}

namespace partial {

std::vector<std::reference_wrapper<const FinderCandidate>> unused_finders(
    const std::vector<FinderCandidate>& candidates, const std::vector<FinderCandidate>& used) {
    std::vector<std::reference_wrapper<const FinderCandidate>> out;
    for (const FinderCandidate& c : candidates) {
        // The references point into `candidates`, so that vector must outlive the result and stay
        // unmodified.
        if (c.hits >= 2 && c.outline && !near_used_finder(c, used)) out.emplace_back(c);
    }
    return out;
}

Assignment corner_assignment_error(bool sense, std::size_t start, const Corners& q,
                                   const Corners& predicted) {
    const std::size_t s = start % 4;
    // Adding 3 modulo 4 steps back by one without leaving the unsigned range: s = 1 gives 1, 0, 3,
    // 2 in the reversed sense.
    const std::array<std::size_t, 4> order =
        sense ? std::array<std::size_t, 4>{s, (s + 3) % 4, (s + 2) % 4, (s + 1) % 4}
              : std::array<std::size_t, 4>{s, (s + 1) % 4, (s + 2) % 4, (s + 3) % 4};
    Assignment a;
    for (std::size_t k = 0; k < 4; ++k) {
        a.corners[k] = q[order[k]];
        const float dx = a.corners[k].x - predicted[k].x;
        const float dy = a.corners[k].y - predicted[k].y;
        a.error += dx * dx + dy * dy;
    }
    return a;
}

Assignment best_corner_order(const Corners& q, const Corners& predicted, Assignment best) {
    for (std::size_t s = 1; s <= 3; ++s) {
        for (const bool sense : {false, true}) {
            Assignment a = corner_assignment_error(sense, s, q, predicted);
            if (total_order_less(a.error, best.error)) best = a;
        }
    }
    return best;
}

}  // namespace partial
}  // namespace brontive::multiformat::qr_detect
