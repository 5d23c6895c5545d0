// A row of a Data Matrix binary image (bit 0 of each byte, 1 = dark) packed one bit per column,
// as the labellings read it: their run ends and run starts are then found 64 columns a step.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::multiformat::dm_detect {

// Writes (width + 63) / 64 words: bit x % 64 of word x / 64 is bit 0 of row[x], and the bits past
// the width are 0.
template <class Isa = simd::Native>
void dark_words(const std::uint8_t* row, std::uint64_t width, std::uint64_t* words) {
    std::uint64_t x = 0;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // Bit 0 of every byte to its top bit (a 16-bit shift moves no bit of the low byte onto
        // the high byte's top), where the byte mask collects it.
        const auto mask16 = [&](std::uint64_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7))));
        };
        for (; x + 64 <= width; x += 64) {
            words[x / 64] = mask16(x) | mask16(x + 16) << 16 | mask16(x + 32) << 32 | mask16(x + 48) << 48;
        }
    }
#endif
    std::uint64_t word = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, row + x, sizeof eight);
        // Bit 0 of byte j of the eight lands on bit 56 + j, without carries.
        word |= (((eight & 0x0101010101010101u) * 0x0102040810204080u) >> 56) << (x % 64);
        if (x % 64 == 56) {
            words[x / 64] = word;
            word = 0;
        }
    }
    for (; x < width; ++x) word |= std::uint64_t{row[x] & 1u} << (x % 64);
    if (width % 64 != 0) words[width / 64] = word;
}

}  // namespace brontive::multiformat::dm_detect
