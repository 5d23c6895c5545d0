// Decoding one EAN-8 or UPC-E symbol from the widths of its bars and spaces.
//
// Widths are 32-bit floats in any unit, in reading order, from the first bar of the start guard
// to the last bar of the end guard (even positions bars). Kind 4 reads 43 widths as an EAN-8
// (67 modules); any other kind reads 33 widths as a UPC-E (51 modules). Every bound is
// inclusive and all arithmetic is in 32-bit floats in a fixed order: the limits compare exact
// results. The decoder is the same in every detection core.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/multi_profile/retail_short/short_reads.h"

namespace brontive::multi_profile::retail_short {

inline constexpr std::size_t kEan8Widths = 43;
inline constexpr std::size_t kUpcEWidths = 33;

// One decoded symbol.
struct ShortEvidence {
    // EAN-8: the eight digits, check last. UPC-E: number system, six data digits, check.
    std::array<std::uint8_t, 8> digits{};
    float error = 0.0f;   // mean error of the chosen digit matches
    float margin = 0.0f;  // smallest margin among them

    friend bool operator==(const ShortEvidence&, const ShortEvidence&) = default;
};

// The decoder proper: module, guard and character-shape tests, digit matching, parity (UPC-E)
// and check digit. `measured` rises by one whenever the width set passes the shape tests,
// whatever the digits then do. A width count other than the kind's layout gives nothing.
std::optional<ShortEvidence> decode_widths_base(std::span<const float> widths, std::uint32_t kind,
                                                std::uint64_t& measured);

// The entry every search uses: as decode_widths_base, and an EAN-8 that fails is tried once
// more on widths corrected for the ink spread its three guards show (so `measured` may rise
// twice). UPC-E is never retried.
std::optional<ShortEvidence> decode_widths(std::span<const float> widths, std::uint32_t kind,
                                           std::uint64_t& measured);

// The guarded EAN-8 entry of the fast linear path: nothing unless there are exactly 43 widths,
// each finite and positive; then decode_widths with kind 4 and a counter of its own.
std::optional<ShortEvidence> source_ean8_evidence(std::span<const float> widths);

}  // namespace brontive::multi_profile::retail_short
