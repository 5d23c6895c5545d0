// Rendered linear symbols for the fast linear path's tests: zint-made module rows of
// tests/data/linear/symbols.txt drawn at any angle, and the outlines of strips across them.
#pragma once

#include <cmath>
#include <string>

#include "core/sampling/fast_profile.h"
#include "core/sampling/quad.h"
#include "core/stripes/stripe_images.h"
#include "engine/reads/read.h"
#include "multiformat/linear/symbols.h"

namespace brontive::fast_linear::testing {

using stripes::testing::TestImage;

// A symbol of `module` pixels per module and `height` pixels, its reading axis turned by `angle`
// about (cx, cy), with the quiet zones of the light background around it.
struct Drawn {
    double cx = 0, cy = 0, length = 0, height = 0, angle = 0;

    Point at(double along, double across) const {
        const double c = std::cos(angle), s = std::sin(angle);
        return Point{cx + along * c - across * s, cy + along * s + across * c};
    }
    // The outline of the symbol's strip between the across coordinates e0 < e1 (0 is the axis),
    // c0-c1 along the reading direction.
    Quad strip(double e0, double e1, double extra = 0.0) const {
        const double h = length / 2 + extra;
        return Quad{{at(-h, e0), at(h, e0), at(h, e1), at(-h, e1)}};
    }
    Quad outline(double extra = 0.0) const { return strip(-height / 2, height / 2, extra); }
};

inline Drawn draw_symbol(TestImage& image, const std::string& id, double cx, double cy, double module,
                         double height, double angle = 0.0) {
    const std::string& modules = multiformat::linear::testing::symbol(id).modules;
    stripes::testing::draw_ean13(image, modules, cx, cy, module, height, angle);
    return Drawn{cx, cy, module * static_cast<double>(modules.size()), height, angle};
}

// Blurs every row with a Gaussian of `sigma` pixels (taps to 5 pixels each side).
inline TestImage blur_rows(const TestImage& image, double sigma) {
    TestImage out = image;
    for (std::uint64_t y = 0; y < image.height; ++y) {
        for (std::uint64_t x = 0; x < image.width; ++x) {
            double sum = 0, weight = 0;
            for (int dx = -5; dx <= 5; ++dx) {
                const auto xx = static_cast<std::int64_t>(x) + dx;
                if (xx < 0 || xx >= static_cast<std::int64_t>(image.width)) continue;
                const double w = std::exp(-0.5 * dx * dx / (sigma * sigma));
                sum += w * image.at(static_cast<std::uint64_t>(xx), y);
                weight += w;
            }
            out.set(x, y, static_cast<std::uint8_t>(std::lround(sum / weight)));
        }
    }
    return out;
}

// The rows seen twice: 2/3 of the symbol plus 1/3 of it shifted by `shift` pixels.
inline TestImage echoed(const TestImage& image, int shift) {
    TestImage out = image;
    const auto by = static_cast<std::uint64_t>(shift);
    for (std::uint64_t y = 0; y < image.height; ++y)
        for (std::uint64_t x = 0; x < image.width; ++x) {
            const std::uint64_t from = x >= by ? x - by : 0;
            out.set(x, y, static_cast<std::uint8_t>((2 * image.at(x, y) + image.at(from, y) + 1) / 3));
        }
    return out;
}

inline read::Read strip_read(const Drawn& d, const std::string& id, double e0, double e1) {
    const auto& s = multiformat::linear::testing::symbol(id);
    read::Read r;
    r.text = s.text;
    r.format = s.format;
    r.polygon = d.strip(e0, e1).coordinates();
    r.support = 2;
    return r;
}

// A tall Code 128 at 2 pixels a module in the middle of a plain image.
struct TallCode128 {
    TestImage image{440, 340, 235};
    Drawn d;
    explicit TallCode128(double angle = 0.0, double height = 160.0) {
        d = draw_symbol(image, "c128_hello", 220, 170, 2.0, height, angle);
    }
};

}  // namespace brontive::fast_linear::testing
