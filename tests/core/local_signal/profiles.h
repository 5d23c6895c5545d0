// Darkness profiles of retail symbols for the local decoding tests: the module patterns of the
// zint symbols in tests/data/linear/symbols.txt, printed at a fractional module width, averaged
// over each sample, blurred and laid on a background whose contrast may drift along the line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/multi_profile/reads.h"
#include "support/fixture.h"

namespace brontive::local_test {

// The module string ('1' bar) of a fixture symbol, e.g. "ean13_example".
inline std::string modules_of(std::string_view id) {
    for (const auto& row : test::read_table("linear/symbols.txt", 6))
        if (row[0] == id) return row[5];
    ADD_FAILURE() << "no fixture symbol " << id;
    return {};
}

// The digits of a fixture text as the reads carry them.
inline multi_profile::Digits digits_of(std::string_view text) {
    multi_profile::Digits d{};
    for (std::size_t i = 0; i < d.size() && i < text.size(); ++i) d[i] = static_cast<std::uint8_t>(text[i] - '0');
    return d;
}

struct Print {
    double module = 3.0;   // samples per module
    double quiet = 12.0;   // modules of space on each side
    double offset = 0.35;  // samples before the left quiet zone starts
    double ink = 0.0;      // modules added to every bar (taken from the spaces)
    double blur = 0.0;     // Gaussian sigma in samples; 0 for none
    // Darkness of the spaces and of the bars at the first and at the last sample.
    double light_first = 0.0, light_last = 0.0;
    double dark_first = 1.0, dark_last = 1.0;
};

inline std::vector<float> render(std::string_view modules, const Print& p) {
    const double length = 2 * p.offset + (2 * p.quiet + static_cast<double>(modules.size())) * p.module;
    const auto n = static_cast<std::size_t>(std::ceil(length));
    std::vector<double> cover(n, 0.0);
    for (std::size_t m = 0; m < modules.size();) {
        std::size_t e = m;
        while (e < modules.size() && modules[e] == modules[m]) ++e;
        if (modules[m] == '1') {
            const double x0 = p.offset + (p.quiet + static_cast<double>(m) - p.ink / 2) * p.module;
            const double x1 = p.offset + (p.quiet + static_cast<double>(e) + p.ink / 2) * p.module;
            for (auto i = static_cast<std::size_t>(std::max(0.0, std::floor(x0))); i < n && i < x1; ++i)
                cover[i] += std::max(0.0, std::min<double>(x1, i + 1.0) - std::max<double>(x0, i));
        }
        m = e;
    }
    if (p.blur > 0) {
        const int radius = static_cast<int>(std::ceil(3 * p.blur));
        std::vector<double> blurred(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0, weight = 0;
            for (int k = -radius; k <= radius; ++k) {
                const auto j = static_cast<std::ptrdiff_t>(i) + k;
                const double c = (j < 0 || j >= static_cast<std::ptrdiff_t>(n)) ? 0.0 : cover[static_cast<std::size_t>(j)];
                const double w = std::exp(-0.5 * k * k / (p.blur * p.blur));
                sum += w * c;
                weight += w;
            }
            blurred[i] = sum / weight;
        }
        cover = blurred;
    }
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        const double light = p.light_first + (p.light_last - p.light_first) * t;
        const double dark = p.dark_first + (p.dark_last - p.dark_first) * t;
        out[i] = static_cast<float>(std::clamp(light + (dark - light) * cover[i], 0.0, 1.0));
    }
    return out;
}

inline bool has_read(const multi_profile::Reads& reads, const multi_profile::Digits& digits) {
    return std::any_of(reads.reads.begin(), reads.reads.end(),
                       [&](const multi_profile::ProfileRead& r) { return r.digits == digits; });
}

}  // namespace brontive::local_test
