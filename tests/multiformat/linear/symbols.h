// Test helpers for the one-line linear decoder: the zint-generated symbols of
// tests/data/linear/symbols.txt (made by tools/make_linear_fixtures.py) and the scan lines
// built from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "multiformat/linear/linear.h"
#include "support/fixture.h"

namespace brontive::multiformat::linear::testing {

struct Symbol {
    std::string id;
    std::string format;  // "-" when the symbol must not be read
    std::string text;    // UTF-8
    std::string add_on;  // "-" for none
    bool gs1 = false;
    std::string modules;  // '1' bar, '0' space; starts and ends with a bar
};

inline const std::vector<Symbol>& symbols() {
    static const std::vector<Symbol> all = [] {
        std::vector<Symbol> out;
        for (const auto& f : test::read_table("linear/symbols.txt", 6))
            out.push_back({f[0], f[1], test::unescape(f[2]), f[3], f[4] == "1", f[5]});
        return out;
    }();
    return all;
}

inline const Symbol& symbol(std::string_view id) {
    for (const auto& s : symbols())
        if (s.id == id) return s;
    ADD_FAILURE() << "no fixture symbol " << id;
    static const Symbol none;
    return none;
}

// Run lengths in modules, first run a bar.
inline std::vector<int> module_runs(std::string_view modules) {
    std::vector<int> runs;
    for (std::size_t i = 0; i < modules.size();) {
        std::size_t j = i;
        while (j < modules.size() && modules[j] == modules[i]) ++j;
        runs.push_back(static_cast<int>(j - i));
        i = j;
    }
    return runs;
}

// How a symbol is printed and sampled.
struct Print {
    float scale = 3.0f;       // samples per module
    float ink = 0.0f;         // modules added to every bar and taken from every space
    float jitter = 0.0f;      // largest random change of a run, in modules
    float wide = 0.0f;        // when set, runs wider than a module become this wide (two-width codes)
    std::uint32_t seed = 1;
};

// Widths of bar-first module runs as printed; the runs alternate bar, space, bar, ...
inline std::vector<float> print_runs(const std::vector<int>& runs, const Print& p) {
    std::vector<float> out;
    std::uint32_t state = p.seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        float modules = static_cast<float>(runs[i]);
        if (p.wide > 0.0f && runs[i] > 1) modules = p.wide;
        modules += (i % 2 == 0) ? p.ink : -p.ink;
        state = state * 1664525u + 1013904223u;
        const float r = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);  // [0, 1)
        modules += p.jitter * (2.0f * r - 1.0f);
        out.push_back(modules * p.scale);
    }
    return out;
}

// A scan line holding one symbol with `quiet` modules of space on both sides. Run 0 is the
// leading space, the symbol's first bar is run 1.
inline std::vector<float> line_of(std::string_view modules, const Print& p = {}, float quiet = 12.0f) {
    std::vector<float> line{quiet * p.scale};
    const auto body = print_runs(module_runs(modules), p);
    line.insert(line.end(), body.begin(), body.end());
    line.push_back(quiet * p.scale);
    return line;
}

inline std::vector<float> reversed(std::vector<float> w) {
    return {w.rbegin(), w.rend()};
}

inline std::vector<Read> decode(const std::vector<float>& w, std::uint32_t mask,
                                bool emit_unconfirmed = false, bool first_is_bar = false) {
    bool truncated = false;
    return decode_impl(w, first_is_bar, mask, emit_unconfirmed, truncated);
}

inline std::uint32_t mask_for(std::string_view format) {
    if (format == "EAN13") return format::EAN13;
    if (format == "UPCA") return format::UPCA;
    if (format == "EAN8") return format::EAN8;
    if (format == "UPCE") return format::UPCE;
    if (format == "Code128") return format::Code128;
    if (format == "Code39") return format::Code39;
    if (format == "Code93") return format::Code93;
    if (format == "Codabar") return format::Codabar;
    if (format == "ITF") return format::ITF;
    return 0;
}

inline constexpr std::uint32_t kAllLinear =
    format::EAN13 | format::UPCA | format::EAN8 | format::UPCE | format::Code128 | format::Code39 | format::ITF | format::Codabar | format::Code93;

// The run count of a symbol's main part (an EAN/UPC add-on excluded).
inline std::size_t main_runs(const Symbol& s) {
    if (s.format == "EAN13" || s.format == "UPCA") return 59;
    if (s.format == "EAN8") return 43;
    if (s.format == "UPCE") return 33;
    return module_runs(s.modules).size();
}

}  // namespace brontive::multiformat::linear::testing
