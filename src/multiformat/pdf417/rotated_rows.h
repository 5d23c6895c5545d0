// Sampling the rows of an image seen at an angle: each sample takes the pixel at its rounded
// rotated position, four samples at a time where the lanes hold the coordinates; the rows of a
// quarter turn, image columns, are gathered a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
    // Four samples at a time, while every coordinate and the stride fit in 15 bits. Inside the
    // run a coordinate x lies above -0.5, and there round_away(x) is trunc(x + (0.5 - 2^-54)):
    // below 1 the sum stays under 1 exactly when x is below 0.5; from 1 on, x's spacing is at
    // least 2^-52, so the sum rounds to a whole number no sooner and no later than x + 0.5 reaches
    // one. The pixel index y * stride + x is then one multiply-add of 16-bit pairs.
    if (simd::kSse2<Isa> && stride < (std::uint64_t{1} << 15) && run.height <= (std::uint64_t{1} << 15)) {
        const __m128d bs = _mm_set1_pd(across_sin);
        const __m128d bc = _mm_set1_pd(across_cos);
        const __m128d below_half = _mm_set1_pd(0.5 - 0x1p-54);
        const __m128i factors = _mm_set1_epi32(static_cast<int>(stride << 16 | 1));
        auto whole4 = [&](__m128d lo, __m128d hi) {
            return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(lo, below_half)),
                                      _mm_cvttpd_epi32(_mm_add_pd(hi, below_half)));
        };
        // The four indices, below 2^31, are read as two 64-bit pairs of unsigned halves.
        alignas(16) std::uint64_t index[2];
        constexpr std::uint64_t kLow = 0xFFFFFFFFu;
        for (; i + 4 <= i1; i += 4) {
            const __m128i xs = whole4(_mm_sub_pd(_mm_loadu_pd(ac + i), bs), _mm_sub_pd(_mm_loadu_pd(ac + i + 2), bs));
            const __m128i ys = whole4(_mm_add_pd(bc, _mm_loadu_pd(as + i)), _mm_add_pd(bc, _mm_loadu_pd(as + i + 2)));
            _mm_store_si128(reinterpret_cast<__m128i*>(index),
                            _mm_madd_epi16(_mm_or_si128(xs, _mm_slli_epi32(ys, 16)), factors));
            o[i] = pixels[index[0] & kLow];
            o[i + 1] = pixels[index[0] >> 32];
            o[i + 2] = pixels[index[1] & kLow];
            o[i + 3] = pixels[index[1] >> 32];
        }
    }
#endif
    for (; i < i1; ++i) {
        const double x = ac[i] - across_sin;
        const double y = across_cos + as[i];
        o[i] = pixels[whole(y) * stride + whole(x)];
    }
}

// Rows k = 0 … rows - 1 of a quarter turn: sample i of row k is the pixel in image row i and
// column last_column - k step, for i below n.
struct TurnedRows {
    const std::uint8_t* pixels;
    std::uint64_t stride;
    std::uint64_t last_column;
    std::uint64_t step;
    std::uint64_t rows;
    std::uint64_t n;
};

#if defined(__SSE2__)
// The 8 x 8 bytes at `from` in rows `stride` apart, transposed: the low half of c[q] is column
// 2q read down the eight rows, the high half column 2q + 1.
struct Transposed8x8 {
    __m128i c[4];
};

inline Transposed8x8 transposed_8x8(const std::uint8_t* from, std::uint64_t stride) noexcept {
    __m128i a[8];
    for (std::size_t t = 0; t < 8; ++t) a[t] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + t * stride));
    // Bytes, then pairs, then fours of the rows interleaved.
    const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]), b1 = _mm_unpacklo_epi8(a[2], a[3]);
    const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]), b3 = _mm_unpacklo_epi8(a[6], a[7]);
    const __m128i d0 = _mm_unpacklo_epi16(b0, b1), d1 = _mm_unpackhi_epi16(b0, b1);
    const __m128i d2 = _mm_unpacklo_epi16(b2, b3), d3 = _mm_unpackhi_epi16(b2, b3);
    return {{_mm_unpacklo_epi32(d0, d2), _mm_unpackhi_epi32(d0, d2), _mm_unpacklo_epi32(d1, d3),
             _mm_unpackhi_epi32(d1, d3)}};
}
#endif

