// The recovery passes the stage drivers run after their core scan and rescans: what sets them
// apart between the effort modes (the passes are written once; every difference is a field here),
// and the part of the scan they read and extend. Each pass answers a status byte:
// kNoErrorStatus to go on, else the error kind that ends the scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/frame/barcode.h"
#include "engine/linear_duplicates/mode.h"

namespace brontive::pipeline {

// `merge` of the scan entry points and of the rescans the passes ask for: the primary reads are
// merged and only the best kept unless multiple is asked.
inline constexpr bool kMergePrimary = true;
inline constexpr bool kPrimaryUnmerged = false;

// Limits of the tight policy under which the threshold pass rescans two unread regions.
struct ThresholdLimits {
    std::uint64_t retry_limit;
    std::uint64_t frame_retry_limit;
    std::uint64_t check_limit;
    std::uint64_t sample_limit;
    std::uint64_t barcode_limit;
};

struct Passes {
    const linear_duplicates::Mode* duplicates;  // the merge that builds the protected list
    bool deblur;
    // The main and deferred proposal passes with their further variants (the higher modes carry
    // a shorter proposal pass in their stage driver).
    bool proposal_passes;
    std::optional<ThresholdLimits> threshold;
    std::uint64_t restored_regions;  // regions considered by the restored-region pass
    std::uint64_t restored_budget;   // crop pixels they may use together
    // One region with the larger budget when the driver asks for a single region (retail and
    // bounded); the other modes ignore the request.
    bool single_region_request;
    bool unread_crops;
    bool downscaled;
};

// Budget of the single region, and the pixels a smoothed or reduced crop holds.
inline constexpr std::uint64_t kSingleRegionBudget = 262'144;
inline constexpr std::uint64_t kCropPixels = 131'072;
// The downscaled rescan: images whose longer side reaches 1600 px are reduced to 768 px.
inline constexpr std::uint64_t kDownscaleFrom = 1600;
inline constexpr double kDownscaleTo = 768;

// What the passes read of the frame's candidate i, the scan of proposal i: whether it read
// anything, and the work counters the frame report writes under the same names.
struct CandidateEvidence {
    bool tracks = false;
    std::uint64_t guard_pass = 0;
    std::uint64_t invalid_visual_seen = 0;
    std::uint64_t invalid_veto_reads = 0;
    std::uint64_t forward_blur_windows = 0;
};

template <candidate_scanner::Mode M>
std::vector<CandidateEvidence> candidate_evidence(std::span<const candidate_scanner::Candidate<M>> candidates) {
    std::vector<CandidateEvidence> out;
    out.reserve(candidates.size());
    for (const auto& c : candidates)
        out.push_back({!c.tracks.empty(), static_cast<std::uint64_t>(c.work.guard_pass),
                       static_cast<std::uint64_t>(c.work.invalid_visual_seen),
                       static_cast<std::uint64_t>(c.work.invalid_veto_reads),
                       static_cast<std::uint64_t>(c.work.forward_blur_windows)});
    return out;
}

// The part of a scan the recovery passes change: the primary list, which they only extend, and
// the frame's unfinished flag, into which nested scans are OR-ed.
struct PassFrame {
    std::vector<frame::Barcode>& primary;
    bool& unfinished;
    std::span<const CandidateEvidence> candidates;
};

}  // namespace brontive::pipeline
