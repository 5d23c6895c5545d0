// What sets the duplicate reconciliation of the effort modes apart. The passes, tests and
// footprints are written once; every difference between the modes is one of these fields.
#pragma once

#include <cstdint>

#include "core/sampling/mode.h"

namespace brontive::linear_duplicates {

struct Mode {
    sampling::Effort effort;
    // Pixel reads allowed to the owned-bars and conflict passes together.
    std::uint64_t ownership_budget;
    // The owned-bars pass also tries the later read's bars against the kept read's outline.
    bool owned_bars_both_directions;
    // Owned-bars profile: 256 samples, or one per pixel of the first midline within 256..2048.
    bool owned_bars_profile_per_pixel;
    double owned_bars_reach;                   // pixels a traced bar may travel across
    std::uint32_t owned_bars_trace_steps;      // steps of one traced bar
};

}  // namespace brontive::linear_duplicates
