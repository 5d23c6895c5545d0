/*
 * Turns 59 widths into 13 digits in stages that can each end the attempt: a module from the sum,
 * guards held to it, twelve characters matched at their own scale, and a parity pattern that gives
 * the leading digit. Left characters are matched as both L and G, because only the pattern as a
 * whole settles which set each one belongs to. The weighted digit sum is tested last and apart, so
 * digits can also be had without it.
 */
#include "core/run_ean/evidence.h"

#include <cmath>
#include <limits>

#include "core/run_ean/digit.h"

namespace brontive::run_ean {
namespace {

// The decoder's fixed limits, in modules of the symbol (m) or of one character (dm).
constexpr float kMinModule = 0.8F;           // widths in samples: at least 76 for the symbol
constexpr float kGuardTolerance = 0.65F;     // |guard / m - 1|
constexpr float kMinCharModule = 0.55F;      // dm / m
constexpr float kMaxCharModule = 1.8F;
// Ideal elements are 1 to 4 modules wide, so these two bounds leave 0.6 of a module on either
// side.
constexpr float kMinElement = 0.4F;          // element / dm
constexpr float kMaxElement = 4.6F;
constexpr float kMaxMeanError = 0.12F;
constexpr float kMaxCharError = 0.35F;
constexpr float kMinMargin = 0.05F;

constexpr std::array<std::size_t, 11> kGuardElements = {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};

// The second branch steps over the five centre guard elements: c = 5 starts at 23 and ends at 26,
// c = 6 starts at 32.
constexpr std::size_t character_start(std::size_t c) noexcept {
    return c < 6 ? 3 + 4 * c : 32 + 4 * (c - 6);
}

}  // namespace

std::optional<float> symbol_module(std::span<const float> widths) noexcept {
    if (widths.size() != kEan13Widths) return std::nullopt;
    float sum = 0.0F;
    for (const float w : widths) {
        if (!std::isfinite(w) || !(w > 0.0F)) return std::nullopt;
        sum += w;
    }
    const float m = sum / static_cast<float>(kEan13Modules);
    // A sum that overflows leaves no module to measure against.
    if (!std::isfinite(m) || m < kMinModule) return std::nullopt;
    return m;
}

std::optional<VisualEvidence> decode_visual_evidence(std::span<const float> widths) noexcept {
    const auto module = symbol_module(widths);
    if (!module) return std::nullopt;
    const float m = *module;
    for (const std::size_t i : kGuardElements)
        if (std::fabs(widths[i] / m - 1.0F) > kGuardTolerance) return std::nullopt;

    // Left characters keep their L and G matches until the parity pattern is chosen.
    std::array<DigitMatch, 6> left_l{};
    std::array<DigitMatch, 6> left_g{};
    std::array<DigitMatch, 6> right{};
    for (std::size_t c = 0; c < 12; ++c) {
        const std::span<const float, 4> ch = widths.subspan(character_start(c)).first<4>();
        // Each character is scaled by its own seven modules, so a symbol that is stretched towards
        // one end can still match; the next test limits how far dm may stray from m.
        const float s = ((ch[0] + ch[1]) + ch[2]) + ch[3];
        const float dm = s / 7.0F;
        if (!(dm >= kMinCharModule * m && dm <= kMaxCharModule * m)) return std::nullopt;
        for (const float w : ch) {
            const float r = w / dm;
            if (!(r >= kMinElement && r <= kMaxElement)) return std::nullopt;
        }
        const WidthErrors errors = digit_errors(ch);
        if (c < 6) {
            left_l[c] = digit_from_errors(errors, 'L');
            left_g[c] = digit_from_errors(errors, 'G');
        } else {
            right[c - 6] = digit_from_errors(errors, 'R');
        }
    }

    auto chosen = [&](std::size_t pattern, std::size_t j) -> const DigitMatch& {
        return PARITY_PATTERNS[pattern][j] == 'G' ? left_g[j] : left_l[j];
    };
    float best_mean = std::numeric_limits<float>::infinity();
    std::size_t best = 0;
    bool tie = false;
    for (std::size_t p = 0; p < PARITY_PATTERNS.size(); ++p) {
        float total = 0.0F;
        for (std::size_t j = 0; j < 6; ++j) total += chosen(p, j).error;
        // These errors are the same for each pattern; they are added so that the mean covers
        // twelve characters when it meets kMaxMeanError.
        for (std::size_t j = 0; j < 6; ++j) total += right[j].error;
        const float mean = total / 12.0F;
        // A strictly better pattern clears an earlier tie, so only a tie for the final best
        // counts. A NaN mean fails both comparisons and cannot win.
        if (mean < best_mean) {
            best_mean = mean;
            best = p;
            tie = false;
        } else if (mean == best_mean) {
            tie = true;
        }
    }
    // Two parity patterns explaining the widths equally well leave the leading digit open.
    if (tie || !(best_mean <= kMaxMeanError)) return std::nullopt;

    VisualEvidence evidence;
    evidence.mean_error = best_mean;
    evidence.digits[0] = static_cast<std::uint8_t>(best);
    float worst = 0.0F;
    float min_margin = std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c < 12; ++c) {
        const DigitMatch& match = c < 6 ? chosen(best, c) : right[c - 6];
        // fmin drops a NaN operand, so a NaN margin has to be caught before it reaches the
        // minimum.
        if (std::isnan(match.margin)) return std::nullopt;
        worst = std::fmax(worst, match.error);
        min_margin = std::fmin(min_margin, match.margin);
        evidence.digits[1 + c] = match.digit;
    }
    // The mean can hide one bad character: eleven errors of 0.05 and one of 0.6 average about
    // 0.096, which passes, but 0.6 fails here.
    if (!(worst <= kMaxCharError) || !(min_margin >= kMinMargin)) return std::nullopt;
    evidence.min_margin = min_margin;
    return evidence;
}

bool check_digit_holds(const std::array<std::uint8_t, 13>& digits) noexcept {
    unsigned odd = 0;
    unsigned even = 0;
    // Counting from index 0, odd positions weigh 3. For 0123456789012 the sums are even 22 and odd
    // 26, and 22 + 78 = 100 holds.
    for (std::size_t i = 0; i < 13; ++i) (i % 2 == 0 ? even : odd) += digits[i];
    return (even + 3 * odd) % 10 == 0;
}

std::optional<VisualEvidence> decode_evidence(std::span<const float> widths) noexcept {
    auto evidence = decode_visual_evidence(widths);
    if (evidence && !check_digit_holds(evidence->digits)) return std::nullopt;
    return evidence;
}

}  // namespace brontive::run_ean
