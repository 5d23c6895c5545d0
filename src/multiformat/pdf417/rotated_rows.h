// Sampling one row of an image seen at an angle: each sample takes the pixel at its rounded
// rotated position, four samples at a time where the lanes hold the coordinates.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::multiformat::pdf_localize {

// Sample i of the row lies at (along_cos[i] - across_sin, across_cos + along_sin[i]) in the
// image of `stride` x `height` pixels.
struct RotatedRun {
    const std::uint8_t* pixels;
    std::uint64_t stride;
    std::uint64_t height;
    const double* along_cos;
    const double* along_sin;
    double across_sin;
    double across_cos;
};

// Writes o[i] for i in [i0, i1), whose positions all round to pixels of the image.
template <class Isa = simd::Native>
void sample_rotated_run(const RotatedRun& run, std::uint64_t i0, std::uint64_t i1, std::uint8_t* o) noexcept {
    // Inside the run both coordinates round to pixels of the image: round_away without its
    // range, NaN and saturation tests gives the same whole numbers.
    auto whole = [](double x) {
        const auto t = static_cast<std::int64_t>(x);
        const double rest = x - static_cast<double>(t);
        return static_cast<std::size_t>(t + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0));
    };
    // Local copies of the fields, which a byte store could otherwise alias.
    const std::uint8_t* const pixels = run.pixels;
    const std::uint64_t stride = run.stride;
    const double* const ac = run.along_cos;
    const double* const as = run.along_sin;
    const double across_sin = run.across_sin;
    const double across_cos = run.across_cos;
    std::uint64_t i = i0;
#if defined(__SSE2__)
    // Four samples at a time: the same differences and sums two by two, truncated in 32-bit
    // lanes, which hold every pixel coordinate of an image this small.
    if (simd::kSse2<Isa> && stride <= (std::uint64_t{1} << 30) && run.height <= (std::uint64_t{1} << 30)) {
        const __m128d bs = _mm_set1_pd(across_sin);
        const __m128d bc = _mm_set1_pd(across_cos);
        const __m128d half = _mm_set1_pd(0.5);
        const __m128d minus_half = _mm_set1_pd(-0.5);
        // whole() of two pairs of coordinates, as four 32-bit lanes.
        auto whole4 = [&](__m128d lo, __m128d hi) {
            const __m128i t_lo = _mm_cvttpd_epi32(lo);
            const __m128i t_hi = _mm_cvttpd_epi32(hi);
            const __m128d rest_lo = _mm_sub_pd(lo, _mm_cvtepi32_pd(t_lo));
            const __m128d rest_hi = _mm_sub_pd(hi, _mm_cvtepi32_pd(t_hi));
            auto lanes = [](__m128d a, __m128d b) {
                return _mm_castps_si128(
                    _mm_shuffle_ps(_mm_castpd_ps(a), _mm_castpd_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
            };
            const __m128i up = lanes(_mm_cmpge_pd(rest_lo, half), _mm_cmpge_pd(rest_hi, half));
            const __m128i down =
                lanes(_mm_cmple_pd(rest_lo, minus_half), _mm_cmple_pd(rest_hi, minus_half));
            // The masks are -1 where they hold.
            return _mm_add_epi32(_mm_sub_epi32(_mm_unpacklo_epi64(t_lo, t_hi), up), down);
        };
        alignas(16) std::int32_t xs[4];
        alignas(16) std::int32_t ys[4];
        for (; i + 4 <= i1; i += 4) {
            const __m128d x_lo = _mm_sub_pd(_mm_loadu_pd(ac + i), bs);
            const __m128d x_hi = _mm_sub_pd(_mm_loadu_pd(ac + i + 2), bs);
            const __m128d y_lo = _mm_add_pd(bc, _mm_loadu_pd(as + i));
            const __m128d y_hi = _mm_add_pd(bc, _mm_loadu_pd(as + i + 2));
            _mm_store_si128(reinterpret_cast<__m128i*>(xs), whole4(x_lo, x_hi));
            _mm_store_si128(reinterpret_cast<__m128i*>(ys), whole4(y_lo, y_hi));
            for (std::size_t k = 0; k < 4; ++k) {
                o[i + k] = pixels[static_cast<std::size_t>(ys[k]) * stride + static_cast<std::size_t>(xs[k])];
            }
        }
    }
#endif
    for (; i < i1; ++i) {
        const double x = ac[i] - across_sin;
        const double y = across_cos + as[i];
        o[i] = pixels[whole(y) * stride + whole(x)];
    }
}

}  // namespace brontive::multiformat::pdf_localize
