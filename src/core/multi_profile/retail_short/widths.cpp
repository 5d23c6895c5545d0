/*
 * Turns the element widths of one EAN-8 or UPC-E symbol into eight digits, or into nothing.
 * decode_widths_base picks a layout by kind, lets shape_holds refuse width sets of the wrong
 * proportions, and hands the rest to the digit decoder of that kind, which tests match quality
 * before the check digit. decode_widths wraps it and gives a failed EAN-8 one more pass on widths
 * corrected for ink spread. Nothing is remembered between calls; the caller's counter is the only
 * outside state changed.
 */
#include "core/multi_profile/retail_short/widths.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/run_ean/digit.h"
#include "multiformat/linear/tables.h"

namespace brontive::multi_profile::retail_short {

namespace {

constexpr float kMinModule = 0.8f;
constexpr float kGuardTolerance = 0.65f;
constexpr float kMinUnit = 0.55f;  // character unit against the symbol module
constexpr float kMaxUnit = 1.8f;
// Elements of a digit are one to four units wide, so the two limits leave 0.6 of a unit on either
// side: 1 - 0.6 and 4 + 0.6.
constexpr float kMinRatio = 0.4f;  // element width against the character unit
constexpr float kMaxRatio = 4.6f;
constexpr float kMaxError = 0.12f;
constexpr float kMaxWorst = 0.35f;
constexpr float kMinMargin = 0.05f;
constexpr float kMaxBias = 0.45f;
constexpr float kRetryBias = 0.025f;

// Positions of the one-module elements. The widths between them belong to characters and are
// tested against their own unit instead.
constexpr std::array<std::size_t, 11> kEan8Guards = {0, 1, 2, 19, 20, 21, 22, 23, 40, 41, 42};
constexpr std::array<std::size_t, 9> kUpcEGuards = {0, 1, 2, 27, 28, 29, 30, 31, 32};

struct Layout {
    std::size_t widths;
    float modules;
    std::size_t characters;
    std::span<const std::size_t> guards;
};

// Four elements and seven modules to a character: 3 + 16 + 5 + 16 + 3 = 43 widths and 3 + 28 + 5 +
// 28 + 3 = 67 modules.
constexpr Layout kEan8Layout{kEan8Widths, 67.0f, 8, kEan8Guards};
// No centre guard, but a six-element end guard: 3 + 6 * 4 + 6 = 33 widths and 3 + 6 * 7 + 6 = 51
// modules.
constexpr Layout kUpcELayout{kUpcEWidths, 51.0f, 6, kUpcEGuards};

// First width of character k; the right half of an EAN-8 sits behind the five-element centre
// guard.
constexpr std::size_t character_start(const Layout& layout, std::size_t k) {
    // For EAN-8, character 3 starts at 15 and character 4 at 24, past the centre guard at 19 to
    // 23. For UPC-E, character 4 starts at 19.
    return 3 + 4 * k + (layout.characters == 8 && k >= 4 ? 5 : 0);
}

std::span<const float, 4> character(std::span<const float> widths, std::size_t at) {
    return widths.subspan(at).first<4>();
}

float sum4(std::span<const float, 4> w) { return w[0] + w[1] + w[2] + w[3]; }

// The module, guard and character-shape tests. Written so that NaN fails each of them.
bool shape_holds(std::span<const float> widths, const Layout& layout) {
    float sum = 0.0f;
    for (float w : widths) sum += w;
    const float module = sum / layout.modules;
    if (!(module >= kMinModule)) return false;

    // With the tolerance of 0.65, a guard element may measure from 0.35 to 1.65 modules.
    for (std::size_t g : layout.guards)
        if (!(std::fabs(widths[g] / module - 1.0f) <= kGuardTolerance)) return false;

    for (std::size_t k = 0; k < layout.characters; ++k) {
        const auto w = character(widths, character_start(layout, k));
        // Each character is judged by a unit of its own, so a scale that drifts along the line
        // does not spoil the element ratios. The drift itself is bounded against the symbol
        // module.
        const float unit = sum4(w) / 7.0f;
        if (!(unit >= kMinUnit * module && unit <= kMaxUnit * module)) return false;
        for (float v : w) {
            const float ratio = v / unit;
            if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return false;
        }
    }
    return true;
}

bool accepted(float error, float worst, float margin) {
    return error <= kMaxError && worst <= kMaxWorst && margin >= kMinMargin;
}

std::optional<ShortEvidence> decode_ean8(std::span<const float> widths) {
    ShortEvidence result;
    float total = 0.0f;
    float worst = 0.0f;
    float margin = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < 8; ++k) {
        // Right-half characters are R, whose widths read bar first equal the L widths.
        const run_ean::DigitMatch m = run_ean::digit(character(widths, character_start(kEan8Layout, k)), 'L');
        result.digits[k] = m.digit;
        total += m.error;
        // fmax passes over a NaN, but the running total does not, so a NaN error still fails the
        // mean test in accepted.
        worst = std::fmax(worst, m.error);
        margin = std::fmin(margin, m.margin);
    }
    result.error = total * 0.125f;
    result.margin = margin;
    if (!accepted(result.error, worst, margin)) return std::nullopt;

