// One-line decoder of the linear symbologies: turns the bar and space run widths of a single
// scan line into reads of EAN-13, UPC-A, EAN-8, UPC-E (with add-ons), Code 128, Code 39,
// Code 93, Codabar and ITF. It reads in the given direction only; callers wanting both
// directions call it again with the widths reversed.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/format.h"

namespace brontive::multiformat::linear {

// One decoded (or only located) symbol on one line. Run indices refer to the width sequence
// handed to decode_impl.
struct Read {
    std::string text;                   // UTF-8; empty when not confirmed
    std::optional<std::string> add_on;  // two or five EAN/UPC add-on digits
    std::string_view format;            // static name: "EAN13", "Code128", ...
    std::size_t first = 0;              // first run of the symbol (its first bar)
    std::size_t end = 0;                // one past its last run (add-on not included)
    float error = 0.0f;                 // mean character match error, 0 is perfect
    bool confirmed = false;             // false: located and matched, but a check failed
    bool gs1 = false;                   // Code 128 with leading FNC1, DataBar
};

// The format mask decode_impl reads: symbology bits plus the add-on policy.

// Decodes one line of alternating bar/space run widths (in samples). first_is_bar tells the
// colour of run 0. With emit_unconfirmed, located symbols whose check fails are returned with
// empty text and confirmed false. truncated is only ever set (never cleared): a symbol reached
// its character cap before its stop pattern. Reads come in increasing order of `first`.
std::vector<Read> decode_impl(std::span<const float> widths, bool first_is_bar, std::uint32_t mask,
                              bool emit_unconfirmed, bool& truncated);
// decode_impl's emit_unconfirmed by name.
inline constexpr bool kEmitUnconfirmed = true;
inline constexpr bool kConfirmedOnly = false;
// decode_impl's first_is_bar by name.
inline constexpr bool kFirstBar = true;
inline constexpr bool kFirstSpace = false;

// The two- or five-digit add-on whose gap is run `end`, behind a retail symbol of `module`
// samples whose last bar is run end - 1: decode_impl's own add-on search, for a symbol whose
// end is known. `hard_edges` tells that the line crosses steps of a pixel (nearest-pixel scaling,
// a bilevel image), which leave a one-module separator between digits a pixel and two wide.
std::optional<std::string> add_on_after(std::span<const float> widths, std::size_t end, float module,
                                        bool hard_edges = false);
inline constexpr bool kHardEdges = true;

// Whether `modules`, from an add-on's guard to its last bar, is a five-digit add-on's length.
inline bool five_digit_add_on_length(double modules) { return std::abs(modules - 47.0) <= 5.0; }

// Whether the bars of a two-digit add-on, from its guard's first bar (run `first`) to the space
// `quiet` that closes it, or bars that go on past that space, reach a five-digit add-on's length
// in `module`s before a space of four: motion blur merges a five-digit add-on's narrow elements
// into wide ones that its runs can read as two digits, and blur that loses a narrow bar leaves a
// space as wide as a quiet zone near its middle, before which its first digits read as two.
bool reaches_five_digits(std::span<const float> widths, std::size_t first, std::size_t quiet, double module);

// Quiet-zone test around the runs [start, end): the space before and after must each be at
// least 5 modules, or half a module where that space is a run at the line's end (cut by it).
bool quiet(std::span<const float> widths, std::size_t start, std::size_t end, float module);

// Match error of 3 to 6 runs against module counts, letting the runs of one colour be uniformly
// wider than the other (ink spread). 10 means no match.
float error_adjusted(std::span<const float> widths, std::span<const int> pattern);

}  // namespace brontive::multiformat::linear
