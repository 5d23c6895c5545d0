// Decoding of one sampled Data Matrix (ECC 200) module matrix: size recognition, data-region
// extraction, codeword placement, block de-interleaving, Reed-Solomon correction and the
// interpretation of every encodation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr/payload.h"

namespace brontive::multiformat::datamatrix {

// One symbol size: rows, columns, one data region's data rows and columns, data codewords,
// check codewords and interleaved blocks.
struct SymbolSize {
    std::uint64_t rows;
    std::uint64_t cols;
    std::uint64_t region_rows;
    std::uint64_t region_cols;
    std::uint64_t data_codewords;
    std::uint64_t check_codewords;
    std::uint64_t blocks;
};

inline constexpr std::size_t kSymbolSizeCount = 48;

// Every size in search order: the rectangular extension sizes, the square sizes, then the
// rectangular sizes.
extern const std::array<SymbolSize, kSymbolSizeCount> kSymbolSizes;

// The size whose rows and columns are exactly these, if any.
const SymbolSize* find_size(std::uint64_t rows, std::uint64_t cols) noexcept;

// A position of the data-region module area (row, column), possibly outside before wrapping.
struct Position {
    std::int64_t row;
    std::int64_t col;
};

// Reading state of the codeword placement over the joined data regions.
struct Placement {
    std::vector<std::uint8_t> bits;  // data modules, region_rows × region_cols, 1 = dark
    std::vector<std::uint8_t> used;  // modules already read
    std::int64_t rows = 0;
    std::int64_t cols = 0;

    // Wraps each position around the placement area, marks it used and reads its bit (first
    // position = most significant). Nothing when a wrapped position lies outside the area.
    std::optional<std::uint8_t> byte(const std::array<Position, 8>& positions);
};

// Reads the codewords of a symbol in placement order: data and check codewords, interleaved as
// the symbol stores them. Nothing when the matrix matches no size or a placement fails.
std::optional<std::vector<std::uint8_t>> read_codewords(std::span<const std::uint8_t> modules,
                                                        std::uint64_t cols, std::uint64_t rows);

// Decodes a rows × cols row-major matrix (1 = dark; row 0 holds the alternating timing pattern,
// column 0 the solid finder). Note the width comes before the height. Nothing on any failure.
std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> modules,
                                         std::uint64_t cols, std::uint64_t rows);

// Interprets corrected data codewords (all blocks gathered back in reading order). Exposed so
// that the encodations can be exercised without building whole symbols.
std::optional<qr::Payload> decode_data(std::span<const std::uint8_t> data);

}  // namespace brontive::multiformat::datamatrix
