// The compact mode ring of an Aztec symbol as the tests damage it.
#pragma once

#include <cstdint>

namespace brontive::multiformat::aztec::testing {

// Matrix index of bit b (0 … 27) of the compact mode ring of an n × n symbol, read clockwise
// from the top side.
inline std::uint64_t ring_module(std::uint64_t n, std::uint64_t b) {
    const std::uint64_t c = n / 2;
    if (b < 7) return (c - 5) * n + c - 3 + b;
    if (b < 14) return (c - 3 + (b - 7)) * n + c + 5;
    if (b < 21) return (c + 5) * n + c + 3 - (b - 14);
    return (c + 3 - (b - 21)) * n + c - 5;
}

// Ring bits whose flipping, two at a time, moves a compact mode message to within two words of
// a rune's masked code as well: the two codes are only four words apart.
inline constexpr std::uint64_t kAmbiguousPairs[][2] = {{1, 10}, {1, 24}, {10, 24}};

}  // namespace brontive::multiformat::aztec::testing