// Writes row k of the block to o + k n.
template <class Isa = simd::Native>
void gather_turned_rows(const TurnedRows& block, std::uint8_t* o) noexcept {
    const std::uint8_t* const pixels = block.pixels;
    const std::uint64_t stride = block.stride;
    const std::uint64_t n = block.n;
    const std::uint64_t rows = block.rows;
    const std::uint64_t step = block.step;
    std::uint64_t i = 0;
    if (step >= 8) {
        // Columns eight or more apart never share a transpose, which would give one row of its
        // eight: eight image rows at a time, each row's eight samples are read a byte apiece.
        for (; i + 8 <= n; i += 8) {
            const std::uint8_t* const line = pixels + i * stride + block.last_column;
            for (std::uint64_t k = 0; k < rows; ++k) {
                const std::uint8_t* const source = line - k * step;
                std::uint8_t* const to = o + k * n + i;
                for (std::size_t t = 0; t < 8; ++t) to[t] = source[t * stride];
            }
        }
    }
#if defined(__SSE2__)
    // Eight image rows at a time, through 8 x 8 transposes: eight bytes of each row, transposed,
    // are samples i … i + 7 of the rows whose columns lie among them.
    if (simd::kSse2<Isa> && step == 1) {
        // Adjacent columns: the bytes at columns last_column - k - 7 … last_column - k are rows
        // k + 7 … k.
        const std::uint64_t whole_rows = rows / 8 * 8;
        for (; i + 8 <= n; i += 8) {
            const std::uint8_t* const line = pixels + i * stride;
            for (std::uint64_t k = 0; k < whole_rows; k += 8) {
                const auto [c] = transposed_8x8(line + (block.last_column - k - 7), stride);
                for (std::size_t q = 0; q < 4; ++q) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + (k + 7 - 2 * q) * n + i), c[q]);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + (k + 6 - 2 * q) * n + i), _mm_srli_si128(c[q], 8));
                }
            }
            for (std::uint64_t k = whole_rows; k < rows; ++k) {
                for (std::size_t t = 0; t < 8; ++t) o[k * n + i + t] = line[t * stride + block.last_column - k];
            }
        }
    } else if (simd::kSse2<Isa> && stride >= 8) {
        // Columns apart: each transpose covers the eight columns up to the highest one not yet
        // taken (from the row's first eight where that lies lower), and gives every row whose
        // column it covers.
        for (; i + 8 <= n; i += 8) {
            const std::uint8_t* const line = pixels + i * stride;
            for (std::uint64_t k = 0; k < rows;) {
                const std::uint64_t column = block.last_column - k * step;
                const std::uint64_t base = column >= 7 ? column - 7 : 0;
                alignas(16) std::uint8_t columns[8][8];
                const auto [c] = transposed_8x8(line + base, stride);
                for (std::size_t q = 0; q < 4; ++q) _mm_store_si128(reinterpret_cast<__m128i*>(columns[2 * q]), c[q]);
                for (auto lane = static_cast<std::int64_t>(column - base); lane >= 0 && k < rows;
                     lane -= static_cast<std::int64_t>(step), ++k) {
                    std::memcpy(o + k * n + i, columns[lane], 8);
                }
            }
        }
    }
#endif
    // Row by row of the image, so that each sample's cache line is near the last one's.
    for (; i < n; ++i) {
        const std::uint8_t* const source = pixels + i * stride + block.last_column;
        for (std::uint64_t k = 0; k < rows; ++k) o[k * n + i] = *(source - k * step);
    }
}

}  // namespace brontive::multiformat::pdf_localize
