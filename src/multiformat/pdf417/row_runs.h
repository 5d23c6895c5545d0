// The runs of one thresholded row as the localisation reads them: their lengths as floats, and
// the bars that may open a start or a stop pattern, read forwards or backwards. Both go four
// runs at a time where vector lanes hold them; every lane does the portable form's operation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::multiformat::pdf_localize {

// out[k] = offsets[k + 1] - offsets[k] as a float, for the ascending offsets of a row.
template <class Isa = simd::Native>
void run_widths(std::span<const std::uint64_t> offsets, float* out) noexcept {
    const std::size_t runs = offsets.size() - 1;
    const std::uint64_t* const e = offsets.data();
    std::size_t k = 0;
#if defined(__SSE2__)
    // Every length lies below the row's, and below 2^31 a 32-bit lane converts the same value
    // with the same rounding as the 64-bit conversion.
    if (simd::kSse2<Isa> && e[runs] - e[0] < (std::uint64_t{1} << 31)) {
        auto at = [e](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i)); };
        for (; k + 4 <= runs; k += 4) {
            const __m128 low = _mm_castsi128_ps(_mm_sub_epi64(at(k + 1), at(k)));
            const __m128 high = _mm_castsi128_ps(_mm_sub_epi64(at(k + 3), at(k + 2)));
            _mm_storeu_ps(out + k, _mm_cvtepi32_ps(_mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)))));
        }
    }
#endif
    // Run lengths are far below 2^63: the signed conversion gives the same float without the
    // unsigned one's extra steps.
    for (; k < runs; ++k) out[k] = static_cast<float>(static_cast<std::int64_t>(e[k + 1] - e[k]));
}

// The bars among runs first, first + 2, … of the widths `w` that may open a pattern: read
// forwards, those with eight runs after them that are at least three times the longer of the next
// two; read backwards, those with eight runs before them that are three times the longer of the
// two before. Each list ascends.
template <class Isa = simd::Native>
void long_bars(std::span<const float> w, std::size_t first, std::vector<std::size_t>& forward,
               std::vector<std::size_t>& backward) {
    forward.clear();
    backward.clear();
    const std::size_t runs = w.size();
    auto one = [&](std::size_t a) {
        if (a + 8 < runs && w[a] >= 3.0f * std::max(w[a + 1], w[a + 2])) forward.push_back(a);
        if (a >= 8 && w[a] >= 3.0f * std::max(w[a - 1], w[a - 2])) backward.push_back(a);
    };
    std::size_t a = first;
    for (; a < runs && a < 8; a += 2) one(a);
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // Bars a, a + 2, a + 4 and a + 6, where all have eight runs on either side: from the
        // twelve widths x = w[a - 2 …], the bars x[2, 4, 6, 8], the runs after them x[3, 5, 7, 9],
        // the bars after those x[4, 6, 8, 10], the runs before x[1, 3, 5, 7] and the bars before
        // x[0, 2, 4, 6]. maxps gives std::max's value (the widths are positive numbers).
        const __m128 three = _mm_set1_ps(3.0f);
        auto push = [](std::vector<std::size_t>& to, std::size_t a, int mask) {
            for (int t = 0; t < 4; ++t) {
                if ((mask >> t) & 1) to.push_back(a + 2 * static_cast<std::size_t>(t));
            }
        };
        for (; a + 14 < runs; a += 8) {
            const float* const x = w.data() + (a - 2);
            const __m128 v0 = _mm_loadu_ps(x), v1 = _mm_loadu_ps(x + 4), v2 = _mm_loadu_ps(x + 8);
            const __m128 bars_before = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 runs_before = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 bars_after = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 odd_after = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 bars = _mm_shuffle_ps(bars_before, bars_after, _MM_SHUFFLE(2, 1, 2, 1));
            const __m128 runs_after = _mm_shuffle_ps(runs_before, odd_after, _MM_SHUFFLE(2, 1, 2, 1));
            const int ahead = _mm_movemask_ps(_mm_cmpge_ps(bars, _mm_mul_ps(three, _mm_max_ps(runs_after, bars_after))));
            const int behind = _mm_movemask_ps(_mm_cmpge_ps(bars, _mm_mul_ps(three, _mm_max_ps(runs_before, bars_before))));
            push(forward, a, ahead);
            push(backward, a, behind);
        }
    }
#endif
    for (; a < runs; a += 2) one(a);
}

}  // namespace brontive::multiformat::pdf_localize
