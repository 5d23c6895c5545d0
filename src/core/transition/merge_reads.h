// Combining the EAN-13 read lists of several decodings of one profile into one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/multi_profile/reads.h"

namespace brontive::transition {

// Pools observations, counters and conflict spans of `other` into `accumulator`, withdraws
// reads that contradict each other across the two lists (or touch any conflict span either
// recorded), drops near-duplicates (the accumulator's read wins) and re-applies the cap.
multi_profile::Reads merge_reads(multi_profile::Reads accumulator, multi_profile::Reads other, std::uint64_t cap);

// Merges each element of `parts` in order into `accumulator`, after discarding the element's
// weak reads (mean error above 0.06 or margin below 0.1); their observations, conflicts and
// counters still count. An empty list returns the accumulator untouched.
multi_profile::Reads fold_reads(multi_profile::Reads accumulator, std::vector<multi_profile::Reads> parts,
                                std::uint64_t cap);

}  // namespace brontive::transition
