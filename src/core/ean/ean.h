// The module-level model of an EAN-13 symbol: 95 modules from the outer edge of the start guard
// to the outer edge of the end guard, each a bar (1.0) or a space (0.0). Decoders that work on
// module samples rather than on bar and space widths share the rendering and the digit and
// symbol fits below.
//
// Every detection core renders with `encode`. The low core decodes with `decode` (the symbol fit
// with the check digit required); the other cores use `digit`, `visual_fit` and
// `visual_support` and test the check digit themselves where they need it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/run_ean/digit.h"
#include "multiformat/linear/tables.h"

namespace brontive::ean {

inline constexpr std::size_t SYMBOL_MODULES = 95;
inline constexpr std::size_t CHARACTER_MODULES = 7;

using ModuleSamples = std::array<float, SYMBOL_MODULES>;
using CharacterSamples = std::array<float, CHARACTER_MODULES>;
using Digits = std::array<std::uint8_t, 13>;

// Code-set selector bytes. Any byte other than L or G selects R.
inline constexpr std::uint8_t SET_L = 'L';
inline constexpr std::uint8_t SET_G = 'G';
inline constexpr std::uint8_t SET_R = 'R';

// Row of CODE_MODULES for a selector byte: 0 = L, 1 = G, 2 = R.
constexpr std::size_t code_set_index(std::uint8_t set) noexcept {
    return set == SET_L ? 0 : set == SET_G ? 1 : 2;
}

// Seven-module patterns of the three code sets, [set L/G/R][digit][module], 1 = bar, left to
// right. Expanded from the element widths of the linear decoder so the patterns exist once.
inline constexpr std::array<std::array<std::array<std::uint8_t, CHARACTER_MODULES>, 10>, 3> CODE_MODULES = [] {
    std::array<std::array<std::array<std::uint8_t, CHARACTER_MODULES>, 10>, 3> t{};
    for (std::size_t d = 0; d < 10; ++d) {
        // L: space first; R: the L pattern inverted; G: R read backwards.
        std::size_t m = 0;
        std::uint8_t value = 0;
        for (std::uint8_t width : multiformat::linear::tables::kEanL[d]) {
            for (std::uint8_t k = 0; k < width; ++k) t[0][d][m++] = value;
            value ^= 1;
        }
        for (std::size_t k = 0; k < CHARACTER_MODULES; ++k) {
            t[2][d][k] = static_cast<std::uint8_t>(1 - t[0][d][k]);
            t[1][d][CHARACTER_MODULES - 1 - k] = t[2][d][k];
        }
    }
    return t;
}();

// The eleven guard modules and their ideal values.
inline constexpr std::array<std::size_t, 11> GUARD_MODULES = {0, 1, 2, 45, 46, 47, 48, 49, 92, 93, 94};
inline constexpr std::array<float, 11> GUARD_IDEAL = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};

// First module of symbol character p (0..11, symbol positions 1..12).
constexpr std::size_t character_start(std::size_t p) noexcept {
    return p < 6 ? 3 + 7 * p : 50 + 7 * (p - 6);
}

// Code-set selector (SET_L or SET_G) of left character j (0..5) under leading digit d (0..9).
std::uint8_t left_set(std::uint8_t leading, std::size_t j) noexcept;

// The best digit of one code set for seven module samples.
// The best digit for seven module samples: error is the mean squared deviation of its pattern,
// margin the runner-up's error minus it (0 on a tie). The same record as the width matcher's.
using DigitFit = run_ean::DigitMatch;

// A symbol decoded from 95 module samples.
struct VisualFit {
    float mean_error = 0;   // mean of the 12 chosen digit errors
    float min_margin = 0;   // smallest margin among the 12 chosen fits
    float guard_error = 0;  // mean squared deviation of the 11 guard modules
    Digits digits{};        // leading digit first
};

// Renders 13 digits (each 0..9; throws InternalError otherwise) as the ideal module pattern.
// The check digit is rendered as given.
ModuleSamples encode(const Digits& digits);

// Matches seven samples against the ten digits of one code set; on equal errors the lower digit
// wins.
DigitFit digit(const CharacterSamples& samples, std::uint8_t set) noexcept;

// Decodes exactly 95 samples in [0, 1] with guard check, leading-digit parity choice and the
// caller's limits (guard and mean error at most `max_error`, every chosen margin at least
// `min_margin`). An ambiguous parity choice is rejected. The check digit is not tested.
std::optional<VisualFit> visual_fit(std::span<const float> samples, float max_error, float min_margin) noexcept;

// `visual_fit` that also requires a valid check digit (the low core's symbol decoder).
std::optional<VisualFit> decode(std::span<const float> samples, float max_error, float min_margin) noexcept;

// Reads every symbol character under the parity of digits[0]: the 12 fits in position order.
// Only the leading digit steers the fits; absent when a digit is outside 0..9 or a sample is not
// in [0, 1].
std::optional<std::array<DigitFit, 12>> visual_support(const ModuleSamples& samples, const Digits& digits) noexcept;

}  // namespace brontive::ean
