// The zint EAN-8 and UPC-E symbols of tests/data/linear/symbols.txt as width lists and as
// rendered darkness profiles for the short-code tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/multi_profile/retail_short/short_reads.h"
#include "core/multi_profile/runs.h"
#include "support/fixture.h"

namespace brontive::multi_profile::retail_short::testing {

struct ShortSymbol {
    std::string id;
    std::string format;  // "EAN8" or "UPCE"
    std::string text;    // the eight digits
    std::vector<int> runs;  // module counts, bar first
};

// The kind a read of the symbol reports.
inline std::uint32_t kind_of(const ShortSymbol& s) { return s.format == "EAN8" ? kEan8Kind : kUpcEKind; }

// Every EAN-8 and UPC-E fixture without an add-on.
inline const std::vector<ShortSymbol>& short_symbols() {
    static const std::vector<ShortSymbol> all = [] {
        std::vector<ShortSymbol> out;
        for (const auto& f : test::read_table("linear/symbols.txt", 6)) {
            if ((f[1] != "EAN8" && f[1] != "UPCE") || f[3] != "-") continue;
            ShortSymbol s{f[0], f[1], f[2], {}};
            const std::string& m = f[5];
            for (std::size_t i = 0; i < m.size();) {
                std::size_t j = i;
                while (j < m.size() && m[j] == m[i]) ++j;
                s.runs.push_back(static_cast<int>(j - i));
                i = j;
            }
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

inline const ShortSymbol& short_symbol(std::string_view id) {
    for (const auto& s : short_symbols())
        if (s.id == id) return s;
    ADD_FAILURE() << "no fixture symbol " << id;
    static const ShortSymbol none;
    return none;
}

inline std::array<std::uint8_t, 8> digits_of(std::string_view text) {
    std::array<std::uint8_t, 8> d{};
    for (std::size_t i = 0; i < 8 && i < text.size(); ++i) d[i] = static_cast<std::uint8_t>(text[i] - '0');
    return d;
}

// Widths of the module runs at `scale` samples per module, bars widened and spaces narrowed by
// `ink` modules.
inline std::vector<float> widths_of(const std::vector<int>& runs, float scale, float ink = 0.0f) {
    std::vector<float> w;
    for (std::size_t i = 0; i < runs.size(); ++i)
        w.push_back((static_cast<float>(runs[i]) + (i % 2 == 0 ? ink : -ink)) * scale);
    return w;
}

// A darkness profile (1 = bar) of elements laid out from `offset` samples, `scale` samples per
// module: element i covers `modules[i]` modules and is dark when `dark[i]`. Each sample holds
// the dark share of its interval [k, k + 1), so edges fall between samples as printed.
struct Element {
    double modules;
    bool dark;
};

inline std::vector<float> render(const std::vector<Element>& elements, double scale, double offset,
                                 std::size_t samples) {
    std::vector<float> profile(samples, 0.0f);
    double at = offset;
    for (const Element& e : elements) {
        const double lo = at;
        const double hi = at + e.modules * scale;
        at = hi;
        if (!e.dark) continue;
        for (std::size_t k = 0; k < samples; ++k) {
            const double a = std::fmax(lo, static_cast<double>(k));
            const double b = std::fmin(hi, static_cast<double>(k + 1));
            if (b > a) profile[k] += static_cast<float>(b - a);
        }
    }
    for (float& v : profile) v = std::fmin(v, 1.0f);
    return profile;
}

// The bar-first module runs of a symbol as elements, framed by spaces of `before` and `after`
// modules.
inline std::vector<Element> framed(const std::vector<int>& runs, double before, double after) {
    std::vector<Element> e{{before, false}};
    for (std::size_t i = 0; i < runs.size(); ++i) e.push_back({static_cast<double>(runs[i]), i % 2 == 0});
    e.push_back({after, false});
    return e;
}

}  // namespace brontive::multi_profile::retail_short::testing

namespace brontive::multi_profile::retail_short::testing {

// Runs of laid-out elements with exact edges, the first starting at 0. Neighbouring elements of
// one colour merge into one run.
template <class R>
std::vector<R> runs_of(const std::vector<Element>& elements, double scale) {
    std::vector<R> runs;
    double modules = 0.0;  // edges are whole module counts times the scale, as a printer places them
    for (const Element& e : elements) {
        const double at = modules * scale;
        modules += e.modules;
        const double next = modules * scale;
        if (!runs.empty() && runs.back().dark == e.dark) {
            runs.back().end = static_cast<decltype(R::end)>(next);
        } else {
            R r;
            r.start = static_cast<decltype(R::start)>(at);
            r.end = static_cast<decltype(R::end)>(next);
            r.dark = e.dark;
            runs.push_back(r);
        }
    }
    return runs;
}

// The same elements in the opposite order: the symbol printed mirrored.
inline std::vector<Element> mirrored(std::vector<Element> elements) {
    std::reverse(elements.begin(), elements.end());
    return elements;
}

}  // namespace brontive::multi_profile::retail_short::testing
