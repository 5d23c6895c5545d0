// Constant structure of QR Code symbols: format-information words, error-correction levels,
// block structure, alignment-pattern centres and character-count widths.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace brontive::multiformat::qr {

inline constexpr std::uint64_t kMinVersion = 1;
inline constexpr std::uint64_t kMaxVersion = 40;

// Error-correction level indices, as the block table orders them.
enum Level : std::uint8_t { kLevelL = 0, kLevelM = 1, kLevelQ = 2, kLevelH = 3 };

// The level index of the two-bit level indicator of the format information (M, L, H, Q).
inline constexpr std::array<std::uint8_t, 4> kLevelFromIndicator = {kLevelM, kLevelL, kLevelH,
                                                                   kLevelQ};

// Fifteen-bit format word of five data bits (level indicator × 8 + mask): BCH (15, 5) with
// generator x^10 + x^8 + x^5 + x^4 + x^2 + x + 1, masked with 0x5412.
constexpr std::uint16_t format_word(std::uint16_t data) noexcept {
    std::uint32_t rem = static_cast<std::uint32_t>(data) << 10;
    for (int bit = 14; bit >= 10; --bit) {
        if (rem & (1u << bit)) rem ^= 0x537u << (bit - 10);
    }
    return static_cast<std::uint16_t>(((static_cast<std::uint32_t>(data) << 10) | rem) ^ 0x5412u);
}

inline constexpr std::array<std::uint16_t, 32> kFormatWords = [] {
    std::array<std::uint16_t, 32> words{};
    for (std::uint16_t i = 0; i < 32; ++i) words[i] = format_word(i);
    return words;
}();

struct BlockSpec {
    std::uint8_t check;   // error-correction codewords per block
    std::uint8_t blocks;  // number of blocks
};

// [level index][version - 1]; derived from zint symbols by tools/qr_derive_tables.py.
extern const std::array<std::array<BlockSpec, 40>, 4> kBlockTable;

// Centre coordinates of the alignment patterns of a version (each serves as a row and as a
// column); empty for version 1 and for versions outside 1 … 40.
std::vector<std::uint64_t> alignment_positions(std::uint64_t version);

// Width in bits of the character-count indicator of a segment mode in a version.
enum class CountMode { kNumeric, kAlphanumeric, kByte, kKanji };
unsigned count_bits(CountMode mode, std::uint64_t version) noexcept;

}  // namespace brontive::multiformat::qr
