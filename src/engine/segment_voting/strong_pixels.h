// Finding the strong pixels of a row of squared gradient magnitudes. Most pixels are weak, so
// the search passes over four at a time where it can.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::segment_voting {

// A pixel is strong where its squared gradient magnitude is above this (a gradient of 250).
inline constexpr float kStrongMagnitude = 62500.0f;

// The first x in [from, end) whose magnitude is strong, or end. The compares are ordered, so a
// NaN magnitude is weak.
template <class Isa = simd::Native>
std::uint64_t next_strong(const float* magnitude, std::uint64_t from, std::uint64_t end) noexcept {
    std::uint64_t x = from;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        const __m128 strong_above = _mm_set1_ps(kStrongMagnitude);
        while (x + 4 <= end && _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(magnitude + x), strong_above)) == 0) x += 4;
    }
#endif
    while (x < end && !(magnitude[x] > kStrongMagnitude)) ++x;
    return x;
}

}  // namespace brontive::segment_voting
