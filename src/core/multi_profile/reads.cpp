/*
 * Keeps a list of decoded windows free of unusable values and duplicates by scanning it on each
 * insertion.
 */
#include "core/multi_profile/reads.h"

#include <cmath>

namespace brontive::multi_profile {

bool keep_observation(std::vector<WindowObservation>& list, const WindowObservation& observation) {
    const auto& o = observation;
    if (!std::isfinite(o.start) || !std::isfinite(o.end) || o.end <= o.start || !std::isfinite(o.mean_error) ||
        !std::isfinite(o.min_margin)) {
        return false;
    }
    for (auto& kept : list) {
        if (kept.check_ok == o.check_ok && kept.digits == o.digits && kept.start == o.start && kept.end == o.end) {
            if (o.mean_error < kept.mean_error) kept = o;
            return true;
        }
    }
    // Tested after the duplicate scan, so a full list can still improve an entry it already holds.
    if (list.size() >= kMaxObservations) return false;
    list.push_back(o);
    return true;
}

}  // namespace brontive::multi_profile