    const auto& d = result.digits;
    // Weights run 3, 1, 3, 1 from the first digit, check digit included. For 96385074 that is 3 *
    // (9 + 3 + 5 + 7) + 6 + 8 + 0 + 4 = 90, which holds.
    const int weighted = 3 * (d[0] + d[2] + d[4] + d[6]) + d[1] + d[3] + d[5] + d[7];
    if (weighted % 10 != 0) return std::nullopt;
    return result;
}

// The twelve UPC-A digits a UPC-E stands for (zero suppression keyed by the last data digit).
std::array<int, 12> expand_upce(int number_system, const std::array<std::uint8_t, 6>& d, int check) {
    const int d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3], d4 = d[4], d5 = d[5];
    const int n = number_system, c = check;
    // The last data digit says where the zeros were dropped. Number system 0, data 425261 and
    // check 4 take this branch and give 042100005264. From 5 upwards the last digit is itself kept
    // as the eleventh digit.
    if (d5 <= 2) return {n, d0, d1, d5, 0, 0, 0, 0, d2, d3, d4, c};
    if (d5 == 3) return {n, d0, d1, d2, 0, 0, 0, 0, 0, d3, d4, c};
    if (d5 == 4) return {n, d0, d1, d2, d3, 0, 0, 0, 0, 0, d4, c};
    return {n, d0, d1, d2, d3, d4, 0, 0, 0, 0, d5, c};
}

bool upca_check_holds(const std::array<int, 12>& a) {
    int odd = 0;
    int even = 0;
    for (std::size_t i = 0; i < 11; ++i) (i % 2 == 0 ? odd : even) += a[i];
    return (3 * odd + even + a[11]) % 10 == 0;
}

std::optional<ShortEvidence> decode_upce(std::span<const float> widths) {
    // Each character is matched once in both sets, because the parity that chooses between them is
    // only settled after the 20 candidates are scored.
    std::array<std::pair<run_ean::DigitMatch, run_ean::DigitMatch>, 6> matches;
    for (std::size_t k = 0; k < 6; ++k)
        matches[k] = run_ean::digit_pair(character(widths, character_start(kUpcELayout, k)));

    // A parity pattern has one bit per character, set B (G) = 1, first character highest.
    auto picked = [&](unsigned pattern, std::size_t k) -> const run_ean::DigitMatch& {
        return ((pattern >> (5 - k)) & 1U) != 0 ? matches[k].second : matches[k].first;
    };

    // Number system 0 with check digits 0-9, then number system 1 (complemented patterns).
    std::optional<unsigned> best;
    float best_score = 0.0f;
    bool tie = false;
    for (unsigned candidate = 0; candidate < 20; ++candidate) {
        // The mask keeps the complement to six bits, so 111000 becomes 000111.
        const unsigned pattern = candidate < 10 ? multiformat::linear::tables::kUpcEParity[candidate]
                                                : (~multiformat::linear::tables::kUpcEParity[candidate - 10] & 0x3FU);
        float total = 0.0f;
        for (std::size_t k = 0; k < 6; ++k) total += picked(pattern, k).error;
        const float score = total / 6.0f;
        if (!best || score < best_score) {
            // A NaN gets here only while there is no best yet. Taking it would block every later
            // candidate, since no score compares less than NaN.
            if (std::isnan(score)) continue;
            best = candidate;
            best_score = score;
            tie = false;
        } else if (score == best_score) {
            // Only an exactly equal score counts as a tie, and a later, strictly better candidate
            // clears it again.
            tie = true;
        }
    }
    // An unresolved parity means the characters cannot tell the candidates apart.
    if (!best || tie) return std::nullopt;

    // Candidate 13, for example, is number system 1 with check digit 3.
    const unsigned number_system = *best / 10;
    const unsigned check = *best % 10;
    const unsigned pattern = number_system == 0 ? multiformat::linear::tables::kUpcEParity[check]
                                                : (~multiformat::linear::tables::kUpcEParity[check] & 0x3FU);
    float margin = std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    std::array<std::uint8_t, 6> data{};
    for (std::size_t k = 0; k < 6; ++k) {
        const run_ean::DigitMatch& m = picked(pattern, k);
        margin = std::fmin(margin, m.margin);
        worst = std::fmax(worst, m.error);
        data[k] = m.digit;
    }
    if (!accepted(best_score, worst, margin)) return std::nullopt;
    // The check digit came from the parity pattern and not from a character, so this sum ties the
    // pattern to the six data digits.
    if (!upca_check_holds(expand_upce(static_cast<int>(number_system), data, static_cast<int>(check))))
        return std::nullopt;

    ShortEvidence result;
    result.digits[0] = static_cast<std::uint8_t>(number_system);
    std::copy(data.begin(), data.end(), result.digits.begin() + 1);
    result.digits[7] = static_cast<std::uint8_t>(check);
    result.error = best_score;
    result.margin = margin;
    return result;
}

