// The byte runs a component fill walks: where a run of one byte value ends either way, and
// where each run over a stretch of a row starts. Sixteen bytes are compared at once where the
// row has them.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::multiformat::component_geometry {

// The first x in [x, end) whose byte differs from `value`, or end.
template <class Isa = simd::Native>
std::uint64_t run_end(const std::uint8_t* row, std::uint64_t x, std::uint64_t end,
                      std::uint8_t value) {
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (; x + 16 <= end; x += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const auto other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v))) ^ 0xFFFFu;
            if (other) return x + static_cast<std::uint64_t>(std::countr_zero(other));
        }
    }
#endif
    while (x < end && row[x] == value) ++x;
    return x;
}

// The first x of the stretch of `value` bytes that ends just before x, going no lower than lo.
template <class Isa = simd::Native>
std::uint64_t run_start(const std::uint8_t* row, std::uint64_t x, std::uint64_t lo,
                        std::uint8_t value) {
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (; x >= lo + 16; x -= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 16));
            const auto other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v))) ^ 0xFFFFu;
            if (other) return x - 16 + static_cast<std::uint64_t>(std::bit_width(other));
        }
    }
#endif
    while (x > lo && row[x - 1] == value) --x;
    return x;
}

// Calls push(x) for the first x of every run of `value` bytes in columns [l, r], left to right
// (l counts as a start).
template <class Isa = simd::Native, class Push>
void for_each_run_start(const std::uint8_t* row, std::uint64_t l, std::uint64_t r, std::uint8_t value, Push&& push) {
    std::uint64_t x = l;
    bool before = false;  // the pixel before x is of the byte
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (; x + 16 <= r + 1; x += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v)));
            for (unsigned starts = same & ~((same << 1) | (before ? 1u : 0u)); starts != 0; starts &= starts - 1) {
                push(x + static_cast<std::uint64_t>(std::countr_zero(starts)));
            }
            before = (same >> 15) != 0;
        }
    }
#endif
    for (; x <= r; ++x) {
        const bool here = row[x] == value;
        if (here && !before) push(x);
        before = here;
    }
}

}  // namespace brontive::multiformat::component_geometry
