/*
 * Renders EAN-13 digits as 95 ideal modules and reads them back by least squares against unblurred
 * patterns. Both directions take the left characters' code sets from the leading digit through the
 * same lookup. A symbol read checks its input and guards first, fits each left character under
 * both sets because the leading digit is still unknown, and then takes the leading digit whose
 * parity gives the lowest mean error. The check digit is tested only in the stricter decode, so
 * other callers must test it themselves if they need it.
 */
#include "core/ean/ean.h"

#include <cmath>
#include <limits>

#include "core/run_ean/digit.h"
#include "core/run_ean/evidence.h"
#include "support/error.h"

namespace brontive::ean {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

bool in_unit_range(float s) noexcept { return s >= 0.0f && s <= 1.0f; }

// Squared errors of each sample against a space and against a bar, formed once per character
// and shared by every pattern compared with it.
struct CharacterErrors {
    std::array<float, CHARACTER_MODULES> space;
    std::array<float, CHARACTER_MODULES> bar;
};

// Reads seven floats from the pointer without a bounds check. A sample of 0.8 costs 0.64 as a
// space and 0.04 as a bar.
CharacterErrors character_errors(const float* samples) noexcept {
    CharacterErrors e{};
    for (std::size_t k = 0; k < CHARACTER_MODULES; ++k) {
        float s = samples[k];
        e.space[k] = s * s;
        e.bar[k] = (s - 1.0f) * (s - 1.0f);
    }
    return e;
}

DigitFit fit_set(const CharacterErrors& e, std::size_t set_index) noexcept {
    run_ean::DigitRanking ranking;
    for (std::uint8_t d = 0; d < 10; ++d) {
        const auto& pattern = CODE_MODULES[set_index][d];
        float sum = 0.0f;
        // Picks one of two ready-made squares per module, so trying ten digits needs no further
        // multiplication. A single module that is 0.3 off in an otherwise exact character gives an
        // error of 0.09 / 7, about 0.013.
        for (std::size_t k = 0; k < CHARACTER_MODULES; ++k) sum += pattern[k] ? e.bar[k] : e.space[k];
        ranking.offer(d, sum / static_cast<float>(CHARACTER_MODULES));
    }
    return ranking.match();
}

}  // namespace

std::uint8_t left_set(std::uint8_t leading, std::size_t j) noexcept {
    // Out-of-range arguments fall back to L, which keeps the table lookup below within bounds.
    if (leading > 9 || j > 5) return SET_L;
    return run_ean::PARITY_PATTERNS[leading][j] == 'G' ? SET_G : SET_L;
}

ModuleSamples encode(const Digits& digits) {
    // Must run before the digits are used as table indices below.
    for (std::uint8_t d : digits) ensure(d <= 9, "ean::encode: digit outside 0..9");
    ModuleSamples m{};
    // Sets only the guard bars; the guard spaces 1, 45, 47, 49 and 93 keep the zero from
    // initialisation.
    for (std::size_t i : {0, 2, 46, 48, 92, 94}) m[i] = 1.0f;
    for (std::size_t p = 0; p < 12; ++p) {
        std::uint8_t set = p < 6 ? left_set(digits[0], p) : SET_R;
        const auto& pattern = CODE_MODULES[code_set_index(set)][digits[p + 1]];
        // Character 5 ends at module 44 and character 6 starts at 50, so the centre guard is not
        // overwritten.
        std::size_t start = character_start(p);
        for (std::size_t k = 0; k < CHARACTER_MODULES; ++k) m[start + k] = pattern[k];
    }
    return m;
}

// Samples are not range-checked here, unlike in visual_fit and visual_support.
DigitFit digit(const CharacterSamples& samples, std::uint8_t set) noexcept {
    return fit_set(character_errors(samples.data()), code_set_index(set));
}

