// Cheap tests of whether a candidate grid carries a QR Code's function patterns (the two
// format-information copies and the two timing patterns) without decoding its data.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "multiformat/qr/tables.h"

namespace brontive::multiformat::qr {

// A module sampler answers (column x, row y) with 0 (light), 1 (dark) or this value when the
// module's position falls outside the image or cannot be computed.
inline constexpr std::uint8_t kModuleOutside = 2;

namespace plausibility_detail {

// Module (x, y) of bit n of a format copy, bit 0 first; negative coordinates count from the far
// edge (−1 is dim − 1). The words match those the matrix decoder reads.
struct FormatCell {
    int x;
    int y;
};
inline constexpr std::array<FormatCell, 15> kCopyA = {{{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4},
                                                      {8, 5}, {8, 7}, {8, 8}, {7, 8}, {5, 8},
                                                      {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}}};
inline constexpr std::array<FormatCell, 15> kCopyB = {
    {{-1, 8}, {-2, 8}, {-3, 8}, {-4, 8}, {-5, 8}, {-6, 8}, {-7, 8}, {-8, 8}, {8, -7}, {8, -6},
     {8, -5}, {8, -4}, {8, -3}, {8, -2}, {8, -1}}};

constexpr std::uint64_t coordinate(int c, std::uint64_t dim) {
    return c >= 0 ? static_cast<std::uint64_t>(c) : dim - static_cast<std::uint64_t>(-c);
}

constexpr int distance(std::uint16_t a, std::uint16_t b) {
    return std::popcount(static_cast<std::uint16_t>(a ^ b));
}

}  // namespace plausibility_detail

// Whether the grid seen through `sample` looks like a QR Code of dim modules: some format word
// within 3 bits of one of the two copies, read plainly or transposed (a mirrored symbol), and at
// most 40 % of the timing modules wrong. False at once when a format module samples outside.
// dim must be a real symbol size (21 … 177); others answer false.
template <class Sampler>
bool plausible_image_header(std::uint64_t dim, Sampler&& sample) {
    namespace d = plausibility_detail;
    if (dim < 21) return false;
    std::array<std::uint16_t, 4> words{};  // A, A', B, B'
    for (int copy = 0; copy < 2; ++copy) {
        const auto& cells = copy == 0 ? d::kCopyA : d::kCopyB;
        for (std::size_t n = 0; n < cells.size(); ++n) {
            const std::uint64_t x = d::coordinate(cells[n].x, dim);
            const std::uint64_t y = d::coordinate(cells[n].y, dim);
            const std::uint8_t plain = sample(x, y);
            const std::uint8_t mirrored = sample(y, x);
            if (plain == kModuleOutside || mirrored == kModuleOutside) return false;
            words[2 * copy] |= static_cast<std::uint16_t>((plain & 1u) << n);
            words[2 * copy + 1] |= static_cast<std::uint16_t>((mirrored & 1u) << n);
        }
    }
    bool format = false;
    for (const std::uint16_t entry : kFormatWords) {
        for (const std::uint16_t w : words) format = format || d::distance(entry, w) <= 3;
        if (format) break;
    }
    if (!format) return false;

    std::uint64_t mismatches = 0;
    for (std::uint64_t l = 8; l <= dim - 9; ++l) {
        const std::uint8_t expected = (l % 2 == 0) ? 1 : 0;
        if (sample(std::uint64_t{6}, l) != expected) ++mismatches;
        if (sample(l, std::uint64_t{6}) != expected) ++mismatches;
    }
    return 5 * mismatches <= 4 * (dim - 16);
}

// On an already sampled dim × dim matrix (row-major, 1 = dark): the timing agreement (share of
// the 2 (dim − 16) timing modules that are right) when both format copies lie within 2 bits of
// one format word and the agreement is at least 0.8; nothing otherwise, and for dim < 21 or a
// length other than dim².
std::optional<float> localization_score(std::span<const std::uint8_t> modules, std::uint64_t dim);

}  // namespace brontive::multiformat::qr
