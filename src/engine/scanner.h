// One effort mode's reusable working state, kept by a scanner from scan to scan.
#pragma once

#include <cstdint>
#include <vector>

#include "core/region_scan/region_scanner.h"
#include "core/sampling/fast_profile.h"
#include "core/stripes/records.h"
#include "engine/pipeline/deblur.h"
#include "engine/pipeline/restoration.h"
#include "engine/segment_voting/segment_voting.h"

namespace brontive::engine {

enum class Mode : std::uint8_t { Low = 0, Medium = 1, High = 2, VeryHigh = 3 };

struct Scanner {
    explicit Scanner(Mode m) : mode(m) {}

    Mode mode;
    // Gray copy of the image for the additional-format scan; keeps its storage between scans.
    std::vector<std::uint8_t> gray;
    // The low mode's line sampler; its buffers persist between scans.
    fast_profile::Sampler<sampling::kLow> low_sampler;

    // The retail pipeline's reusable state. The RGBA copy of a retail scan keeps its capacity.
    std::vector<std::uint8_t> rgba_scratch;
    // Set by the front around a pipeline call when other linear symbologies are selected too.
    bool other_linear_selected = false;
    region_scan::RegionScanner<candidate_scanner::kLow> low_core;
    region_scan::RegionScanner<candidate_scanner::kMedium> medium_core;
    fast_profile::Sampler<sampling::kMedium> medium_sampler;
    stripes::Detector stripe_detector;
    segment_voting::Workspace voting;
    // Rasters and crops of the recovery passes.
    deblur::Workspace deblur;
    restoration::Workspace restoration;
    // The detection cores and line samplers of the high and very_high pipelines.
    region_scan::RegionScanner<candidate_scanner::kHigh> high_core;
    region_scan::RegionScanner<candidate_scanner::kVeryHigh> very_high_core;
    fast_profile::Sampler<sampling::kHigh> high_sampler;
    fast_profile::Sampler<sampling::kVeryHigh> very_high_sampler;
};

}  // namespace brontive::engine
