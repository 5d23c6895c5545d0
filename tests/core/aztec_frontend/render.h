// Test images of Aztec symbols drawn from module matrices: a grey frame with the symbol turned,
// scaled and optionally bent, each pixel taking the colour of the module under its centre.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace brontive::aztec_frontend::testing {

struct Drawing {
    double module = 4.0;   // pixels per module
    double degrees = 0.0;  // clockwise on the screen
    double margin = 12.0;  // light pixels around the turned symbol's bounding box
    double bend = 0.0;     // rows bow by bend × (u² − 16) / half modules, u from the centre
    double stretch = 0.0;  // columns drawn at P (1 + stretch ((P / half)² − (4 / half)²))
    std::uint8_t dark = 0;
    std::uint8_t light = 255;
};

struct Frame {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> gray;
    double cx = 0.0, cy = 0.0;  // where the symbol's centre lands

    // 1 where gray <= threshold.
    std::vector<std::uint8_t> binary(std::uint8_t threshold = 127) const {
        std::vector<std::uint8_t> out(gray.size());
        for (std::size_t i = 0; i < gray.size(); ++i) out[i] = gray[i] <= threshold ? 1 : 0;
        return out;
    }
};

inline Frame draw(const std::vector<std::uint8_t>& modules, std::uint64_t n, const Drawing& d) {
    const double a = d.degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double half = static_cast<double>(n) / 2.0;
    const double extent = half * d.module * (std::fabs(c) + std::fabs(s)) +
                          (std::fabs(d.bend) + std::fabs(d.stretch)) * half * d.module;
    Frame f;
    f.width = f.height = static_cast<std::uint64_t>(std::ceil(2.0 * (extent + d.margin)));
    f.cx = f.cy = static_cast<double>(f.width) / 2.0;
    f.gray.assign(f.width * f.height, d.light);
    for (std::uint64_t y = 0; y < f.height; ++y) {
        for (std::uint64_t x = 0; x < f.width; ++x) {
            const double px = static_cast<double>(x) + 0.5 - f.cx;
            const double py = static_cast<double>(y) + 0.5 - f.cy;
            double u = (c * px + s * py) / d.module;
            if (d.stretch != 0.0) {
                const double drawn = u, four = 4.0 / half;
                for (int i = 0; i < 30; ++i)
                    u = drawn / (1.0 + d.stretch * ((u / half) * (u / half) - four * four));
            }
            double v = (-s * px + c * py) / d.module;
            v -= d.bend * (u * u - 16.0) / half;
            const double col = std::floor(u + half), row = std::floor(v + half);
            if (col < 0 || row < 0 || col >= static_cast<double>(n) || row >= static_cast<double>(n))
                continue;
            if (modules[static_cast<std::uint64_t>(row) * n + static_cast<std::uint64_t>(col)])
                f.gray[y * f.width + x] = d.dark;
        }
    }
    return f;
}

}  // namespace brontive::aztec_frontend::testing
