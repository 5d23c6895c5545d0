// Runs of an 8-bit line profile found from its extrema rather than by a fixed threshold: a peak
// or valley counts once the level has moved 8 steps away from it, and each edge sits where the
// profile crosses the level half-way between two neighbouring extrema. The short-retail
// collector reads lines a second time this way, which keeps thin bars that never reach the
// middle gray of the whole line.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/multi_profile/runs.h"

namespace brontive::retail_pipeline::peak_scratch {

struct Extremum {
    std::uint64_t position = 0;
    std::uint8_t level = 0;
    friend bool operator==(const Extremum&, const Extremum&) = default;
};

// The level change that confirms a peak or a valley.
inline constexpr int kHysteresis = 8;

// Buffers reused from line to line; each call of runs() overwrites all three.
struct Scratch {
    std::vector<Extremum> extrema;
    std::vector<float> edges;
    std::vector<multi_profile::SubsampleRun> runs;

    // The runs of `gray` (0 black .. 255 white), from 0 to its length; the first run is dark
    // when the first extremum is darker than the second. An empty profile gives no runs. The
    // returned view lives until the next call.
    std::span<const multi_profile::SubsampleRun> runs_of(std::span<const std::uint8_t> gray);
};

}  // namespace brontive::retail_pipeline::peak_scratch
