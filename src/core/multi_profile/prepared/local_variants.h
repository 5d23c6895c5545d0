// EAN-13 decoding of a locally rescaled profile in several variants at once: over integer and
// over sub-sample runs, optionally with guard-bias correction, and once more over runs whose
// narrow mid-grey blips have been joined with their neighbours. The run lists stay in the
// caller's `PreparedRuns` for the later decodings of the same line.
#pragma once

#include <cstdint>
#include <span>

#include "core/multi_profile/prepared/prepared_runs.h"
#include "core/multi_profile/reads.h"

namespace brontive::multi_profile {

// `profile` is the rescaled profile (not tested here; every value is taken as it is). Every
// window search is the plain mode with `cap`, and every merge keeps `cap` reads; `bias` adds
// the bias-corrected searches. Overwrites `prepared`. Never fails.
Reads decode_local_variants_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                                      PreparedRuns& prepared);

}  // namespace brontive::multi_profile
