// One effort mode's reusable working state, kept by a scanner from scan to scan.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sampling/fast_profile.h"

namespace brontive::engine {

enum class Mode : std::uint8_t { Low = 0, Medium = 1, High = 2, VeryHigh = 3 };

struct Scanner {
    explicit Scanner(Mode m) : mode(m) {}

    Mode mode;
    // Gray copy of the image for the additional-format scan; keeps its storage between scans.
    std::vector<std::uint8_t> gray;
    // The low mode's line sampler; its buffers persist between scans.
    fast_profile::Sampler<sampling::kLow> low_sampler;
};

}  // namespace brontive::engine
