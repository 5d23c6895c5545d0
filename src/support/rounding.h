// std::round written out: without SSE4.1 or -ffast-math it stays a library call, which costs more
// than the arithmetic in the pixel loops. The result is the library's bit for bit, signed zeros and
// NaNs included.
#pragma once

#include <cmath>
#include <cstdint>

#include "support/numeric.h"

namespace brontive {

// x truncated towards zero through an integer, with the sign of x (so -0 and the values in (-1, 0)
// come out as -0), for |x| below 2^52 (2^23 for float): std::trunc can stay a library call.
inline double truncate_signed(double x) noexcept {
    return std::copysign(static_cast<double>(static_cast<std::int64_t>(x)), x);
}
inline float truncate_signed(float x) noexcept {
    return std::copysign(static_cast<float>(static_cast<std::int32_t>(x)), x);
}

// Halves away from zero; whole numbers (every value from 2^52 up), infinities and NaN unchanged.
inline double round_away(double x) noexcept {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    const double whole = truncate_signed(x);
    const double rest = x - whole;  // exact
    if (rest >= 0.5) return whole + 1.0;
    if (rest <= -0.5) return whole - 1.0;
    return whole;
}

inline float round_away(float x) noexcept {
    if (!(std::fabs(x) < 8388608.0f)) return x;
    const float whole = truncate_signed(x);
    const float rest = x - whole;
    if (rest >= 0.5f) return whole + 1.0f;
    if (rest <= -0.5f) return whole - 1.0f;
    return whole;
}

// std::floor written out as well: whole numbers (every value from 2^52 up), infinities and NaN
// pass through; below, -0 and the values in (-1, 0) come out as the library's -0 and -1.
inline double round_down(double x) noexcept {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    const double whole = truncate_signed(x);
    return whole > x ? whole - 1.0 : whole;
}

// saturate_cast<std::int64_t>(round_away(x)) in integer arithmetic: below 2^23 the truncation and
// the step away from zero are exact either way, so the integer is the same.
inline std::int64_t round_away_int64(float x) noexcept {
    if (!(std::fabs(x) < 8388608.0f)) return saturate_cast<std::int64_t>(x);
    const auto whole = static_cast<std::int64_t>(x);
    const float rest = x - static_cast<float>(whole);
    return whole + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}

}  // namespace brontive
