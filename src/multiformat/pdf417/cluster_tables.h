// The bar-space patterns of PDF417 symbol characters, one table per cluster (0, 3 and 6, held
// here at indices 0, 1 and 2). Each entry is the 17-module pattern of that codeword, first module
// in the most significant bit, 1 for a bar module. The data are derived from generated symbols by
// tools/pdf417_derive_tables.py.
#pragma once

#include <array>
#include <cstdint>

namespace brontive::multiformat::pdf417 {

inline constexpr std::size_t kCodewordCount = 929;
inline constexpr std::size_t kClusterCount = 3;

using ClusterPatterns = std::array<std::array<std::uint32_t, kCodewordCount>, kClusterCount>;

extern const ClusterPatterns kClusterPatterns;

}  // namespace brontive::multiformat::pdf417
