// Holding a loop's vector form to its portable one: the inputs both are run on (random values
// with the edge values a vector compare, conversion or rounding can get wrong, at every length
// and at unaligned starts) and a bit-for-bit comparison of what they give.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/simd.h"

namespace brontive::test {

// Calls check(form) for every vector form this build compiles, each a tag of support/simd.h to
// run beside simd::Scalar.
template <class Check>
void for_each_vector_form(Check&& check) {
#if defined(__SSE2__)
    check(simd::Sse2{});
#else
    (void)check;
    GTEST_SKIP() << "no vector form is compiled for this target";
#endif
}

// Lengths around every vector width (4 floats, 2 doubles, 8 and 16 bytes) and a few long ones.
inline constexpr std::array<std::size_t, 18> kLengths = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 517};

// Element offsets from an aligned start: every misalignment of a 16-byte load of 4-byte lanes.
inline constexpr std::array<std::size_t, 4> kOffsets = {0, 1, 2, 3};

// The values a vector form treats apart from plain numbers: both NaNs, both zeros, both
// infinities, the extremes and the smallest subnormal; and each of `around` with its neighbours.
template <class T>
std::vector<T> edge_values(std::initializer_list<T> around = {}) {
    using limits = std::numeric_limits<T>;
    std::vector<T> out = {limits::quiet_NaN(), -limits::quiet_NaN(), T(0),           T(-0.0),
                          limits::infinity(),  -limits::infinity(),  limits::max(),  limits::lowest(),
                          limits::denorm_min(), -limits::denorm_min(), limits::min()};
    for (T v : around) {
        out.push_back(v);
        out.push_back(std::nextafter(v, -limits::infinity()));
        out.push_back(std::nextafter(v, limits::infinity()));
    }
    return out;
}

// n values uniform in [lo, hi), about one in `edge_every` replaced by one of `edges` (none when 0).
template <class T>
std::vector<T> random_values(std::mt19937& random, std::size_t n, T lo, T hi, const std::vector<T>& edges = {},
                             unsigned edge_every = 0) {
    std::uniform_real_distribution<T> value(lo, hi);
    std::vector<T> out(n);
    for (T& v : out) {
        v = value(random);
        if (edge_every != 0 && !edges.empty() && random() % edge_every == 0) v = edges[random() % edges.size()];
    }
    return out;
}

// n bytes drawn from `alphabet` in runs of 1 to `longest` equal bytes: few values and long runs
// make every run boundary fall at every place in a vector.
inline std::vector<std::uint8_t> random_runs(std::mt19937& random, std::size_t n,
                                             const std::vector<std::uint8_t>& alphabet, std::size_t longest) {
    std::vector<std::uint8_t> out;
    out.reserve(n);
    while (out.size() < n) {
        const std::uint8_t v = alphabet[random() % alphabet.size()];
        const std::size_t length = 1 + random() % longest;
        for (std::size_t k = 0; k < length && out.size() < n; ++k) out.push_back(v);
    }
    return out;
}

// A darkness profile of n samples in runs of 1 to `longest` on either side of 0.5 (dark runs at
// 0.5 and up, light ones below), about one sample in `edge_every` replaced by one of `edges`.
inline std::vector<float> two_class_profile(std::mt19937& random, std::size_t n, std::size_t longest,
                                            const std::vector<float>& edges, unsigned edge_every) {
    std::vector<float> out;
    out.reserve(n);
    bool dark = random() % 2 != 0;
    while (out.size() < n) {
        const std::size_t length = 1 + random() % longest;
        for (std::size_t k = 0; k < length && out.size() < n; ++k) {
            const float step = static_cast<float>(random() % 1000);
            float v = dark ? 0.5f + step / 2000.0f : step / 2001.0f;
            if (random() % edge_every == 0) v = edges[random() % edges.size()];
            out.push_back(v);
        }
        dark = !dark;
    }
    return out;
}

// `values` copied `offset` elements into a buffer with `slack` elements after them, for reads at
// an unaligned start: the copy begins at buffer.data() + offset.
template <class T>
std::vector<T> placed(const std::vector<T>& values, std::size_t offset, std::size_t slack = 0) {
    std::vector<T> buffer(offset + values.size() + slack, T{});
    std::copy(values.begin(), values.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    return buffer;
}

// Whether the two hold the same bits, element by element; the failure names the first element
// that differs.
template <class T>
::testing::AssertionResult same_bits(std::span<const T> scalar, std::span<const T> vector) {
    if (scalar.size() != vector.size()) {
        return ::testing::AssertionFailure() << "sizes " << scalar.size() << " and " << vector.size();
    }
    for (std::size_t i = 0; i < scalar.size(); ++i) {
        if (std::memcmp(&scalar[i], &vector[i], sizeof(T)) != 0) {
            std::ostringstream text;
            text << "element " << i << ": scalar " << +scalar[i] << ", vector " << +vector[i];
            return ::testing::AssertionFailure() << text.str();
        }
    }
    return ::testing::AssertionSuccess();
}

template <class T>
::testing::AssertionResult same_bits(const std::vector<T>& scalar, const std::vector<T>& vector) {
    return same_bits(std::span<const T>(scalar), std::span<const T>(vector));
}

template <class T, std::size_t N>
::testing::AssertionResult same_bits(const std::array<T, N>& scalar, const std::array<T, N>& vector) {
    return same_bits(std::span<const T>(scalar), std::span<const T>(vector));
}

}  // namespace brontive::test
