// The EAN-13 detector of every profile decoder: slides a 61-run window (quiet run, 59 symbol
// elements, quiet run) over a run list, tests quiet zones and module width, decodes the widths
// in both directions and collects the reads.
#pragma once

#include <cstdint>
#include <span>

#include "core/multi_profile/mode.h"
#include "core/multi_profile/reads.h"
#include "core/multi_profile/runs.h"
#include "core/profile/error.h"
#include "support/expected.h"

namespace brontive::multi_profile {

// `short_quiet` selects the mode that only looks at symbols with at least one quiet zone shorter
// than 7 modules (under stricter acceptance); otherwise both quiet zones must reach 7 modules.
// `bias` corrects the widths for uniform or guard-interpolated ink spread before decoding.
// Never fails; fewer than 61 runs give the empty result.
Reads decode_positions_mode(std::span<const Run> runs, std::uint64_t cap, bool bias, bool short_quiet);
Reads decode_positions_mode(std::span<const SubsampleRun> runs, std::uint64_t cap, bool bias, bool short_quiet);
// decode_positions_mode's bias and short_quiet by name.
inline constexpr bool kBiased = true;
inline constexpr bool kUnbiased = false;
inline constexpr bool kShortQuiet = true;
inline constexpr bool kFullQuiet = false;

namespace detail {
Expected<Reads, profile::Error> decode_mode(std::span<const float> profile, std::uint64_t cap, bool check_cap,
                                            bool bias);
}

// One call from profile to reads: splits the profile and runs the plain-mode search.
template <Mode M>
    requires(M.decode_takes_cap)
Expected<Reads, profile::Error> decode_mode(std::span<const float> profile, std::uint64_t cap, bool bias) {
    return detail::decode_mode(profile, cap, M.split_checks_cap, bias);
}

// The form of the cores that always decode with the full cap of 64.
template <Mode M>
    requires(!M.decode_takes_cap)
Expected<Reads, profile::Error> decode_mode(std::span<const float> profile, bool bias) {
    return detail::decode_mode(profile, kMaxReadCap, M.split_checks_cap, bias);
}

}  // namespace brontive::multi_profile
