// The sums a pattern fit screens its candidates with, four candidates side by side: each
// candidate's coverage x at every sample, interpolated in a table, summed as x, x * x and x * y
// over the samples' grays y. Each candidate's sums are taken sample by sample in order, so the
// four lanes give what four separate sums give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::formats {

inline constexpr std::size_t kSumLanes = 4;

struct LaneSums {
    std::array<double, kSumLanes> x{}, xx{}, xy{};
};

// The samples' places in the table: sample k lies between points j[k] + by[l] and the next, w[k]
// of the way (rest[k] = 1 - w[k]), for candidate l; every point read lies within `values`.
struct SumInputs {
    const double* values;
    const std::int64_t* j;
    const double* w;
    const double* rest;
    const double* gray;
    std::size_t n;
};

template <class Isa = simd::Native>
LaneSums lane_sums(const SumInputs& in, const std::array<std::int64_t, kSumLanes>& by) noexcept {
    LaneSums sums;
    const double* values = in.values;
    const std::int64_t* j = in.j;
    const double* w = in.w;
    const double* rest = in.rest;
    const double* gray = in.gray;
    const std::size_t n = in.n;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // Two candidates to a register: each lane does its candidate's operations in order.
        __m128d vx[kSumLanes / 2], vxx[kSumLanes / 2], vxy[kSumLanes / 2];
        for (std::size_t p = 0; p < kSumLanes / 2; ++p) vx[p] = vxx[p] = vxy[p] = _mm_setzero_pd();
        for (std::size_t k = 0; k < n; ++k) {
            const double* at = values + j[k];
            const __m128d rk = _mm_set1_pd(rest[k]), wk = _mm_set1_pd(w[k]), y = _mm_set1_pd(gray[k]);
            for (std::size_t p = 0; p < kSumLanes / 2; ++p) {
                const __m128d a = _mm_loadu_pd(at + by[2 * p]);
                const __m128d b = _mm_loadu_pd(at + by[2 * p + 1]);
                const __m128d x =
                    _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(a, b), rk), _mm_mul_pd(_mm_unpackhi_pd(a, b), wk));
                vx[p] = _mm_add_pd(vx[p], x);
                vxx[p] = _mm_add_pd(vxx[p], _mm_mul_pd(x, x));
                vxy[p] = _mm_add_pd(vxy[p], _mm_mul_pd(x, y));
            }
        }
        for (std::size_t p = 0; p < kSumLanes / 2; ++p) {
            _mm_storeu_pd(&sums.x[2 * p], vx[p]);
            _mm_storeu_pd(&sums.xx[2 * p], vxx[p]);
            _mm_storeu_pd(&sums.xy[2 * p], vxy[p]);
        }
        return sums;
    }
#endif
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t at = j[k];
        const double wk = w[k], rk = rest[k], y = gray[k];
        for (std::size_t l = 0; l < kSumLanes; ++l) {
            const double x = values[at + by[l]] * rk + values[at + by[l] + 1] * wk;
            sums.x[l] += x, sums.xx[l] += x * x, sums.xy[l] += x * y;
        }
    }
    return sums;
}

}  // namespace brontive::formats
