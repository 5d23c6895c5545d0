/*
 * Reads an EAN-13 symbol by least squares against pre-blurred templates, one blur level at a time.
 * The guards act as a cheap filter: a level is read in full only when its guard samples fit. The
 * full reading fits each left character under both code sets, lets the ten leading digits compete
 * over the twelve character errors, and records margins next to the errors. Decoding then picks
 * the level with the lowest combined error and refuses the read if it is weak, too close to
 * another level or contradicted by one. No state is kept between calls.
 */
#include "core/ean/blurred.h"

#include <cmath>
#include <limits>

#include "core/run_ean/digit.h"
#include "core/run_ean/evidence.h"

namespace brontive::ean::blurred {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Limit on a squared deviation, so 0.04 allows a guard sample to be 0.2 off.
constexpr float kMaxGuardDeviation = 0.04f;
constexpr float kMaxGuardError = 0.008f;
constexpr float kMaxMeanError = 0.01f;
constexpr float kMinDigitMargin = 0.001f;
// Applies to means over twelve characters: the summed errors of the two best leading digits must
// differ by about 0.0024.
constexpr float kMinParityMargin = 0.0002f;
constexpr float kMinLevelGap = 0.0002f;

bool in_unit_range(float s) noexcept { return s >= 0.0f && s <= 1.0f; }

DigitFit fit_templates(const float* inner, const std::array<Template, 10>& templates) noexcept {
    run_ean::DigitRanking ranking;
    for (std::uint8_t d = 0; d < 10; ++d) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < 5; ++i) {
            const float e = inner[i] - templates[d][i];
            sum += e * e;
        }
        ranking.offer(d, sum / 5.0f);
    }
    return ranking.match();
}

// Expects 95 samples and a level below LEVELS, and checks neither; read_levels ensures both.
LevelFit read_level(std::span<const float> samples, std::size_t level, float guard_error) noexcept {
    const auto& sets = DIGIT_TEMPLATES[level];
    std::array<DigitFit, 6> left_l{}, left_g{}, right{};
    for (std::size_t p = 0; p < 6; ++p) {
        // The + 1 skips the character's first outer module: character 0 starts at module 3, so
        // modules 4 to 8 are compared.
        const float* left = samples.data() + character_start(p) + 1;
        left_l[p] = fit_templates(left, sets[0]);
        left_g[p] = fit_templates(left, sets[1]);
        right[p] = fit_templates(samples.data() + character_start(6 + p) + 1, sets[2]);
    }
    // The test for p >= 6 must come first, because the parity pattern is indexed only for the six
    // left characters.
    auto chosen = [&](std::size_t leading, std::size_t p) -> const DigitFit& {
        if (p >= 6) return right[p - 6];
        return run_ean::PARITY_PATTERNS[leading][p] == 'G' ? left_g[p] : left_l[p];
    };

    // The leading digits compete like the digits of one character.
    run_ean::DigitRanking leading;
    for (std::uint8_t k = 0; k < 10; ++k) {
        float sum = 0.0f;
        // The right-hand errors are the same for every k, so only the left six separate the
        // leading digits.
        for (std::size_t p = 0; p < 12; ++p) sum += chosen(k, p).error;
        leading.offer(k, sum / 12.0f);
    }
    const float best = leading.best, second = leading.second;
    const std::uint8_t best_leading = leading.digit;

    LevelFit fit{};
    fit.level = static_cast<std::uint8_t>(level);
    fit.guard_error = guard_error;
    fit.mean_error = best;
    fit.parity_margin = second - best;
    fit.min_margin = kInf;
    fit.digits[0] = best_leading;
    for (std::size_t p = 0; p < 12; ++p) {
        const DigitFit& f = chosen(best_leading, p);
        fit.min_margin = std::fmin(fit.min_margin, f.margin);
        fit.digits[p + 1] = f.digit;
    }
    // Both errors are means, so each is weighted by its module count. With 0.008 and 0.01 this
    // gives (0.056 + 0.6) / 67, about 0.0098.
    fit.combined_error = (7.0f * guard_error + 60.0f * fit.mean_error) / 67.0f;
    return fit;
}

bool meets_thresholds(const LevelFit& f) noexcept {
    return f.mean_error <= kMaxMeanError && f.min_margin >= kMinDigitMargin && f.parity_margin >= kMinParityMargin;
}

}  // namespace

std::optional<float> guard_fit(const GuardSamples& samples, std::size_t level) noexcept {
    if (level >= LEVELS) return std::nullopt;
    const auto& t = GUARD_TEMPLATES[level];
    float sum = 0.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float d = samples[i] - t[i];
        const float sq = d * d;
        // Written as a negated comparison so that a NaN sample is refused too; this function does
        // no range check of its own.
        if (!(sq <= kMaxGuardDeviation)) return std::nullopt;
        sum += sq;
    }
    const float mean = sum / 7.0f;
    if (!(mean <= kMaxGuardError)) return std::nullopt;
    return mean;
}

bool blurred_guard_possible(const GuardSamples& samples) noexcept {
    for (float s : samples)
        if (!in_unit_range(s)) return false;
    for (std::size_t level = 0; level < LEVELS; ++level)
        if (guard_fit(samples, level)) return true;
    return false;
}

LevelFits read_levels(std::span<const float> samples) noexcept {
    LevelFits out;
    if (samples.size() != SYMBOL_MODULES) return out;
    for (float s : samples)
        if (!in_unit_range(s)) return out;
    GuardSamples guards{};
    for (std::size_t i = 0; i < GUARD_MODULES.size(); ++i) guards[i] = samples[GUARD_MODULES[i]];
    for (std::size_t level = 0; level < LEVELS; ++level) {
        // Tests whether a fit is present, not its value, so a perfect guard error of 0 still
        // counts. Fits are packed, so an index in fits need not equal the level.
        if (auto g = guard_fit(guards, level)) out.fits[out.count++] = read_level(samples, level, *g);
    }
    return out;
}

std::optional<BlurredDecode> decode_blurred(std::span<const float> samples) noexcept {
    const LevelFits levels = read_levels(samples);
    const auto& fits = levels.fits;
    const std::size_t count = levels.count;
    if (count == 0) return std::nullopt;

    std::size_t chosen = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (fits[i].combined_error < fits[chosen].combined_error) chosen = i;
    // Stays infinite when only one level fits, which lets a lone level pass the gap test.
    float next = kInf;
    for (std::size_t i = 0; i < count; ++i)
        if (i != chosen) next = std::fmin(next, fits[i].combined_error);
    const LevelFit& best = fits[chosen];
    const float level_gap = next - best.combined_error;

    if (!meets_thresholds(best) || !(level_gap >= kMinLevelGap)) return std::nullopt;
    // Only levels that meet the thresholds themselves can veto the read. The chosen level needs no
    // exclusion, as its digits equal themselves.
    for (std::size_t i = 0; i < count; ++i)
        if (meets_thresholds(fits[i]) && fits[i].digits != best.digits) return std::nullopt;
    if (!run_ean::check_digit_holds(best.digits)) return std::nullopt;

    BlurredDecode out{};
    out.mean_error = best.mean_error;
    out.min_margin = best.min_margin;
    out.guard_error = best.guard_error;
    out.digits = best.digits;
    // Uses the stored level, not the position in fits: if only level 2 fits, it sits at index 0
    // but its sigma is 0.85.
    out.sigma = BLUR_SIGMAS[best.level];
    out.level_gap = level_gap;
    out.parity_margin = best.parity_margin;
    return out;
}

}  // namespace brontive::ean::blurred
