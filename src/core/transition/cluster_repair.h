// Repair of clusters of very narrow runs right after a wide run, which would shift every run
// count of the EAN-13 window search: each accepted cluster is relabelled (one colour, or split so
// that its darkness becomes a solid bar stretch), and the repaired runs are decoded again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/multi_profile/reads.h"
#include "core/multi_profile/runs.h"

namespace brontive::transition {

// One relabelling of samples [start, end) to one colour.
struct Relabel {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
    bool dark = false;
    friend bool operator==(const Relabel&, const Relabel&) = default;
};

// The clusters accepted on a run list, as relabellings to apply in order.
struct ClusterScan {
    std::vector<Relabel> relabels;
    std::uint64_t examined = 0;  // positions tested as the wide run before a cluster
    std::uint64_t pixels = 0;    // total span in samples of the accepted clusters
};

// Finds the clusters of `runs`, which must be the runs of `profile` at 0.5; a run list that
// does not tile the profile is a caller's bug (InternalError).
ClusterScan find_clusters(std::span<const float> profile, std::span<const multi_profile::Run> runs);

struct ClusterRepair {
    multi_profile::Reads reads;      // decoding of the repaired runs, else the given reads (see below)
    std::uint64_t examined = 0;      // positions tested as the wide run before a cluster
    std::uint64_t removed_runs = 0;  // runs before repair minus runs after, never negative
    std::uint64_t pixels = 0;        // total span in samples of the accepted clusters
};

// `runs` must be the runs of `profile` at 0.5 (as sample_runs makes them); `given` the plain
// decoding of those runs. With no cluster accepted the result carries a copy of `given` whose
// search counters (all but `conflicted`) are zero, since no search ran.
ClusterRepair decode_clustered_reusing(std::span<const float> profile, std::uint64_t cap,
                                       const multi_profile::Reads& given, std::span<const multi_profile::Run> runs);

}  // namespace brontive::transition
