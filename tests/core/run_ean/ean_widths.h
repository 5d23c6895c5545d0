// EAN-13 width lists for the width-decoder tests: the zint symbols of the linear fixtures as
// run widths, and ideal widths of any 13 digits built from the character tables (which
// tables_test checks against those zint symbols).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/run_ean/digit.h"
#include "support/fixture.h"

namespace brontive::run_ean::testing {

using Digits = std::array<std::uint8_t, 13>;

// Run lengths of a module string ("1" = bar) that starts with a bar.
inline std::vector<float> run_widths(const std::string& modules) {
    std::vector<float> widths;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (i == 0 || modules[i] != modules[i - 1]) widths.push_back(0.0F);
        widths.back() += 1.0F;
    }
    return widths;
}

inline Digits digits_of(const std::string& text) {
    const std::string full = text.size() == 12 ? "0" + text : text;  // UPC-A is EAN-13 with lead 0
    Digits d{};
    EXPECT_EQ(full.size(), 13U) << text;
    for (std::size_t i = 0; i < 13 && i < full.size(); ++i) d[i] = static_cast<std::uint8_t>(full[i] - '0');
    return d;
}

struct ZintSymbol {
    std::string id;
    Digits digits;
    std::vector<float> widths;  // 59 runs, one unit per module
};

// The EAN-13 and UPC-A symbols of the linear fixtures without add-on.
inline std::vector<ZintSymbol> zint_ean13_symbols() {
    std::vector<ZintSymbol> out;
    for (const auto& row : test::read_table("linear/symbols.txt", 6)) {
        if ((row[1] != "EAN13" && row[1] != "UPCA") || row[3] != "-") continue;
        out.push_back({row[0], digits_of(row[2]), run_widths(row[5])});
    }
    EXPECT_GE(out.size(), 12U);
    return out;
}

// Ideal widths (one unit per module) of any 13 digits, check digit or not.
inline std::vector<float> ideal_widths(const Digits& d) {
    std::vector<float> w = {1, 1, 1};
    for (std::size_t j = 0; j < 6; ++j) {
        const std::size_t set = PARITY_PATTERNS[d[0]][j] == 'G' ? kSetG : kSetL;
        for (const auto m : CODE_WIDTHS[set][d[1 + j]]) w.push_back(m);
    }
    for (int k = 0; k < 5; ++k) w.push_back(1);
    for (std::size_t j = 0; j < 6; ++j)
        for (const auto m : CODE_WIDTHS[kSetR][d[7 + j]]) w.push_back(m);
    for (int k = 0; k < 3; ++k) w.push_back(1);
    return w;
}

inline std::vector<float> scaled(std::vector<float> w, float factor) {
    for (auto& x : w) x *= factor;
    return w;
}

// Bars (even indices) widened by `spread`, spaces narrowed by it.
inline std::vector<float> spread(std::vector<float> w, float s) {
    for (std::size_t i = 0; i < w.size(); ++i) w[i] += i % 2 == 0 ? s : -s;
    return w;
}

inline const Digits kExample = {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};

}  // namespace brontive::run_ean::testing
