// What the sampling primitives of each detection core offer. The algorithms exist once; a core
// picks its operations and switches through one of the records below, passed as a template
// argument, and an operation its record leaves out is simply not available in that core.
#pragma once

#include <cstdint>

namespace brontive::sampling {

enum class Effort : std::uint8_t { Low = 0, Medium = 1, High = 2, VeryHigh = 3 };

// How a core's front uses the line cache of its cached line sampler.
enum class LineCache : std::uint8_t {
    Unused,    // the core never opens a cache scope
    Disabled,  // it opens scopes, but nothing is looked up or stored
    Enabled,   // scopes cache up to 64 lines with their threshold results
};

struct CoreMode {
    Effort effort;
    // Cached line sampler operations beyond the ones every core has (straight sampling,
    // the three thresholds and the 5-tap contrast restoration).
    bool band_limited_sampling;   // sample_band_limited
    bool color_limited_sampling;  // sample_color_limited
    bool wide_contrast;           // restore_contrast_wide
    bool echo_and_highpass;       // restore_deghost and restore_highpass
    LineCache line_cache;         // with_source_cache exists unless Unused
    // Shear refinement: whether the entry takes the strict switch (refine_envelope) or is the
    // plain form that never applies it (refine), and whether gradient magnitudes are formed
    // with hypot() instead of sqrt(gx*gx + gy*gy); the two differ in the last bit.
    bool shear_strict_switch;
    bool shear_hypot_magnitude;
};

inline constexpr CoreMode kLow{Effort::Low, false, false, false, true, LineCache::Unused, false, false};
inline constexpr CoreMode kMedium{Effort::Medium, true, true, true, true, LineCache::Enabled, true, false};
inline constexpr CoreMode kHigh{Effort::High, false, true, false, false, LineCache::Unused, true, true};
inline constexpr CoreMode kVeryHigh{Effort::VeryHigh, false, true, false, false, LineCache::Disabled, true,
                                    false};

}  // namespace brontive::sampling
