// The two single-read EAN-13 decoders of a scan line, run on the candidate scanner's current
// profile. Their entry points are members of the scanner (records.h): run_decode reads the
// line by its bar and space widths, profile_decode hands it to the guard-fitted profile decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/candidate_scanner/records.h"

namespace brontive::candidate_scanner {

// A window is the 59 runs of a symbol with one quiet-zone run on each side.
inline constexpr std::size_t kSymbolRuns = 59;
inline constexpr std::size_t kWindowRuns = kSymbolRuns + 2;
// Quiet zones of at least this many modules on both sides.
inline constexpr double kQuietModules = 7.0;
// Smallest module, in samples, that the width decoder can be trusted with.
inline constexpr double kMinModule = 0.8;
// A guard width within this fraction of one module counts as consistent.
inline constexpr float kGuardTolerance = 0.65f;

// Whether profile_decode of the core decodes a profile of n samples at all.
template <Mode M>
constexpr bool profile_length_accepted(std::size_t n) noexcept {
    if (n == profile::kFixedLength) return true;
    return M.profile.variable_max > 0 && n >= M.profile.variable_min && n <= M.profile.variable_max;
}

}  // namespace brontive::candidate_scanner
