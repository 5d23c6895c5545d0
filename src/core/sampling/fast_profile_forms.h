// The per-sample loops of the cached line sampler's thresholds that compare four samples at once
// where the line has them: the gray levels its histogram counts, and the search for the next
// sample across a level, which is most of the walk from one edge to the next. The portable form
// is the reference; the tests hold the vector form to it bit for bit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::fast_profile {

// The histogram level of each of the n samples: truncated toward zero and clamped to 0 .. 255,
// NaN giving 0, as saturate_cast and a clamp give it.
template <class Isa = simd::Native>
void histogram_levels(const float* v, std::size_t n, std::int32_t* levels) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // maxps(x, 0) is x > 0 ? x : 0 (NaN giving 0) and minps(y, 255) is y < 255 ? y : 255,
        // the two compares below.
        const __m128 zero = _mm_setzero_ps();
        const __m128 top = _mm_set1_ps(255.0f);
        for (; i + 4 <= n; i += 4) {
            const __m128 clamped = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(v + i), zero), top);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), _mm_cvttps_epi32(clamped));
        }
    }
#endif
    for (; i < n; ++i) {
        const float above = v[i] > 0.0f ? v[i] : 0.0f;
        levels[i] = static_cast<std::int32_t>(above < 255.0f ? above : 255.0f);
    }
}

// The side of a level a rule puts a sample on: at the level or above it, or below it. A NaN
// sample is on neither.
enum class Side : std::uint8_t { AtLeast, Below };

template <Side S>
bool on_side(float x, float level) noexcept {
    if constexpr (S == Side::AtLeast)
        return x >= level;
    else
        return x < level;
}

// The first index in [k, end) whose sample is on side S of the level when `on` is false, or is
// not when it is true (the first that changes sides from `on`); end if none.
template <Side S, class Isa = simd::Native>
std::size_t next_change(const float* v, std::size_t k, std::size_t end, float level, bool on) noexcept {
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // cmpleps(level, x) is x >= level and cmpltps(x, level) is x < level, both false for NaN.
        const __m128 l = _mm_set1_ps(level);
        const unsigned stay = on ? 0xFu : 0u;
        for (; k + 4 <= end; k += 4) {
            const __m128 x = _mm_loadu_ps(v + k);
            const __m128 side = S == Side::AtLeast ? _mm_cmple_ps(l, x) : _mm_cmplt_ps(x, l);
            const unsigned changed = static_cast<unsigned>(_mm_movemask_ps(side)) ^ stay;
            if (changed != 0) return k + static_cast<std::size_t>(std::countr_zero(changed));
        }
    }
#endif
    if (on)
        while (k < end && on_side<S>(v[k], level)) ++k;
    else
        while (k < end && !on_side<S>(v[k], level)) ++k;
    return k;
}

}  // namespace brontive::fast_profile
