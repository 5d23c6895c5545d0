// Decoding the least-squares normal equations of a 95-module EAN-13 model straight into digits.
//
// Among all digit sequences that make a valid symbol layout, the one whose binary module
// pattern, rendered with the model's contrast, explains the pixels best is found exactly by
// dynamic programming: the normal matrix is banded, so the misfit of a sequence splits into
// terms of single digits and of digit pairs one or two places apart. Only the very high core
// carries this decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/ean/ean.h"

namespace brontive::subpixel::sequence {

inline constexpr std::size_t kModules = ean::SYMBOL_MODULES;

// A path of the search: its energy and the digits of positions 1..12 chosen so far.
struct Survivor {
    double energy;
    std::array<std::uint8_t, 12> digits;
};

// normal: 95 x 95 row-major normal matrix (unregularised), zero farther than `band` from the
// diagonal; correlation: 95 values. A module pattern x (1 = bar) renders as offset + scale * x;
// mean_diagonal is the mean of the matrix diagonal and sets the margin the best sequence needs
// over the second best. Absent when scale < 0.1, band > 14, the sizes are wrong, the margin is
// too small or the best sequence fails the check digit.
std::optional<ean::Digits> decode(std::span<const double> normal, std::span<const double> correlation,
                                  std::uint64_t band, double offset, double scale, double mean_diagonal);

}  // namespace brontive::subpixel::sequence