// Bars spread by ink (positive) or eaten by overexposure (negative), from the width balance of
// one guard: a = mean bar width, b = mean space width.
float spread(float a, float b) { return std::clamp((a - b) / (a + b), -kMaxBias, kMaxBias); }

}  // namespace

std::optional<ShortEvidence> decode_widths_base(std::span<const float> widths, std::uint32_t kind,
                                                std::uint64_t& measured) {
    const bool ean8 = kind == kEan8Kind;
    const Layout& layout = ean8 ? kEan8Layout : kUpcELayout;
    if (widths.size() != layout.widths) return std::nullopt;
    if (!shape_holds(widths, layout)) return std::nullopt;
    ++measured;
    return ean8 ? decode_ean8(widths) : decode_upce(widths);
}

std::optional<ShortEvidence> decode_widths(std::span<const float> widths, std::uint32_t kind,
                                           std::uint64_t& measured) {
    auto first = decode_widths_base(widths, kind, measured);
    if (kind != kEan8Kind || first || widths.size() != kEan8Widths) return first;

    const auto& w = widths;
    const float bias_l = spread((w[0] + w[2]) / 2.0f, w[1]);
    // Odd positions are spaces, so the centre guard offers two bars and three spaces, the reverse
    // of the outer guards' balance.
    const float bias_c = spread((w[20] + w[22]) / 2.0f, (w[19] + w[21] + w[23]) / 3.0f);
    const float bias_r = spread((w[40] + w[42]) / 2.0f, w[41]);
    // With next to no spread at any guard the correction would hardly move the widths, so a second
    // pass is not worth making.
    if (std::fabs(bias_l) < kRetryBias && std::fabs(bias_c) < kRetryBias && std::fabs(bias_r) < kRetryBias)
        return std::nullopt;

    const float unit_l = (w[0] + w[1] + w[2]) / 3.0f;
    const float unit_c = (w[19] + w[20] + w[21] + w[22] + w[23]) / 5.0f;
    const float unit_r = (w[40] + w[41] + w[42]) / 3.0f;
    std::array<float, kEan8Widths> corrected{};
    for (std::size_t i = 0; i < kEan8Widths; ++i) {
        // The spread is interpolated linearly from the left guard through the centre to the right.
        const float fi = static_cast<float>(i);
        // Position 21 is the middle of the 43 elements. With 0.1 at the left guard and 0.31 at the
        // centre, position 10 gets 0.1 + 0.21 * 10 / 21 = 0.2.
        const float bias = i < 21 ? bias_l + (bias_c - bias_l) * fi / 21.0f
                                  : bias_c + (bias_r - bias_c) * (fi - 21.0f) / 21.0f;
        float unit;
        if (i <= 2) unit = unit_l;
        else if (i >= 19 && i <= 23) unit = unit_c;
        else if (i >= 40) unit = unit_r;
        else {
            // Rounds down to the first width of the character holding i: 17 gives 15, and 30 gives
            // 28.
            const std::size_t at = i < 19 ? 3 + 4 * ((i - 3) / 4) : 24 + 4 * ((i - 24) / 4);
            unit = sum4(character(widths, at)) / 7.0f;
        }
        // The spread is a share of the local unit, taken from bars and given back to spaces. Guard
        // bars of 1.2 around a space of 0.8 have a unit of about 1.07 and come out near 0.99 and
        // 1.01.
        const float c = i % 2 == 0 ? w[i] - unit * bias : w[i] + unit * bias;
        // A NaN passes this test, but shape_holds then refuses the corrected set.
        if (c <= 0.0f) return std::nullopt;
        corrected[i] = c;
    }
    // Calling the base decoder, not decode_widths, is what limits the correction to one pass.
    return decode_widths_base(corrected, kEan8Kind, measured);
}

std::optional<ShortEvidence> source_ean8_evidence(std::span<const float> widths) {
    if (widths.size() != kEan8Widths) return std::nullopt;
    for (float w : widths)
        if (!(std::isfinite(w) && w > 0.0f)) return std::nullopt;
    std::uint64_t measured = 0;
    return decode_widths(widths, kEan8Kind, measured);
}

}  // namespace brontive::multi_profile::retail_short
