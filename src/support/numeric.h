// Numeric helpers shared by every part of the engine.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace brontive {

// Float-to-integer conversion that never invokes undefined behaviour: NaN becomes 0 and values
// beyond the target range clamp to its ends. The fractional part is truncated toward zero.
template <std::integral T, std::floating_point F>
constexpr T saturate_cast(F value) noexcept {
    if (std::isnan(value)) return T{0};
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    if (value <= static_cast<F>(lo)) return lo;
    // static_cast<F>(hi) may round up to 2^N, which is itself out of range.
    if (value >= static_cast<F>(hi)) return hi;
    return static_cast<T>(value);
}

// Integer-to-integer conversion that clamps to the target range.
template <std::integral T, std::integral S>
constexpr T saturate_cast(S value) noexcept {
    if (std::cmp_less(value, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (std::cmp_greater(value, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// Sum of two counts that stops at the type's largest value instead of wrapping.
template <std::unsigned_integral T>
constexpr T saturating_add(T a, T b) noexcept {
    return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : static_cast<T>(a + b);
}

// std::fmin and std::fmax as the C library computes them, inline: the compiler calls the library
// for each use otherwise, which shows in per-sample loops. For ordered operands the result is
// x < y ? x : y (x > y ? x : y), so of +0 and -0 the second operand; a NaN operand yields the
// other one, and two NaNs a NaN. Every result bit matches the library's.
template <std::floating_point F>
constexpr F exact_fmin(F x, F y) noexcept {
    return (x < y || y != y) ? x : y;
}

template <std::floating_point F>
constexpr F exact_fmax(F x, F y) noexcept {
    return (x > y || y != y) ? x : y;
}

// IEEE 754 totalOrder key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN. Positive NaNs (the
// ones arithmetic produces) therefore sort last.
constexpr std::int64_t total_order_key(double value) noexcept {
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

constexpr std::int64_t total_order_key(float value) noexcept {
    return total_order_key(static_cast<double>(value));
}

// Strict weak ordering for std::sort on floating-point keys.
template <std::floating_point F>
constexpr bool total_order_less(F a, F b) noexcept {
    return total_order_key(a) < total_order_key(b);
}

// Three-way comparison by total order: negative, zero or positive.
template <std::floating_point F>
constexpr int total_order_compare(F a, F b) noexcept {
    auto ka = total_order_key(a);
    auto kb = total_order_key(b);
    return (ka > kb) - (ka < kb);
}

}  // namespace brontive
