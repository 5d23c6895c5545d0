// Matching the four widths of one EAN/UPC symbol character against the digits of one code set.
//
// The widths are scaled so that the character spans seven modules and compared, element by
// element, with the integer module counts of every digit pattern; the best digit wins by the
// smallest mean squared difference. Only the ratios of the widths matter, so they may be in
// samples, sub-samples or pixels. This is the innermost step of every width decoder of the
// detection cores, and it is the same in every effort mode.
//
// Everything here is float arithmetic in a fixed order: the thresholds of the decoders above
// compare exact 32-bit results, so the order of the additions is part of the contract.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "multiformat/linear/tables.h"

namespace brontive::run_ean {

// Code-set row indices of CODE_WIDTHS.
inline constexpr std::size_t kSetL = 0;
inline constexpr std::size_t kSetG = 1;
inline constexpr std::size_t kSetR = 2;

// Element widths in modules, [set L, G, R][digit][element], each character's elements in the
// order they follow one another from the symbol's left edge. An L or G character starts with
// a space, an R character with a bar. R widths equal L widths; G widths are them reversed.
inline constexpr std::array<std::array<std::array<std::uint8_t, 4>, 10>, 3> CODE_WIDTHS = {
    multiformat::linear::tables::kEanL,
    multiformat::linear::tables::kEanG,
    multiformat::linear::tables::kEanL,
};

// Code sets of the six left-half digits of an EAN-13, 'L' or 'G' per position, indexed by the
// leading digit the pattern implies.
inline constexpr std::array<std::array<char, 6>, 10> PARITY_PATTERNS = [] {
    std::array<std::array<char, 6>, 10> patterns{};
    for (std::size_t lead = 0; lead < 10; ++lead)
        for (std::size_t j = 0; j < 6; ++j)
            patterns[lead][j] =
                ((multiformat::linear::tables::kEan13Parity[lead] >> (5 - j)) & 1U) != 0 ? 'G' : 'L';
    return patterns;
}();

// Squared errors of one character: entry 4 * i + (k - 1) is (normalised width of element i
// minus k modules) squared, for elements i = 0..3 and k = 1..4.
using WidthErrors = std::array<float, 16>;

// The best digit of one code set for one character.
struct DigitMatch {
    float error = 0.0F;   // mean squared module error of the best digit
    float margin = 0.0F;  // second-best error minus `error`; 0 when two digits tie
    std::uint8_t digit = 0;
};

// The best and second-best of the ten digit errors of one character, offered in digit order.
// A strictly smaller error takes the lead, so equal errors go to the lower digit with margin 0;
// a NaN error never leads and leaves the runner-up alone. Every digit decoder of the cores,
// from widths, module samples or blur templates, ranks its digits this way.
struct DigitRanking {
    float best = std::numeric_limits<float>::infinity();
    float second = std::numeric_limits<float>::infinity();
    std::uint8_t digit = 0;

    void offer(std::uint8_t d, float error) noexcept {
        if (error < best) {
            second = best;
            best = error;
            digit = d;
        } else {
            second = std::fmin(second, error);
        }
    }
    DigitMatch match() const noexcept { return DigitMatch{best, second - best, digit}; }
};

// The CODE_WIDTHS row a code-set selector names: 'L' (76) and 'G' (71) their sets, every other
// byte the R set.
constexpr std::size_t code_set_row(std::uint8_t set) noexcept {
    if (set == 'L') return kSetL;
    if (set == 'G') return kSetG;
    return kSetR;
}

// The squared errors of four widths given left to right in reading order. The widths should
// be finite and positive; otherwise the errors are NaN and no digit will match (see
// digit_from_errors).
inline WidthErrors digit_errors(std::span<const float, 4> widths) noexcept {
    const float sum = widths[0] + widths[1] + widths[2] + widths[3];
    WidthErrors errors{};
    for (std::size_t i = 0; i < 4; ++i) {
        // Multiply before dividing: the decoders' limits were set on that rounding.
        const float modules = widths[i] * 7.0F / sum;
        for (std::size_t k = 1; k <= 4; ++k) {
            const float d = modules - static_cast<float>(k);
            errors[4 * i + k - 1] = d * d;
        }
    }
    return errors;
}

// The best digit of the selected set for precomputed errors. Equal errors go to the lower
// digit, with margin 0. When every digit error is NaN (widths with a zero or non-finite sum)
// the result is error +inf, digit 0 and a NaN margin, which every caller's limits reject.
inline DigitMatch digit_from_errors(const WidthErrors& errors, std::uint8_t set) noexcept {
    const auto& row = CODE_WIDTHS[code_set_row(set)];
    DigitRanking ranking;
    for (std::uint8_t d = 0; d < 10; ++d) {
        const auto& m = row[d];
        ranking.offer(d, (errors[m[0] - 1U] + errors[4U + m[1] - 1U] + errors[8U + m[2] - 1U] +
                          errors[12U + m[3] - 1U]) *
                             0.25F);
    }
    return ranking.match();
}

inline DigitMatch digit(std::span<const float, 4> widths, std::uint8_t set) noexcept {
    return digit_from_errors(digit_errors(widths), set);
}

// The L match and the G match of one character, for characters whose set is only decided by
// the parity of the whole half.
inline std::pair<DigitMatch, DigitMatch> digit_pair(std::span<const float, 4> widths) noexcept {
    const WidthErrors errors = digit_errors(widths);
    return {digit_from_errors(errors, 'L'), digit_from_errors(errors, 'G')};
}

}  // namespace brontive::run_ean
