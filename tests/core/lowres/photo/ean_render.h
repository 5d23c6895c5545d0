// Small photographed-looking retail symbols for the whole-symbol fits: a module pattern (95
// modules for an EAN-13, any length for the others) laid
// out at a fractional number of pixels per module, optionally turned, slanted, bent and
// blurred, on a light background, with the exact quadrilateral of its modules.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "support/fixture.h"

namespace brontive::lowres::photo::testing {

// The EAN-13 symbols of tests/data/linear/symbols.txt (made with zint): id, digits, modules.
struct Ean13 {
    std::string id;
    std::array<std::uint8_t, 13> digits{};
    std::string modules;  // 95 of '0' / '1'
};

inline std::vector<Ean13> zint_ean13() {
    std::vector<Ean13> out;
    for (const auto& f : test::read_table("linear/symbols.txt", 6)) {
        if (f[1] != "EAN13" || f[3] != "-" || f[2].size() != 13 || f[5].size() != 95) continue;
        Ean13 s{f[0], {}, f[5]};
        for (std::size_t i = 0; i < 13; ++i) s.digits[i] = static_cast<std::uint8_t>(f[2][i] - '0');
        out.push_back(s);
    }
    EXPECT_GE(out.size(), 10u);
    return out;
}

inline Ean13 zint_symbol(std::string_view id) {
    for (const Ean13& s : zint_ean13())
        if (s.id == id) return s;
    ADD_FAILURE() << "no EAN-13 fixture " << id;
    return {};
}

inline std::string modules_of(const std::array<float, 95>& pattern) {
    std::string out;
    for (float v : pattern) out.push_back(v > 0.5f ? '1' : '0');
    return out;
}

struct Layout {
    double module = 1.5;        // pixels per module
    double height = 30.0;       // bar height in pixels
    double angle = 0.0;         // degrees, turn of the symbol's length axis
    double slant = 0.0;         // along-shift of the bars per pixel of height (pixels / pixel)
    double bend = 0.0;          // bars move along by bend x q x (1 - q) modules, q = position / modules
    double blur = 0.0;          // Gaussian sigma in pixels
    double quiet = 14.0;        // modules of light background around the symbol
    double noise = 0.0;         // amplitude of uniform gray noise
    std::uint8_t ink = 40;
    std::uint8_t paper = 215;
    std::uint32_t seed = 7;
    int supersample = 6;        // coverage grid per pixel side
    double axis_blur = 0.0;     // Gaussian sigma in pixels along the symbol's axis only, exact
};

struct Rendered {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> pixels;
    Quad symbol;  // p0 -> p1 along the first to the last module at the top of the bars, p0 -> p3 down the bars

