// The strong pixels of a plane row and their direction bins. Most pixels are weak, so the vector
// form takes four gradients at a time, keeps them in registers for the strength test, and bins
// the four together only where one of them is strong.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/numeric.h"
#include "support/simd.h"

namespace brontive::segment_voting {

// A pixel is strong where its squared gradient magnitude is above this (a gradient of 250).
inline constexpr float kStrongMagnitude = 62500.0f;

namespace field_detail {

inline constexpr float kPi = 3.1415927f;
inline constexpr float kHalfPi = 1.5707964f;
inline constexpr float kTwoPi = 6.2831855f;

// The Scharr gradients and the squared magnitude from the samples left (l) and right (r) of a
// pixel in the rows above (t), at (m) and below (b) it, and from those straight above (tc) and
// below (bc). Written once for a float and for four in a vector, in the one order of operations
// the thresholds assume.
template <class V>
V scharr_x(V tl, V tr, V ml, V mr, V bl, V br) {
    return 3.0f * (tr - tl) + 10.0f * (mr - ml) + 3.0f * (br - bl);
}
template <class V>
V scharr_y(V tl, V tc, V tr, V bl, V bc, V br) {
    return 3.0f * (bl - tl) + 10.0f * (bc - tc) + 3.0f * (br - tr);
}
template <class V>
V squared_magnitude(V gx, V gy) {
    return gx * gx + gy * gy;
}

// Gradients and squared magnitudes of samples 1 .. w - 2 of row m. The outputs share no storage
// with the rows or with each other, which lets compilers run the loop several samples at a time.
inline void gradient_row(const float* __restrict t, const float* __restrict m, const float* __restrict b,
                         float* __restrict gx_out, float* __restrict gy_out, float* __restrict magnitude,
                         std::uint64_t w) {
    for (std::uint64_t x = 1; x + 1 < w; ++x) {
        const float gx = scharr_x(t[x - 1], t[x + 1], m[x - 1], m[x + 1], b[x - 1], b[x + 1]);
        const float gy = scharr_y(t[x - 1], t[x], t[x + 1], b[x - 1], b[x], b[x + 1]);
        gx_out[x] = gx;
        gy_out[x] = gy;
        magnitude[x] = squared_magnitude(gx, gy);
    }
}

// Bin 0..15 of a gradient's direction, dark towards light, from a polynomial arc tangent.
inline std::uint8_t direction_bin(float gx, float gy) {
    const float ax = std::fabs(gx);
    const float ay = std::fabs(gy);
    const float ratio = std::min(ax, ay) / std::max(std::max(ax, ay), 1e-9f);
    const float r = ratio * ((ratio * -0.1919f) * ratio + 0.9724f);
    float a = ay <= ax ? r : kHalfPi - r;
    if (gx < 0.0f) a = kPi - a;
    if (gy < 0.0f) a = -a;
    const float scaled = (a + kPi) / kTwoPi * 16.0f;
    // The cast truncates as std::trunc would, and sends a NaN to 0 just the same.
    return static_cast<std::uint8_t>(saturate_cast<std::uint32_t>(scaled) % 16);
}

#if defined(__SSE2__)
// direction_bin of four gradients, lane by lane with the same operations. std::min(x, y) and
// std::max(x, y) are y < x ? y : x and x < y ? y : x, which minps and maxps give with their
// operands swapped. A gradient that is not NaN gives a ratio in [0, 1] (or NaN from two
// infinities), an angle within pi and so a scaled value in [0, 16] or NaN: there the truncating
// conversion is the saturating one once a NaN is sent to 0.
inline __m128i direction_bins(__m128 gx, __m128 gy) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    const auto select = [](__m128 where, __m128 yes, __m128 no) {
        return _mm_or_ps(_mm_and_ps(where, yes), _mm_andnot_ps(where, no));
    };
    const __m128 ax = _mm_andnot_ps(sign, gx);
    const __m128 ay = _mm_andnot_ps(sign, gy);
    const __m128 ratio = _mm_div_ps(_mm_min_ps(ay, ax), _mm_max_ps(_mm_set1_ps(1e-9f), _mm_max_ps(ay, ax)));
    const __m128 r = ratio * ((ratio * -0.1919f) * ratio + 0.9724f);
    __m128 a = select(_mm_cmple_ps(ay, ax), r, kHalfPi - r);
    a = select(_mm_cmplt_ps(gx, zero), kPi - a, a);
    a = select(_mm_cmplt_ps(gy, zero), _mm_xor_ps(a, sign), a);
    const __m128 scaled = (a + kPi) / kTwoPi * 16.0f;
    const __m128i whole = _mm_and_si128(_mm_cvttps_epi32(scaled), _mm_castps_si128(_mm_cmpord_ps(scaled, scaled)));
    return _mm_and_si128(whole, _mm_set1_epi32(15));
}
#endif

}  // namespace field_detail

// Calls visit(x, bin) for every strong pixel x in 1 .. w - 2 of row m (t and b the rows above and
// below), in increasing order, with its direction bin. The compares are ordered, so a NaN
// magnitude is weak. The portable form computes the row's gradients into gx, gy and magnitude
// (w values each) first; the vector form needs no rows of its own.
template <class Isa = simd::Native, class Visit>
void for_each_strong(const float* t, const float* m, const float* b, std::uint64_t w, float* gx, float* gy,
                     float* magnitude, Visit&& visit) {
    using namespace field_detail;
    std::uint64_t x = 1;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        const __m128 strong_above = _mm_set1_ps(kStrongMagnitude);
        const auto at = [](const float* row, std::uint64_t i) { return _mm_loadu_ps(row + i); };
        for (; x + 4 < w; x += 4) {
            const __m128 vx = scharr_x(at(t, x - 1), at(t, x + 1), at(m, x - 1), at(m, x + 1), at(b, x - 1), at(b, x + 1));
            const __m128 vy = scharr_y(at(t, x - 1), at(t, x), at(t, x + 1), at(b, x - 1), at(b, x), at(b, x + 1));
            // Bit i of the mask stands for pixel x + i.
            auto mask = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(squared_magnitude(vx, vy), strong_above)));
            if (mask == 0) continue;
            alignas(16) std::int32_t bins[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(bins), direction_bins(vx, vy));
            for (; mask != 0; mask &= mask - 1) {
                const auto lane = static_cast<unsigned>(std::countr_zero(mask));
                visit(x + lane, static_cast<std::uint8_t>(bins[lane]));
            }
        }
        // The last few pixels one at a time.
        for (; x + 1 < w; ++x) {
            const float sx = scharr_x(t[x - 1], t[x + 1], m[x - 1], m[x + 1], b[x - 1], b[x + 1]);
            const float sy = scharr_y(t[x - 1], t[x], t[x + 1], b[x - 1], b[x], b[x + 1]);
            if (squared_magnitude(sx, sy) > kStrongMagnitude) visit(x, direction_bin(sx, sy));
        }
        return;
    }
#endif
    gradient_row(t, m, b, gx, gy, magnitude, w);
    for (; x + 1 < w; ++x)
        if (magnitude[x] > kStrongMagnitude) visit(x, direction_bin(gx[x], gy[x]));
}

}  // namespace brontive::segment_voting
