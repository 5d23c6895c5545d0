// Decoding EAN-13 module samples of a blurred symbol. Narrow bars and spaces of a blurred symbol
// never reach full contrast, so the samples are compared with digit and guard templates that
// were blurred beforehand with three Gaussian widths; the width that explains the samples best
// is chosen, and the read must be unambiguous across widths.
//
// The low, high and very high cores call these functions; the medium core runs the same steps
// inside its profile decoder. Everything is pure and works on the caller's arrays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/ean/ean.h"

namespace brontive::ean::blurred {

inline constexpr std::size_t LEVELS = 3;

// Gaussian widths of the three blur levels, in modules.
inline constexpr std::array<float, LEVELS> BLUR_SIGMAS = {0.45f, 0.65f, 0.85f};

// Module weights of each level: the Gaussian integrated over the module cells -2..2, normalised
// (to 7 digits: 0.7334795/0.1328312/0.0004290465, 0.5583107/0.2103953/0.01044939 and
// 0.4450809/0.2401658/0.03729370). Written to full float precision, because the templates are
// sums of these weights and the decode limits are tight.
struct Kernel {
    float centre;  // x
    float near;    // y, each direct neighbour
    float far;     // z, each second neighbour
};
inline constexpr std::array<Kernel, LEVELS> BLUR_KERNELS = {{
    {0.7334795f, 0.132831201f, 0.000429046515f},
    {0.558310688f, 0.210395277f, 0.010449389f},
    {0.445080906f, 0.240165845f, 0.0372937024f},
}};

// The guard modules compared: bar, space, bar, space, bar, space, bar.
inline constexpr std::array<std::size_t, 7> GUARD_MODULES = {0, 1, 46, 47, 48, 93, 94};
using GuardSamples = std::array<float, 7>;

// Blurred value of each guard module per level. Spaces lie outside the symbol, modules 3, 45,
// 49 and 91 are always spaces and modules 44 and 50 always bars, so the values are fixed.
inline constexpr std::array<GuardSamples, LEVELS> GUARD_TEMPLATES = [] {
    std::array<GuardSamples, LEVELS> t{};
    for (std::size_t l = 0; l < LEVELS; ++l) {
        const auto& k = BLUR_KERNELS[l];
        const float outer = k.centre + k.far;
        const float space = 2.0f * k.near;
        const float inner = k.centre + 2.0f * k.far;
        t[l] = {outer, space, inner, space, inner, space, outer};
    }
    return t;
}();

// Blurred values of the five inner modules of every character: [level][set L/G/R][digit][i].
// A character's outer modules depend on its neighbour and are not compared; the modules just
// outside it are fixed by the layout (a bar before and a space after an L or G character, the
// reverse around an R character).
using Template = std::array<float, 5>;
inline constexpr auto DIGIT_TEMPLATES = [] {
    std::array<std::array<std::array<Template, 10>, 3>, LEVELS> t{};
    for (std::size_t l = 0; l < LEVELS; ++l) {
        const auto& k = BLUR_KERNELS[l];
        const std::array<float, 5> w = {k.far, k.near, k.centre, k.near, k.far};
        for (std::size_t set = 0; set < 3; ++set) {
            for (std::size_t d = 0; d < 10; ++d) {
                // m[0] is the module before the character, m[8] the one after it.
                std::array<float, 9> m{};
                m[0] = set == 2 ? 0.0f : 1.0f;
                m[8] = set == 2 ? 1.0f : 0.0f;
                for (std::size_t i = 0; i < 7; ++i) m[i + 1] = CODE_MODULES[set][d][i];
                for (std::size_t i = 1; i <= 5; ++i) {
                    float v = 0.0f;
                    for (std::size_t j = 0; j < 5; ++j) v += w[j] * m[i + j - 1];
                    t[l][set][d][i - 1] = v;
                }
            }
        }
    }
    return t;
}();

// The reading of one level whose guards fit.
struct LevelFit {
    float mean_error = 0;
    float min_margin = 0;
    float guard_error = 0;
    Digits digits{};
    float combined_error = 0;  // mean squared error over the 7 guard and 60 inner modules
    float parity_margin = 0;   // second-best minus best parity mean
    std::uint8_t level = 0;
};

struct BlurredDecode {
    float mean_error = 0;
    float min_margin = 0;
    float guard_error = 0;
    Digits digits{};
    float sigma = 0;          // of the chosen level
    float level_gap = 0;      // next fitting level's combined error minus the chosen one; +inf if alone
    float parity_margin = 0;
};

// Mean squared deviation of the guard samples from the level's guard template, if no sample is
// more than 0.2 off and the mean is at most 0.008. No fit for a level above 2.
std::optional<float> guard_fit(const GuardSamples& samples, std::size_t level) noexcept;

// Whether the guard samples (each in [0, 1]) fit one of the three levels.
bool blurred_guard_possible(const GuardSamples& samples) noexcept;

// The readings of every level whose guards fit, in level order (the working step of
// decode_blurred, before its acceptance tests). None for samples decode_blurred refuses.
struct LevelFits {
    std::array<LevelFit, LEVELS> fits{};
    std::size_t count = 0;
};
LevelFits read_levels(std::span<const float> samples) noexcept;

// Decodes 95 single-point module samples; a read needs a valid check digit and must not be
// contradicted by another level.
std::optional<BlurredDecode> decode_blurred(std::span<const float> samples) noexcept;

}  // namespace brontive::ean::blurred
