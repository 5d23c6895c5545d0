// Test helpers: the plain EAN-13 symbols of tests/data/linear/symbols.txt (zint module rows,
// made by tools/make_linear_fixtures.py) as digits and module patterns, and small renderers of
// module patterns into darkness profiles.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/ean/ean.h"
#include "support/fixture.h"

namespace brontive::test {

struct Ean13Symbol {
    std::string id;
    ean::Digits digits{};
    ean::ModuleSamples modules{};  // 1.0 = bar, as zint drew it
};

inline std::vector<Ean13Symbol> ean13_symbols() {
    std::vector<Ean13Symbol> out;
    for (const auto& row : read_table("linear/symbols.txt", 6)) {
        if (row[1] != "EAN13" || row[3] != "-" || row[2].size() != 13 || row[5].size() != 95) continue;
        Ean13Symbol s;
        s.id = row[0];
        for (std::size_t i = 0; i < 13; ++i) s.digits[i] = static_cast<std::uint8_t>(row[2][i] - '0');
        for (std::size_t i = 0; i < 95; ++i) s.modules[i] = row[5][i] == '1' ? 1.0f : 0.0f;
        out.push_back(s);
    }
    EXPECT_GE(out.size(), 10u);
    return out;
}

inline ean::Digits digits_of(const char* text) {
    ean::Digits d{};
    for (std::size_t i = 0; i < 13; ++i) d[i] = static_cast<std::uint8_t>(text[i] - '0');
    return d;
}

// Darkness profile of n samples of a module pattern placed from `start` to `end` (edge
// coordinates: sample i covers [i, i + 1)), each sample the exact area average of its cell,
// then blurred with a Gaussian of `sigma` samples (0 = sharp) and scaled to
// [floor, floor + contrast]. Outside the symbol everything is space.
inline std::vector<float> render_profile(const ean::ModuleSamples& modules, std::size_t n, double start, double end,
                                         double sigma = 0.0, double floor = 0.0, double contrast = 1.0) {
    const double w = (end - start) / 95.0;
    auto darkness_between = [&](double a, double b) {
        // Bar coverage of [a, b).
        double dark = 0;
        for (std::size_t m = 0; m < 95; ++m) {
            if (modules[m] < 0.5f) continue;
            double lo = std::max(a, start + w * static_cast<double>(m));
            double hi = std::min(b, start + w * static_cast<double>(m + 1));
            if (hi > lo) dark += hi - lo;
        }
        return dark / (b - a);
    };
    std::vector<double> sharp(n);
    for (std::size_t i = 0; i < n; ++i) sharp[i] = darkness_between(static_cast<double>(i), static_cast<double>(i) + 1);
    std::vector<double> blurred = sharp;
    if (sigma > 0) {
        int r = static_cast<int>(std::ceil(4 * sigma));
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0, wsum = 0;
            for (int k = -r; k <= r; ++k) {
                double g = std::exp(-0.5 * k * k / (sigma * sigma));
                long j = static_cast<long>(i) + k;
                double v = (j >= 0 && j < static_cast<long>(n)) ? sharp[static_cast<std::size_t>(j)] : 0.0;
                sum += g * v;
                wsum += g;
            }
            blurred[i] = sum / wsum;
        }
    }
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(std::clamp(floor + contrast * blurred[i], 0.0, 1.0));
    return out;
}

}  // namespace brontive::test
