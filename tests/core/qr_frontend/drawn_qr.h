// Gray renderings of QR Code module matrices for the QR front-end tests: turned, in
// perspective, bent along the rows, blurred, in low contrast, with finder patterns painted out.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "multiformat/qr_detect/qr_detect_support.h"

namespace brontive::qr_frontend::testing {

using Modules = std::vector<std::vector<std::uint8_t>>;

inline Modules load_modules(const std::string& name) {
    return multiformat::qr_detect::testing::load_modules("../qr_frontend/" + name);
}

enum Corner : unsigned { kTopLeft = 1, kTopRight = 2, kBottomLeft = 4 };

struct Drawing {
    double module = 5;        // pixels per module
    double angle = 0;         // radians, clockwise on screen
    double perspective = 0;   // the far (right) side shrinks by this share
    double bend = 0;          // rows bowed by bend × sin(π x / n) modules
    unsigned blanked = 0;     // corners whose finder and separator are painted light
    int blur = 0;             // box blur radius in pixels
    std::uint8_t dark = 20;
    std::uint8_t light = 235;
    std::uint8_t paper = 235;  // beyond the 4-module quiet zone
    double margin = 8;         // modules of paper around the symbol's centre square
};

struct Gray {
    std::vector<std::uint8_t> pixels;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

inline Gray draw(const Modules& m, const Drawing& d) {
    const auto n = static_cast<double>(m.size());
    const double half = (n / 2 + d.margin) * d.module;
    const auto side = static_cast<std::uint64_t>(2 * half);
    Gray g{std::vector<std::uint8_t>(side * side), side, side};
    const double c = std::cos(d.angle), s = std::sin(d.angle);
    auto blanked = [&](int col, int row) {
        const int last = static_cast<int>(m.size()) - 8;
        return ((d.blanked & kTopLeft) && col < 8 && row < 8) ||
               ((d.blanked & kTopRight) && col >= last && row < 8) ||
               ((d.blanked & kBottomLeft) && col < 8 && row >= last);
    };
    for (std::uint64_t y = 0; y < side; ++y) {
        for (std::uint64_t x = 0; x < side; ++x) {
            double px = (x + 0.5 - half) / d.module, py = (y + 0.5 - half) / d.module;
            double u = c * px + s * py, v = -s * px + c * py;
            // Perspective: the symbol shrinks towards its right side.
            const double k = 1 - d.perspective * (u / n + 0.5);
            u = u / std::max(k, 0.1) * (1 - d.perspective / 2);
            v /= std::max(k, 0.1);
            u += n / 2;
            v += n / 2 - d.bend * std::sin(3.14159265358979 * u / n);
            std::uint8_t value = d.paper;
            if (u >= -4 && v >= -4 && u < n + 4 && v < n + 4) value = d.light;
            const int col = static_cast<int>(std::floor(u)), row = static_cast<int>(std::floor(v));
            if (col >= 0 && row >= 0 && col < static_cast<int>(m.size()) && row < static_cast<int>(m.size()) &&
                m[row][col] && !blanked(col, row)) {
                value = d.dark;
            }
            g.pixels[y * side + x] = value;
        }
    }
    if (d.blur > 0) {
        std::vector<std::uint8_t> out(g.pixels.size());
        const auto r = static_cast<std::int64_t>(d.blur), w = static_cast<std::int64_t>(side);
        for (std::int64_t y = 0; y < w; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                std::uint32_t sum = 0, count = 0;
                for (std::int64_t j = std::max<std::int64_t>(0, y - r); j <= std::min(w - 1, y + r); ++j)
                    for (std::int64_t i = std::max<std::int64_t>(0, x - r); i <= std::min(w - 1, x + r); ++i) {
                        sum += g.pixels[j * w + i];
                        ++count;
                    }
                out[y * w + x] = static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
        g.pixels = std::move(out);
    }
    return g;
}

}  // namespace brontive::qr_frontend::testing
