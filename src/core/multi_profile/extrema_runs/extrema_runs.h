// Threshold-free EAN-13 reading of a raw darkness profile. Bars are found as darkness maxima and
// spaces as minima (with a small hysteresis), and each edge sits where the profile crosses the
// level half-way between two neighbouring extrema. This holds up where a fixed 0.5 threshold
// fails: bars that never reach 0.5, spaces that never get light, contrast that drifts.
//
// Where the edge between two extrema cannot be placed (the profile wiggles across their
// mid-level more than once, or not at all) the profile is cut there and every piece is decoded
// on its own; reads of a cut profile are kept only when they are confident.
//
// Every detection core runs this pass unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/multi_profile/reads.h"
#include "core/multi_profile/runs.h"

namespace brontive::multi_profile::extrema_runs {

// Profiles with fewer crossings of 0.5 cannot hold an EAN-13; with more they are noise.
inline constexpr std::uint64_t kMinCrossings = 44;
inline constexpr std::uint64_t kMaxCrossings = 511;
// The darkness change that confirms an extremum.
inline constexpr float kHysteresis = 0.04f;
// Work bound shared by the extremum search and the edge scan; a 4096-sample profile needs
// about twice its length.
inline constexpr std::uint64_t kStepLimit = 8192;
// Reads of a profile that had to be cut must be at least this good.
inline constexpr float kStrictMaxError = 0.06f;
inline constexpr float kStrictMinMargin = 0.1f;

struct Extremum {
    // Sample index; for a flat top or bottom the middle of the plateau, rounded down.
    std::uint64_t position = 0;
    bool is_max = false;  // a darkness maximum (inside a bar) rather than a minimum

    friend bool operator==(const Extremum&, const Extremum&) = default;
};

// Working state of the pass, kept by the caller and reused from line to line. Every call starts
// by clearing it (list storage is kept); afterwards it describes the last profile:
struct ExtremaScratch {
    std::vector<Extremum> extrema;        // alternating maxima and minima, in profile order
    // Runs of the last segment. Without `capped` and `ambiguous` they cover the whole profile
    // from 0 to n, and the short-code search may walk them.
    std::vector<SubsampleRun> edge_runs;
    std::uint64_t examined = 0;       // steps taken (samples searched plus sample pairs scanned)
    std::uint64_t decoder_calls = 0;  // decode attempts of the returned reads; 0 when none
    bool ran = false;        // the crossing count was in range and the search ran
    bool capped = false;     // the step limit was reached; nothing is returned
    bool ambiguous = false;  // some edge could not be placed, or edges came out of order
};

// Reads the raw, validated profile (every sample finite, within [0, 1]) by its extrema and
// returns the plain-mode window search over the resulting runs, with `cap` reads at most per
// search and per merge, and with the bias-corrected searches added when `bias` is set. Never
// fails; an empty result has `truncated` set only when the step limit was reached.
Reads decode_extrema_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                               ExtremaScratch& state);

// decode_extrema_validated() for a caller that has already counted the profile's crossings of
// 0.5: `crossings` is their number, or any number above kMaxCrossings where there are more.
Reads decode_extrema_counted(std::span<const float> profile, std::uint64_t crossings, std::uint64_t cap, bool bias,
                             ExtremaScratch& state);

}  // namespace brontive::multi_profile::extrema_runs
