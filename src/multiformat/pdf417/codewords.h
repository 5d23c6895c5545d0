// PDF417 primitives that work on one sampled line: recognising a symbol character (codeword and
// cluster) from eight run widths through a once-built pattern lookup, testing for the start
// pattern, and reading the left row indicator of a line that begins at a start pattern.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace brontive::multiformat::pdf417 {

// Indexed by bits 1 ... 15 of a 17-module pattern number ((pattern >> 1) & 0x7FFF). 0: no
// codeword; otherwise 1 + cluster index * 1024 + codeword.
using LookupTable = std::array<std::uint16_t, 32768>;

// The table, built on first use and shared read-only afterwards.
const LookupTable& lookup();

struct SymbolCharacter {
    std::uint64_t codeword = 0;  // 0 ... 928
    std::uint64_t cluster = 0;   // cluster index 0, 1, 2 (clusters 0, 3 and 6)

    friend bool operator==(const SymbolCharacter&, const SymbolCharacter&) = default;
};

// Reads widths[0 .. 7] (bar, space, bar, ...) as one symbol character, tolerating bars printed up
// to 0.3 modules too wide or too thin. Nothing when fewer than eight widths are given, when no
// reading matches well enough, or when two readings are too close to call.
std::optional<SymbolCharacter> symbol(std::span<const float> widths);

// True when the eight widths (bar first) are those of the start pattern 8 1 1 1 1 1 1 3.
bool start_widths_pass(std::span<const float> widths);

// True when the runs first ... first + 7 of a thresholded line form a start pattern: a cheap
// integer test on the transition offsets (ascending, as transition_offsets_into gives them),
// then the width test on sub-pixel edges refined on the gray line (read backwards when
// `reversed`).
bool accepted_start(std::span<const std::uint64_t> offsets, std::uint64_t first,
                    std::span<const std::uint8_t> gray, bool reversed);
inline constexpr bool kReversed = true;
inline constexpr bool kForward = false;

// Whether runs first ... first + 7 can pass accepted_start's integer test, cheap enough to try at
// every bar of a line first. That test needs the bar (run first) long against the seven runs
// after it: 17 (bar + l) >= 7 (sum - l), or 10 bar + 24 l >= 7 rest, with the tolerance l =
// 2 + 1e-6 sum. Here 24 l is taken as 49 + sum / 40000, above it by more than one, which no
// rounding of lines shorter than 2^40 samples makes up: a start this refuses, that test refuses.
inline bool start_in_reach(std::span<const std::uint64_t> offsets, std::uint64_t first) {
    const std::uint64_t bar = offsets[first + 1] - offsets[first];
    const std::uint64_t rest = offsets[first + 8] - offsets[first + 1];
    return 7 * rest <= 10 * bar + 49 || 40000 * (7 * rest - 10 * bar - 49) <= bar + rest;
}

struct Indicator {
    std::uint64_t codeword = 0;
    std::uint64_t cluster = 0;
    float module = 0.0f;  // mean module width over start pattern and indicator
};

// Reads the left row indicator of a gray line that begins (after an optional light margin) with
// the start pattern; `mode` is the line threshold mode.
std::optional<Indicator> left_indicator(std::span<const std::uint8_t> gray, std::uint64_t mode);

}  // namespace brontive::multiformat::pdf417
