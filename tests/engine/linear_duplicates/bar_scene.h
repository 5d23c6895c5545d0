// Rendered test scenes for duplicate reconciliation: upright bar patterns drawn with exact
// pixel coverage on light paper, and the read outlines of bands across them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/reads/read.h"

namespace brontive::linear_duplicates::testing {

inline constexpr double kInk = 30;
inline constexpr double kPaper = 230;

// Bars and spaces of 1 to 4 modules, bar first: 25 bars over 90 modules.
inline const std::vector<int>& modules() {
    static const std::vector<int> m{2, 1, 1, 3, 1, 1, 4, 2, 1, 2, 3, 1, 1, 1, 2, 4, 1, 3, 2, 1, 1, 2, 3, 3, 1,
                                    1, 2, 2, 4, 1, 1, 3, 2, 1, 1, 1, 3, 2, 2, 1, 4, 1, 1, 2, 1, 3, 1, 1, 2};
    return m;
}

struct Symbol {
    double left;    // x where the first bar starts
    double top;     // y where the bars start
    double bottom;  // y where they end
    double module = 3;

    double right() const {
        double w = 0;
        for (int m : modules()) w += m * module;
        return left + w;
    }
};

struct Scene {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    sampling::ImageView view() const { return {pixels.data(), pixels.size(), width, height, 1, width}; }
};

// The [start, end) x ranges of the symbol's bars.
inline std::vector<std::pair<double, double>> bar_runs(const Symbol& sym) {
    std::vector<std::pair<double, double>> bars;
    double at = sym.left;
    for (std::size_t i = 0; i < modules().size(); ++i) {
        const double w = modules()[i] * sym.module;
        if (i % 2 == 0) bars.emplace_back(at, at + w);
        at += w;
    }
    return bars;
}

inline Quad q4(Point a, Point b, Point c, Point d) { return Quad{{a, b, c, d}}; }

inline double overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// Pixel (c, r) covers c +- 0.5, r +- 0.5; its gray follows the share of it that ink covers.
inline Scene render(std::uint64_t width, std::uint64_t height, const std::vector<Symbol>& symbols) {
    Scene s{width, height, std::vector<std::uint8_t>(width * height, static_cast<std::uint8_t>(kPaper))};
    for (const Symbol& sym : symbols) {
        const auto bars = bar_runs(sym);
        for (std::uint64_t r = 0; r < height; ++r) {
            const double cy = overlap(r - 0.5, r + 0.5, sym.top, sym.bottom);
            if (cy == 0) continue;
            for (std::uint64_t c = 0; c < width; ++c) {
                double cx = 0;
                for (const auto& [b0, b1] : bars) cx += overlap(c - 0.5, c + 0.5, b0, b1);
                if (cx == 0) continue;
                std::uint8_t& px = s.pixels[r * width + c];
                px = static_cast<std::uint8_t>(std::lround(px + (kInk - kPaper) * cx * cy));
            }
        }
    }
    return s;
}

// Turns the plane about (cx, cy) by `degrees` (clockwise on the screen).
struct Turn {
    double cx, cy, degrees;
    Point apply(Point p) const {
        const double a = degrees * std::acos(-1.0) / 180;
        const double dx = p.x - cx, dy = p.y - cy;
        return Point{cx + dx * std::cos(a) - dy * std::sin(a), cy + dx * std::sin(a) + dy * std::cos(a)};
    }
    Point undo(Point p) const { return Turn{cx, cy, -degrees}.apply(p); }
    Quad apply(const Quad& q) const { return Quad{{apply(q[0]), apply(q[1]), apply(q[2]), apply(q[3])}}; }
};

// One symbol turned about a point, each pixel from 4 x 4 point samples.
inline Scene render_turned(std::uint64_t width, std::uint64_t height, const Symbol& sym, const Turn& turn) {
    const auto bars = bar_runs(sym);
    Scene s{width, height, std::vector<std::uint8_t>(width * height)};
    for (std::uint64_t r = 0; r < height; ++r) {
        for (std::uint64_t c = 0; c < width; ++c) {
            int ink = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const Point p = turn.undo(Point{c - 0.5 + (sx + 0.5) / 4, r - 0.5 + (sy + 0.5) / 4});
                    if (p.y < sym.top || p.y >= sym.bottom) continue;
                    for (const auto& [b0, b1] : bars) ink += p.x >= b0 && p.x < b1;
                }
            }
            s.pixels[r * width + c] = static_cast<std::uint8_t>(std::lround(kPaper + (kInk - kPaper) * ink / 16.0));
        }
    }
    return s;
}

// The outline of a read across the symbol between heights y0 and y1 (y0 above y1).
inline Quad band(const Symbol& s, double y0, double y1) {
    return Quad{{Point{s.left, y0}, Point{s.right(), y0}, Point{s.right(), y1}, Point{s.left, y1}}};
}

inline read::Read engine_read(std::string text, std::string format, std::uint64_t support, const Quad& q) {
    read::Read r;
    r.text = std::move(text);
    r.format = std::move(format);
    r.support = support;
    r.polygon = q.coordinates();
    return r;
}

}  // namespace brontive::linear_duplicates::testing