std::optional<VisualFit> visual_fit(std::span<const float> samples, float max_error, float min_margin) noexcept {
    if (samples.size() != SYMBOL_MODULES) return std::nullopt;
    for (float s : samples)
        if (!in_unit_range(s)) return std::nullopt;
    // NaN fails both comparisons; -0.0 compares equal to 0 and passes.
    if (!(max_error >= 0.0f) || !std::isfinite(max_error)) return std::nullopt;
    if (!(min_margin >= 0.0f) || !std::isfinite(min_margin)) return std::nullopt;

    float guard_sum = 0.0f;
    for (std::size_t g = 0; g < GUARD_MODULES.size(); ++g) {
        float d = samples[GUARD_MODULES[g]] - GUARD_IDEAL[g];
        guard_sum += d * d;
    }
    float guard_error = guard_sum / static_cast<float>(GUARD_MODULES.size());
    // Refuses on the guards before any of the eighteen character fits is computed.
    if (guard_error > max_error) return std::nullopt;

    std::array<DigitFit, 6> left_l{}, left_g{}, right{};
    for (std::size_t j = 0; j < 6; ++j) {
        // The squared errors do not depend on the code set, so one computation serves both the L
        // and the G fit.
        auto le = character_errors(samples.data() + character_start(j));
        left_l[j] = fit_set(le, 0);
        left_g[j] = fit_set(le, 1);
        right[j] = fit_set(character_errors(samples.data() + character_start(6 + j)), 2);
    }

    auto chosen = [&](std::uint8_t leading, std::size_t p) -> const DigitFit& {
        if (p >= 6) return right[p - 6];
        return left_set(leading, p) == SET_G ? left_g[p] : left_l[p];
    };
    auto parity_mean = [&](std::uint8_t leading) {
        float sum = 0.0f;
        for (std::size_t p = 0; p < 12; ++p) sum += chosen(leading, p).error;
        return sum / 12.0f;
    };

    std::array<float, 10> means{};
    std::uint8_t best = 0;
    for (std::uint8_t d = 0; d < 10; ++d) {
        means[d] = parity_mean(d);
        // best never exceeds d, so means[best] is always filled in by the time it is read.
        if (means[d] < means[best]) best = d;
    }
    // Runs after the minimum is final, since a tie between two early candidates does not matter
    // once a later one beats both. Only exact equality is refused here; a narrow lead passes.
    for (std::uint8_t d = 0; d < 10; ++d)
        if (d != best && means[d] == means[best]) return std::nullopt;

    VisualFit fit{};
    fit.mean_error = means[best];
    fit.guard_error = guard_error;
    // Starts at infinity so that the first margin replaces it; the result is the weakest of the
    // twelve characters.
    fit.min_margin = kInf;
    fit.digits[0] = best;
    for (std::size_t p = 0; p < 12; ++p) {
        const DigitFit& f = chosen(best, p);
        fit.min_margin = std::fmin(fit.min_margin, f.margin);
        fit.digits[p + 1] = f.digit;
    }
    if (!(fit.mean_error <= max_error) || !(fit.min_margin >= min_margin)) return std::nullopt;
    return fit;
}

std::optional<VisualFit> decode(std::span<const float> samples, float max_error, float min_margin) noexcept {
    auto fit = visual_fit(samples, max_error, min_margin);
    // A failed check digit ends the read; the second-best leading digit is not tried.
    if (fit && !run_ean::check_digit_holds(fit->digits)) return std::nullopt;
    return fit;
}

// Gives evidence rather than a verdict: guards, error limits and the check digit are not tested.
// The returned fits may name other digits than those passed in, so the caller has to compare
// fits[p].digit with digits[p + 1].
std::optional<std::array<DigitFit, 12>> visual_support(const ModuleSamples& samples, const Digits& digits) noexcept {
    for (std::uint8_t d : digits)
        if (d > 9) return std::nullopt;
    for (float s : samples)
        if (!in_unit_range(s)) return std::nullopt;
    std::array<DigitFit, 12> fits{};
    for (std::size_t p = 0; p < 12; ++p) {
        std::uint8_t set = p < 6 ? left_set(digits[0], p) : SET_R;
        fits[p] = fit_set(character_errors(samples.data() + character_start(p)), code_set_index(set));
    }
    return fits;
}

}  // namespace brontive::ean