    sampling::ImageView view() const { return sampling::ImageView{pixels.data(), pixels.size(), width, height, 1, width}; }
};

inline Rendered render(const std::string& modules, const Layout& layout) {
    const double theta = layout.angle * std::numbers::pi / 180.0;
    const double ax = std::cos(theta), ay = std::sin(theta);  // along the symbol
    const double nx = -ay, ny = ax;                           // down the bars
    const double modules_count = static_cast<double>(modules.size());
    const double length = modules_count * layout.module;
    const double margin = layout.quiet * layout.module + 4.0 * layout.blur + 3.0;

    // Corners relative to module 0's top, then the image placed around them.
    const double top_shift = layout.slant * layout.height;
    const std::array<Point, 4> rel{Point{0, 0}, Point{length * ax, length * ay},
                                   Point{length * ax + layout.height * nx + top_shift * ax,
                                         length * ay + layout.height * ny + top_shift * ay},
                                   Point{layout.height * nx + top_shift * ax, layout.height * ny + top_shift * ay}};
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (const Point& p : rel) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    Rendered out;
    out.width = static_cast<std::uint64_t>(std::ceil(max_x - min_x + 2 * margin));
    out.height = static_cast<std::uint64_t>(std::ceil(max_y - min_y + 2 * margin));
    const double ox = margin - min_x + 0.37, oy = margin - min_y + 0.21;  // off the pixel grid
    for (std::size_t i = 0; i < 4; ++i) out.symbol[i] = Point{rel[i].x + ox, rel[i].y + oy};

    auto dark_at = [&](double x, double y) {
        const double dx = x - ox, dy = y - oy;
        const double across = dx * nx + dy * ny;
        if (across < 0 || across >= layout.height) return 0.0;
        if (layout.axis_blur > 0) {
            // The bars convolved with a Gaussian along the axis, in closed form.
            const double at = dx * ax + dy * ay - layout.slant * across;
            const double reach = 5 * layout.axis_blur;
            const auto first = static_cast<long>(std::max(0.0, std::floor((at - reach) / layout.module)));
            const auto last = static_cast<long>(std::min(modules_count - 1.0, std::floor((at + reach) / layout.module)));
            auto cdf = [&](double edge) { return 0.5 * std::erfc(-(edge - at) / (layout.axis_blur * std::sqrt(2.0))); };
            double v = 0;
            for (long m = first; m <= last; ++m)
                if (modules[static_cast<std::size_t>(m)] == '1') v += cdf((m + 1) * layout.module) - cdf(m * layout.module);
            return v;
        }
        const double along = (dx * ax + dy * ay - layout.slant * across) / layout.module;
        const double q = along / modules_count;
        const double straight = along - layout.bend * q * (1.0 - q);
        if (straight < 0 || straight >= modules_count) return 0.0;
        return modules[static_cast<std::size_t>(straight)] == '1' ? 1.0 : 0.0;
    };

    // Area coverage of every pixel from a grid of points.
    const std::size_t w = out.width, h = out.height;
    std::vector<double> dark(w * h, 0.0);
    const int kSub = std::max(layout.supersample, 1);
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) {
            double hits = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx)
                    hits += dark_at(static_cast<double>(c) + (sx + 0.5) / kSub, static_cast<double>(r) + (sy + 0.5) / kSub);
            dark[r * w + c] = hits / (kSub * kSub);
        }

    if (layout.blur > 0) {
        const int reach = static_cast<int>(std::ceil(3 * layout.blur));
        std::vector<double> kernel;
        double total = 0;
        for (int k = -reach; k <= reach; ++k) {
            kernel.push_back(std::exp(-0.5 * k * k / (layout.blur * layout.blur)));
            total += kernel.back();
        }
        for (double& k : kernel) k /= total;
        auto pass = [&](bool horizontal) {
            std::vector<double> next(dark.size(), 0.0);
            for (std::size_t r = 0; r < h; ++r)
                for (std::size_t c = 0; c < w; ++c) {
                    double v = 0;
                    for (int k = -reach; k <= reach; ++k) {
                        const long cc = std::clamp<long>(static_cast<long>(c) + (horizontal ? k : 0), 0, static_cast<long>(w) - 1);
                        const long rr = std::clamp<long>(static_cast<long>(r) + (horizontal ? 0 : k), 0, static_cast<long>(h) - 1);
                        v += kernel[static_cast<std::size_t>(k + reach)] * dark[static_cast<std::size_t>(rr) * w + static_cast<std::size_t>(cc)];
                    }
                    next[r * w + c] = v;
                }
            dark.swap(next);
        };
        pass(true);
        pass(false);
    }

    std::uint32_t state = layout.seed * 2654435761u + 1u;
    out.pixels.resize(w * h);
    for (std::size_t i = 0; i < w * h; ++i) {
        double g = layout.paper + (layout.ink - layout.paper) * dark[i];
        if (layout.noise > 0) {
            state = state * 1664525u + 1013904223u;
            g += layout.noise * (2.0 * (state >> 8) / double(1u << 24) - 1.0);
        }
        out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(g), 0L, 255L));
    }
    return out;
}

// The quadrilateral turned by one corner: p1, p2, p3, p0.
inline Quad turned(const Quad& q) { return Quad{{q[1], q[2], q[3], q[0]}}; }

// The quadrilateral turned by two corners: p2, p3, p0, p1, so the symbol reads from its end and
// the corners keep their turning order.
inline Quad half_turned(const Quad& q) { return Quad{{q[2], q[3], q[0], q[1]}}; }

// The quadrilateral read from its other end: p1, p0, p3, p2 (same height direction).
inline Quad mirrored(const Quad& q) { return Quad{{q[1], q[0], q[3], q[2]}}; }

// The quadrilateral grown by `along` pixels at both ends of its length and `across` at both
// ends of its height (for a parallelogram).
inline Quad grown(const Quad& q, double along, double across) {
    const double lx = q[1].x - q[0].x, ly = q[1].y - q[0].y, ll = std::hypot(lx, ly);
    const double hx = q[3].x - q[0].x, hy = q[3].y - q[0].y, hl = std::hypot(hx, hy);
    const double ux = lx / ll * along, uy = ly / ll * along, vx = hx / hl * across, vy = hy / hl * across;
    return Quad{{Point{q[0].x - ux - vx, q[0].y - uy - vy}, Point{q[1].x + ux - vx, q[1].y + uy - vy},
                 Point{q[2].x + ux + vx, q[2].y + uy + vy}, Point{q[3].x - ux + vx, q[3].y - uy + vy}}};
}

}  // namespace brontive::lowres::photo::testing
