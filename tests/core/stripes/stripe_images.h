// Synthetic images for the stripe detector tests: uniform and noise fills, patches of parallel
// bars at any orientation, real EAN-13 module patterns, and the per-core traits as test types.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/modes.h"
#include "core/sampling/image_view.h"
#include "core/stripes/records.h"
#include "support/fixture.h"

namespace brontive::stripes::testing {

template <Mode M>
struct ModeTag {
    static constexpr Mode mode = M;
};
using AllModes = ::testing::Types<ModeTag<kLow>, ModeTag<kMedium>, ModeTag<kHigh>, ModeTag<kVeryHigh>>;

struct TestImage {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 1;
    std::vector<std::uint8_t> pixels;

    TestImage(std::uint64_t w, std::uint64_t h, std::uint8_t value = 128, std::uint64_t c = 1)
        : width(w), height(h), channels(c), pixels(w * h * c, value) {}

    sampling::ImageView view() const {
        return sampling::ImageView{pixels.data(), pixels.size(), width, height, channels, width * channels};
    }
    // Sets every channel of a pixel (a gray pixel in colour images).
    void set(std::uint64_t x, std::uint64_t y, std::uint8_t value) {
        for (std::uint64_t c = 0; c < channels; ++c) pixels[(y * width + x) * channels + c] = value;
    }
    std::uint8_t at(std::uint64_t x, std::uint64_t y) const { return pixels[(y * width + x) * channels]; }

    // The same picture with every pixel's gray byte repeated into `c` channels.
    TestImage with_channels(std::uint64_t c) const {
        TestImage out(width, height, 0, c);
        for (std::uint64_t y = 0; y < height; ++y)
            for (std::uint64_t x = 0; x < width; ++x) out.set(x, y, at(x, y));
        return out;
    }
};

// Random bytes over the full range.
inline TestImage noise(std::uint64_t w, std::uint64_t h, std::uint32_t seed, int lo = 0, int hi = 255) {
    TestImage image(w, h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(lo, hi);
    for (std::uint8_t& p : image.pixels) p = static_cast<std::uint8_t>(value(rng));
    return image;
}

// Parallel bars inside the box [x0, x1) x [y0, y1): dark where the coordinate along `angle`
// (radians, the direction across the bars) lies in the first half of each period. Each pixel is
// the mean of a 4 x 4 supersampling, so turned bars have soft edges.
inline void draw_bars(TestImage& image, double x0, double y0, double x1, double y1, double period,
                      double angle = 0.0, std::uint8_t dark = 30, std::uint8_t light = 220) {
    const double c = std::cos(angle), s = std::sin(angle);
    const auto xa = static_cast<std::uint64_t>(std::max(0.0, std::floor(x0)));
    const auto ya = static_cast<std::uint64_t>(std::max(0.0, std::floor(y0)));
    const auto xb = std::min<std::uint64_t>(image.width, static_cast<std::uint64_t>(std::ceil(x1)));
    const auto yb = std::min<std::uint64_t>(image.height, static_cast<std::uint64_t>(std::ceil(y1)));
    for (std::uint64_t y = ya; y < yb; ++y) {
        for (std::uint64_t x = xa; x < xb; ++x) {
            int darkness = 0, inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double px = static_cast<double>(x) + (sx + 0.5) / 4.0;
                    const double py = static_cast<double>(y) + (sy + 0.5) / 4.0;
                    if (px < x0 || px >= x1 || py < y0 || py >= y1) continue;
                    ++inside;
                    const double phase = std::fmod(px * c + py * s, period);
                    const double wrapped = phase < 0 ? phase + period : phase;
                    if (wrapped < period / 2) ++darkness;
                }
            }
            if (inside == 0) continue;
            const double base = static_cast<double>(image.at(x, y));
            const double painted =
                (darkness * static_cast<double>(dark) + (inside - darkness) * static_cast<double>(light)) / inside;
            image.set(x, y, static_cast<std::uint8_t>(std::lround((base * (16 - inside) + painted * inside) / 16.0)));
        }
    }
}

// The 95-module pattern of a zint-made EAN-13 symbol from tests/data/linear/symbols.txt.
inline std::string ean13_modules(const std::string& id) {
    for (const auto& row : test::read_table("linear/symbols.txt", 6))
        if (row[0] == id && row[1] == "EAN13" && row[5].size() == 95) return row[5];
    ADD_FAILURE() << "no EAN-13 fixture " << id;
    return std::string(95, '0');
}

// An EAN-13 pattern of `module` pixels per module and `bar_height` pixels, its reading axis turned
// by `angle` radians about its centre (cx, cy), on a light background; supersampled 4 x 4.
inline void draw_ean13(TestImage& image, const std::string& modules, double cx, double cy, double module,
                       double bar_height, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double length = module * static_cast<double>(modules.size());
    for (std::uint64_t y = 0; y < image.height; ++y) {
        for (std::uint64_t x = 0; x < image.width; ++x) {
            int darkness = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double dx = static_cast<double>(x) + (sx + 0.5) / 4.0 - cx;
                    const double dy = static_cast<double>(y) + (sy + 0.5) / 4.0 - cy;
                    const double a = dx * c + dy * s + length / 2;
                    const double e = dy * c - dx * s;
                    if (a < 0 || a >= length || std::fabs(e) >= bar_height / 2) continue;
                    if (modules[static_cast<std::size_t>(a / module)] == '1') ++darkness;
                }
            }
            if (darkness > 0) image.set(x, y, static_cast<std::uint8_t>(220 - (190 * darkness) / 16));
        }
    }
}

}  // namespace brontive::stripes::testing
