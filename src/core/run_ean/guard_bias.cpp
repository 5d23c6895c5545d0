/*
 * Estimates from the guards how far bars are widened at the expense of spaces, then shifts all 59
 * widths back. The module from symbol_module comes first, since it both validates the input and
 * scales the limits. One offset for the whole symbol is preferred; when its tests refuse, an
 * offset that varies along the line is tried, and a refusal there is final. Both paths depend on
 * even indices being bars.
 */
#include "core/run_ean/guard_bias.h"

#include <cmath>

namespace brontive::run_ean {
namespace {

constexpr float kMinBias = 0.04F;       // of a module: smaller spreads are left alone
constexpr float kMaxBias = 0.4F;        // of a module: larger ones are not a spread
constexpr float kGuardTolerance = 0.35F;

constexpr std::array<std::size_t, 6> kGuardBars = {0, 2, 28, 30, 56, 58};
constexpr std::array<std::size_t, 5> kGuardSpaces = {1, 27, 29, 31, 57};

// Sorts ascending in place. NaN would break the ordering, but symbol_module has already refused
// such widths.
template <std::size_t N>
void insertion_sort(std::array<float, N>& v) noexcept {
    for (std::size_t i = 1; i < N; ++i) {
        const float x = v[i];
        std::size_t j = i;
        for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

constexpr bool is_bar(std::size_t i) noexcept { return i % 2 == 0; }

std::optional<std::array<float, kEan13Widths>> uniform(std::span<const float> w, float m) noexcept {
    std::array<float, 6> bars{};
    std::array<float, 5> spaces{};
    for (std::size_t k = 0; k < bars.size(); ++k) bars[k] = w[kGuardBars[k]];
    for (std::size_t k = 0; k < spaces.size(); ++k) spaces[k] = w[kGuardSpaces[k]];
    insertion_sort(bars);
    insertion_sort(spaces);
    // Six bars have no middle one, so the two central values are averaged; the five spaces have
    // one. Medians keep a single damaged guard element from setting the bias.
    const float median_bar = (bars[2] + bars[3]) * 0.5F;
    const float median_space = spaces[2];
    // A spread of b adds b to a bar and takes b from a space, so their difference is 2b. Bars of
    // 2.4 and spaces of 1.6 give a bias of 0.4 and a common width g of 2.0.
    const float bias = (median_bar - median_space) * 0.5F;
    const float g = (median_space + median_bar) * 0.5F;

    // A bias that is too small is refused as well, which hands the widths to interpolated():
    // biases of opposite sign at the two ends can cancel in the medians.
    if (!(std::fabs(bias) >= kMinBias * m && std::fabs(bias) <= kMaxBias * m)) return std::nullopt;
    if (!(g >= 0.7F * m && g <= 1.3F * m)) return std::nullopt;
    for (const std::size_t i : kGuardBars)
        if (!(std::fabs((w[i] - bias) - g) <= kGuardTolerance * m)) return std::nullopt;
    for (const std::size_t i : kGuardSpaces)
        if (!(std::fabs((w[i] + bias) - g) <= kGuardTolerance * m)) return std::nullopt;

    std::array<float, kEan13Widths> out{};
    // With 30 bars and 29 spaces the shifts nearly cancel, so the total width changes by just one
    // bias.
    for (std::size_t i = 0; i < kEan13Widths; ++i) out[i] = is_bar(i) ? w[i] - bias : w[i] + bias;
    return out;
}

// All three values are in the unit of the input widths; a positive bias means bars too wide.
struct GuardBias {
    float bias;
    float width;     // a guard element's width once corrected
    float position;  // mean centre of the guard's elements
};

// Only the first space_count entries of spaces are meaningful; the zeros after them are padding
// and are not read.
struct GuardLayout {
    std::array<std::size_t, 2> bars;
    std::array<std::size_t, 3> spaces;
    std::size_t space_count;
};

// Ordered from left to right, which interpolated() needs to pick the pair of guards around an
// element.
constexpr std::array<GuardLayout, 3> kGuards = {{
    {{0, 2}, {1, 0, 0}, 1},
    {{28, 30}, {27, 29, 31}, 3},
    {{56, 58}, {57, 0, 0}, 1},
}};

std::optional<GuardBias> measure_guard(const GuardLayout& guard, std::span<const float> w,
                                       const std::array<float, kEan13Widths>& centres, float m) noexcept {
    const float b = (w[guard.bars[0]] + w[guard.bars[1]]) * 0.5F;
    const float s = guard.space_count == 1
                        ? w[guard.spaces[0]]
                        : (w[guard.spaces[0]] + w[guard.spaces[1]] + w[guard.spaces[2]]) / 3.0F;
    const float bias = (b - s) * 0.5F;
    const float g = (s + b) * 0.5F;
    // The range is wider than in uniform() because the local module may differ from the symbol's
    // mean. The limits that follow are therefore relative to g, not m.
    if (!(g >= 0.55F * m && g <= 1.8F * m)) return std::nullopt;
    if (!(std::fabs(bias) <= kMaxBias * g)) return std::nullopt;
    for (const std::size_t i : guard.bars)
        if (!(std::fabs((w[i] - bias) - g) <= kGuardTolerance * g)) return std::nullopt;
    for (std::size_t k = 0; k < guard.space_count; ++k)
        if (!(std::fabs((w[guard.spaces[k]] + bias) - g) <= kGuardTolerance * g)) return std::nullopt;

    // The guard's elements are contiguous: from its first index to its last.
    const std::size_t first = guard.space_count == 3 ? guard.spaces[0] : guard.bars[0];
    const std::size_t last = guard.space_count == 3 ? guard.spaces[2] : guard.bars[1];
    float sum = 0.0F;
    for (std::size_t i = first; i <= last; ++i) sum += centres[i];
    return GuardBias{bias, g, sum / static_cast<float>(last - first + 1)};
}

std::optional<std::array<float, kEan13Widths>> interpolated(std::span<const float> w, float m) noexcept {
    std::array<float, kEan13Widths> centres{};
    // Running left edge of the current element, so widths 2 and 3 have centres 1 and 3.5. Centres
    // come from the uncorrected widths.
    float edge = 0.0F;
    for (std::size_t i = 0; i < kEan13Widths; ++i) {
        centres[i] = edge + w[i] * 0.5F;
        edge += w[i];
    }
    std::array<GuardBias, 3> guards{};
    // All three guards must be measurable, but one with a noticeable bias is enough to go on.
    bool any_bias = false;
    for (std::size_t k = 0; k < kGuards.size(); ++k) {
        const auto guard = measure_guard(kGuards[k], w, centres, m);
        if (!guard) return std::nullopt;
        guards[k] = *guard;
        any_bias = any_bias || std::fabs(guard->bias) >= kMinBias * guard->width;
    }
    if (!any_bias) return std::nullopt;

    std::array<float, kEan13Widths> out{};
    for (std::size_t i = 0; i < kEan13Widths; ++i) {
        const float x = centres[i];
        const GuardBias& a = x > guards[1].position ? guards[1] : guards[0];
        const GuardBias& b = x > guards[1].position ? guards[2] : guards[1];
        // Positive widths keep the guard positions increasing, so the divisor is above zero.
        // Elements outside the outer guards' centres, such as the first bar, give t below 0 or
        // above 1 and are clamped to that guard's bias instead of being extrapolated.
        float t = (x - a.position) / (b.position - a.position);
        if (t < 0.0F) t = 0.0F;
        if (t > 1.0F) t = 1.0F;
        // Halfway between guards with biases 0.2 and 0.6, t is 0.5 and the local bias 0.4.
        const float local = a.bias + (b.bias - a.bias) * t;
        out[i] = is_bar(i) ? w[i] - local : w[i] + local;
    }
    return out;
}

}  // namespace

std::optional<std::array<float, kEan13Widths>> guard_bias_widths(std::span<const float> widths) noexcept {
    const auto m = symbol_module(widths);
    if (!m) return std::nullopt;
    if (auto out = uniform(widths, *m)) return out;
    return interpolated(widths, *m);
}

}  // namespace brontive::run_ean
