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
    // the three thresholds and the 5-tap contrast restoration). Each is on where a pass of that
    // core's front calls it, and absent elsewhere so no other core can call it by mistake.
    bool band_limited_sampling;   // sample_band_limited
    bool color_limited_sampling;  // sample_color_limited
    bool wide_contrast;           // restore_contrast_wide
    bool echo_and_highpass;       // restore_deghost and restore_highpass
    // with_source_cache exists unless Unused. Medium caches the lines its passes sample again;
    // very_high opens scopes with caching off, which reads the same as Unused.
    LineCache line_cache;
    // Shear refinement: whether the entry takes the strict switch (refine_envelope) or is the
    // plain form that never applies it (refine, low alone, which refines no envelope strictly).
    bool shear_strict_switch;
    // Gradient magnitudes with hypot() instead of sqrt(gx*gx + gy*gy): high alone. The two differ
    // in the last bit, which moves refined corners, and each core keeps the form it reads with.
    bool shear_hypot_magnitude;
};

}  // namespace brontive::sampling
