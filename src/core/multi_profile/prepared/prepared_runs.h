// The two run lists of a locally rescaled profile, built once per scan line and then decoded in
// several ways: the EAN-13 variants right away, the short-quiet-zone EAN-13 search and the
// EAN-8/UPC-E search afterwards, all without splitting the profile again.
//
// Every detection core carries these lists and their decoders unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/multi_profile/runs.h"

namespace brontive::multi_profile {

struct PreparedRuns {
    // Maximal runs at threshold 0.5 (a sample of 0.5 or more is dark), in whole samples.
    std::vector<Run> integer_runs;
    // The same runs one for one, with each inner edge at the interpolated 0.5 crossing.
    std::vector<SubsampleRun> subsample_runs;
    // Window searches over one list replaced by a copy of the search over the other; reset by
    // each preparation and raised by every decoder that saves a search this way.
    std::uint64_t reused = 0;
    // Both lists agree bit for bit (every crossing lies exactly half-way between its samples),
    // so any search over one gives the result of the same search over the other.
    bool identical = false;
};

// Clears and refills both lists from `profile` (storage is kept), resets `reused` and sets
// `identical`. An empty profile gives two empty lists, which count as identical.
void prepare_runs(std::span<const float> profile, PreparedRuns& prepared);

// Joins every narrow mid-grey run that splits a wide bar or space back into its neighbours.
// `runs` must be the integer runs of `profile`. Absent when nothing was joined.
std::optional<std::vector<Run>> repair_thin_runs(std::span<const float> profile, std::span<const Run> runs);

}  // namespace brontive::multi_profile
