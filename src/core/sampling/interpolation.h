// Internal helpers of the bilinear reads, shared by the image view and the samplers that keep
// their own neighbourhood cache, so that every bilinear value in the engine is formed alike.
#pragma once

#include <cstdint>

namespace brontive::sampling::detail {

// Clamps a floored coordinate into [0, last] and truncates it; NaN and negatives give 0.
inline std::uint64_t clamp_index(double floored, std::uint64_t last) noexcept {
    if (!(floored > 0.0)) return 0;
    const double top = static_cast<double>(last);
    if (floored >= top) return last;
    return static_cast<std::uint64_t>(floored);
}

// (1 - fy)((1 - fx) g00 + fx g10) + fy((1 - fx) g01 + fx g11), in this association.
inline double blend(double g00, double g10, double g01, double g11, double fx, double fy) noexcept {
    return (1.0 - fy) * ((1.0 - fx) * g00 + fx * g10) + fy * ((1.0 - fx) * g01 + fx * g11);
}

}  // namespace brontive::sampling::detail
