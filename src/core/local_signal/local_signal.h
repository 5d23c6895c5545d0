// Locally normalised EAN-13 decoding of one scan line. Where the darkness of bars and spaces
// drifts along a line, a fixed 0.5 threshold merges bars or splits spaces somewhere; rescaling
// every sample against the darkest and lightest samples of its own neighbourhood first keeps
// the threshold meaningful everywhere. A threshold-free reading of the raw profile by its
// extrema is added, and the two are merged.
//
// Every detection core carries this decoding unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/multi_profile/extrema_runs/extrema_runs.h"
#include "core/multi_profile/prepared/prepared_runs.h"
#include "core/multi_profile/reads.h"

namespace brontive::local_signal {

// Extremes of each sample's block from the block start up to it (prefix) and from it to the
// block end (suffix), one list per kind so that the rescaling reads each of them in vector
// loads. All four lists hold one entry per sample.
struct BlockExtrema {
    std::vector<float> prefix_min;
    std::vector<float> prefix_max;
    std::vector<float> suffix_min;
    std::vector<float> suffix_max;

    std::size_t size() const { return prefix_min.size(); }
    void resize(std::size_t n) {
        prefix_min.resize(n);
        prefix_max.resize(n);
        suffix_min.resize(n);
        suffix_max.resize(n);
    }
    void clear() { resize(0); }
};

// Buffers of one candidate scanner, reused for every line it decodes. Each call overwrites what
// it uses; only storage survives from one profile to the next. After a call every member
// describes that call's profile, and the later decodings of the line read `prepared` and
// `extrema_pass.edge_runs` from here.
struct Scratch {
    multi_profile::extrema_runs::ExtremaScratch extrema_pass;  // the extrema pass on the raw profile
    std::vector<float> normalized;                              // the rescaled profile
    BlockExtrema block_extrema;                                 // one entry per sample
    multi_profile::PreparedRuns prepared;                       // the runs of `normalized`
};

// Neighbourhoods whose darkness range is below this are left as they are: rescaling a quiet
// zone or a wide bar would only blow its noise up to full contrast.
inline constexpr float kMinRange = 0.25f;
// Profiles with fewer crossings of 0.5 are too plain to judge local contrast.
inline constexpr std::uint64_t kMinCrossings = 20;

// Half-width of the rescaling neighbourhood: six times the lower-quartile run length (runs of
// 43 samples or more counted as 43), within [6, 256]. Absent when the profile has fewer than
// kMinCrossings crossings of 0.5 and is not rescaled.
std::optional<std::uint64_t> neighbourhood_half_width(std::span<const float> profile);

// Fills `scratch.normalized` with the profile rescaled against the extremes of each sample's
// neighbourhood (a copy when there is no neighbourhood half-width), using
// `scratch.block_extrema` as working storage.
void rescale(std::span<const float> profile, Scratch& scratch);

// Rescales the validated profile (every sample finite, within [0, 1]), decodes the rescaled
// profile in its local variants and the raw profile by its extrema, and merges the two, the
// variants first; `cap` bounds every search and merge, `bias` adds the bias-corrected searches.
// Never fails.
multi_profile::Reads decode_reusing_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                                              Scratch& scratch);

}  // namespace brontive::local_signal
