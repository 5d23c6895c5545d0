// Module strings of synthetic symbols, written from the decoder's tables (which the table tests
// check against zint). Used where zint cannot make the symbol: damaged checks, symbols beyond
// zint's length limits, and value sequences zint never chooses.
#pragma once

#include <string>
#include <vector>

#include "multiformat/linear/tables.h"

namespace brontive::multiformat::linear::testing {

// Element widths in modules, first a bar, as a module string.
template <typename Widths>
void append_elements(std::string& out, const Widths& widths, bool bar_first = true) {
    bool bar = bar_first;
    for (auto w : widths) {
        out.append(static_cast<std::size_t>(w), bar ? '1' : '0');
        bar = !bar;
    }
}

// Code 128 from the start value and data values; the check is computed unless given.
inline std::string code128_modules(const std::vector<int>& values, int check = -1) {
    int sum = values.at(0);
    for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<int>(i) * values[i];
    if (check < 0) check = sum % 103;
    std::string out;
    for (int v : values) append_elements(out, tables::kCode128.at(static_cast<std::size_t>(v)));
    append_elements(out, tables::kCode128.at(static_cast<std::size_t>(check)));
    append_elements(out, tables::kCode128StopFull);
    return out;
}

// Wide/narrow pattern bits of `count` elements, first element highest, as module widths.
inline std::vector<int> pattern_widths(unsigned bits, int count, int wide = 2) {
    std::vector<int> w;
    for (int i = count - 1; i >= 0; --i) w.push_back(((bits >> i) & 1u) ? wide : 1);
    return w;
}

// Code 39 of the given text (characters of the Code 39 alphabet), with start and stop.
inline std::string code39_modules(const std::string& text) {
    std::string out;
    append_elements(out, pattern_widths(tables::kCode39StartStop, 9));
    for (char c : text) {
        out.push_back('0');
        const auto v = tables::kCode39Alphabet.find(c);
        append_elements(out, pattern_widths(tables::kCode39.at(v), 9));
    }
    out.push_back('0');
    append_elements(out, pattern_widths(tables::kCode39StartStop, 9));
    return out;
}

inline int code93_weighted(const std::vector<int>& values, int max_weight) {
    int sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        sum += values[i] * static_cast<int>((values.size() - 1 - i) % static_cast<std::size_t>(max_weight) + 1);
    return sum % 47;
}

// Code 93 of the given data values, with C and K (K replaced when k_override >= 0).
inline std::string code93_modules(std::vector<int> values, int k_override = -1) {
    const int c = code93_weighted(values, 20);
    values.push_back(c);
    const int k = code93_weighted(values, 15);
    values.push_back(k_override >= 0 ? k_override : k);
    std::string out;
    append_elements(out, tables::kCode93[tables::kCode93StartStop]);
    for (int v : values) append_elements(out, tables::kCode93.at(static_cast<std::size_t>(v)));
    append_elements(out, tables::kCode93[tables::kCode93StartStop]);
    out.push_back('1');  // termination bar
    return out;
}

// Codabar with start and stop letters and data characters, wide elements `wide` modules.
inline std::string codabar_modules(char start, const std::string& data, char stop, int wide = 2) {
    std::string out;
    auto put = [&](char c) {
        const auto v = tables::kCodabarAlphabet.find(c);
        append_elements(out, pattern_widths(tables::kCodabar.at(v), 7, wide));
    };
    put(start);
    for (char c : data) {
        out.push_back('0');
        put(c);
    }
    out.push_back('0');
    put(stop);
    return out;
}

}  // namespace brontive::multiformat::linear::testing
