// The sums a pattern fit screens its candidates with, two or four candidates side by side: each
// candidate's coverage x at every sample, interpolated in a table, summed as x, x * x and x * y
// over the samples' grays y. Each candidate's sums are taken sample by sample in order, so the
// lanes give what separate sums give, and sums carried on over the next samples give what one
// pass over them all gives.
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

template <std::size_t Lanes = kSumLanes>
struct LaneSums {
    static_assert(Lanes % 2 == 0, "candidates go two to a register");
    std::array<double, Lanes> x{}, xx{}, xy{};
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

// Adds samples [from, to) to the candidates' sums.
template <class Isa = simd::Native, std::size_t Lanes>
void add_lane_sums(const SumInputs& in, const std::array<std::int64_t, Lanes>& by, std::size_t from,
                   std::size_t to, LaneSums<Lanes>& sums) noexcept {
    const double* values = in.values;
    const std::int64_t* j = in.j;
    const double* w = in.w;
    const double* rest = in.rest;
    const double* gray = in.gray;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // Two candidates to a register: each lane does its candidate's operations in order.
        constexpr std::size_t kPairs = Lanes / 2;
        __m128d vx[kPairs], vxx[kPairs], vxy[kPairs];
        for (std::size_t p = 0; p < kPairs; ++p) {
            vx[p] = _mm_loadu_pd(&sums.x[2 * p]);
            vxx[p] = _mm_loadu_pd(&sums.xx[2 * p]);
            vxy[p] = _mm_loadu_pd(&sums.xy[2 * p]);
        }
        for (std::size_t k = from; k < to; ++k) {
            const double* at = values + j[k];
            const __m128d rk = _mm_set1_pd(rest[k]), wk = _mm_set1_pd(w[k]), y = _mm_set1_pd(gray[k]);
            for (std::size_t p = 0; p < kPairs; ++p) {
                const __m128d a = _mm_loadu_pd(at + by[2 * p]);
                const __m128d b = _mm_loadu_pd(at + by[2 * p + 1]);
                const __m128d x =
                    _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(a, b), rk), _mm_mul_pd(_mm_unpackhi_pd(a, b), wk));
                vx[p] = _mm_add_pd(vx[p], x);
                vxx[p] = _mm_add_pd(vxx[p], _mm_mul_pd(x, x));
                vxy[p] = _mm_add_pd(vxy[p], _mm_mul_pd(x, y));
            }
        }
        for (std::size_t p = 0; p < kPairs; ++p) {
            _mm_storeu_pd(&sums.x[2 * p], vx[p]);
            _mm_storeu_pd(&sums.xx[2 * p], vxx[p]);
            _mm_storeu_pd(&sums.xy[2 * p], vxy[p]);
        }
        return;
    }
#endif
    for (std::size_t k = from; k < to; ++k) {
        const std::int64_t at = j[k];
        const double wk = w[k], rk = rest[k], y = gray[k];
        for (std::size_t l = 0; l < Lanes; ++l) {
            const double x = values[at + by[l]] * rk + values[at + by[l] + 1] * wk;
            sums.x[l] += x, sums.xx[l] += x * x, sums.xy[l] += x * y;
        }
    }
}

// The candidates' sums over all the samples.
template <class Isa = simd::Native, std::size_t Lanes>
LaneSums<Lanes> lane_sums(const SumInputs& in, const std::array<std::int64_t, Lanes>& by) noexcept {
    LaneSums<Lanes> sums;
    add_lane_sums<Isa>(in, by, 0, in.n, sums);
    return sums;
}

}  // namespace brontive::formats
