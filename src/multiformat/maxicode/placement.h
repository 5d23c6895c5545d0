// Which codeword bit each module of the MaxiCode grid carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brontive::multiformat::maxicode {

inline constexpr std::size_t kGridRows = 33;
inline constexpr std::size_t kGridColumns = 30;
inline constexpr std::size_t kGridModules = kGridRows * kGridColumns;
inline constexpr std::size_t kCodewords = 144;

// For the grid position 30 × row + column: the bit number n = 1 … 864, or 0 where the position
// carries no data bit (bull's-eye area, orientation modules, the top-right pair, column 29 of the
// odd rows). Bit n is bit 5 − ((n − 1) mod 6) of codeword (n − 1) / 6, bit 5 the most
// significant.
extern const std::array<std::uint16_t, kGridModules> kPlacement;

}  // namespace brontive::multiformat::maxicode
