// Counting template mismatches for a whole row of search positions at once: each template point
// reads a run of consecutive pixels of one image row, one pixel per position, and the count at a
// position is how many of those runs differ there from their point's expected byte. Sixteen
// positions are counted at once where the runs have them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::multiformat::qr_detect {

#if defined(__SSE2__)
namespace template_rows_detail {

// Runs counted before the first look at whether a block group can still hold a count within the
// limit (three template rows); a second look follows a row later. Earlier looks stop too few
// groups to pay for themselves.
inline constexpr std::size_t kRunsBeforeLook = 15;

// count[b] += the compares of runs [from, to) at blocks x + 16 b.
template <std::size_t B>
inline void compare_runs(__m128i (&count)[B], const std::uint8_t* const* runs, const std::uint8_t* expected,
                         std::size_t x, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
        const std::uint8_t* const p = runs[k] + x;
        const __m128i want = _mm_set1_epi8(static_cast<char>(expected[k]));
        for (std::size_t b = 0; b < B; ++b) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
            count[b] = _mm_add_epi8(count[b], _mm_cmpeq_epi8(bytes, want));
        }
    }
}

// counts[x … x + 16 B): each run's pointer and expected byte are loaded once for all B blocks.
// A byte compare gives -1 (mod 256) where the byte matches, so n plus the compares counts the
// bytes that do not. `least` takes the bytewise minimum of the counts. After k runs a count
// still holds the n − k runs not yet compared as mismatches, so once every count exceeds
// limit + n − k, the compared runs alone put each position above `limit`: the group stops there
// and keeps those counts, which are above `limit` too.
template <std::size_t B>
void count_blocks(const std::uint8_t* const* runs, const std::uint8_t* expected, std::size_t n,
                  std::size_t x, std::uint8_t* counts, __m128i& least, std::uint8_t limit) {
    __m128i count[B];
    for (std::size_t b = 0; b < B; ++b) count[b] = _mm_set1_epi8(static_cast<char>(n));
    std::size_t done = 0;
    for (const std::size_t look : {kRunsBeforeLook, kRunsBeforeLook + 5, n}) {
        const std::size_t to = std::min(n, look);
        compare_runs(count, runs, expected, x, done, to);
        done = to;
        const std::size_t above = std::size_t{limit} + (n - done) + 1;  // the least count that stops
        if (done == n) break;
        if (above > 255) continue;
        __m128i low = count[0];
        for (std::size_t b = 1; b < B; ++b) low = _mm_min_epu8(low, count[b]);
        const __m128i bar = _mm_set1_epi8(static_cast<char>(above));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(low, bar), low)) == 0xFFFF) break;
    }
    for (std::size_t b = 0; b < B; ++b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + x + 16 * b), count[b]);
        least = _mm_min_epu8(least, count[b]);
    }
}

}  // namespace template_rows_detail
#endif

// counts[x] for x in [0, length): how many k in [0, n) have runs[k][x] != expected[k]. Every run
// must hold `length` readable bytes, and n must stay below 256. Returns the least count written
// (255 for length 0). Counts above `limit` matter only as being above it: such a count may be
// written as any value above `limit` (at least the true count), so that the least count returned
// is exact when it is at most `limit` and above `limit` otherwise.
template <class Isa = simd::Native>
std::uint8_t count_run_mismatches(const std::uint8_t* const* runs, const std::uint8_t* expected,
                                  std::size_t n, std::size_t length, std::uint8_t* counts,
                                  std::uint8_t limit = 255) {
    std::size_t x = 0;
    std::uint8_t least = 255;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        namespace d = template_rows_detail;
        __m128i low = _mm_set1_epi8(static_cast<char>(-1));
        for (; x + 64 <= length; x += 64) d::count_blocks<4>(runs, expected, n, x, counts, low, limit);
        switch ((length - x) / 16) {
            case 3: d::count_blocks<3>(runs, expected, n, x, counts, low, limit); break;
            case 2: d::count_blocks<2>(runs, expected, n, x, counts, low, limit); break;
            case 1: d::count_blocks<1>(runs, expected, n, x, counts, low, limit); break;
            default: break;
        }
        x += (length - x) / 16 * 16;
        low = _mm_min_epu8(low, _mm_srli_si128(low, 8));
        low = _mm_min_epu8(low, _mm_srli_si128(low, 4));
        low = _mm_min_epu8(low, _mm_srli_si128(low, 2));
        low = _mm_min_epu8(low, _mm_srli_si128(low, 1));
        least = static_cast<std::uint8_t>(_mm_cvtsi128_si32(low) & 0xFF);
    }
#endif
    for (; x < length; ++x) {
        std::uint8_t count = 0;
        for (std::size_t k = 0; k < n; ++k) count = static_cast<std::uint8_t>(count + (runs[k][x] != expected[k] ? 1 : 0));
        counts[x] = count;
        least = std::min(least, count);
    }
    return least;
}

}  // namespace brontive::multiformat::qr_detect
