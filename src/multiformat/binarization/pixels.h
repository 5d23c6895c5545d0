// Two ways of telling dark pixels from light ones, read through the same member `dark(x, y)`
// by the tests that walk images pixel by pixel: a binary image (byte 1 = dark) and a grey frame
// against one threshold (grey ≤ t = dark), which needs no binary image built.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "support/numeric.h"

namespace brontive::multiformat {

// A binary image, 1 = dark.
struct BinaryPixels {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width = 0;
    bool dark(std::uint64_t x, std::uint64_t y) const noexcept { return pixels[y * width + x] != 0; }
};

// A grey frame thresholded on the fly.
struct GreyPixels {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width = 0;
    std::uint8_t threshold = 0;
    bool dark(std::uint64_t x, std::uint64_t y) const noexcept {
        return pixels[y * width + x] <= threshold;
    }
};

// The structure-tensor texture test on the dark/light answers within `radius` of (cx, cy):
// false when nine tenths or more of the gradient energy runs in one direction, true when the
// window is too small or too plain to tell.
template <class Pixels>
bool two_directions(const Pixels& image, std::uint64_t width, std::uint64_t height, float cx,
                    float cy, float radius) {
    if (width < 3 || height < 3) return true;
    const auto w = static_cast<std::int64_t>(std::min<std::uint64_t>(width, INT64_MAX / 4));
    const auto h = static_cast<std::int64_t>(std::min<std::uint64_t>(height, INT64_MAX / 4));
    const std::int64_t x0 = std::max<std::int64_t>(1, saturate_cast<std::int64_t>(std::floor(cx - radius)));
    const std::int64_t x1 = std::clamp<std::int64_t>(saturate_cast<std::int64_t>(std::ceil(cx + radius)), 1, w - 1);
    const std::int64_t y0 = std::max<std::int64_t>(1, saturate_cast<std::int64_t>(std::floor(cy - radius)));
    const std::int64_t y1 = std::clamp<std::int64_t>(saturate_cast<std::int64_t>(std::ceil(cy + radius)), 1, h - 1);
    const std::int64_t whole_radius = std::max<std::int64_t>(0, saturate_cast<std::int64_t>(radius));
    const std::int64_t step = std::max<std::int64_t>(1, whole_radius / 12);
    if (x1 <= x0 || y1 <= y0) return true;
    auto d = [&](std::int64_t x, std::int64_t y) -> std::int64_t {
        return image.dark(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)) ? 1 : 0;
    };
    std::int64_t sxx = 0, syy = 0, sxy = 0;
    for (std::int64_t y = y0; y < y1; y += step) {
        for (std::int64_t x = x0; x < x1; x += step) {
            const std::int64_t gx = d(x + 1, y) - d(x - 1, y);
            const std::int64_t gy = d(x, y + 1) - d(x, y - 1);
            sxx += gx * gx;
            syy += gy * gy;
            sxy += gx * gy;
        }
    }
    const std::int64_t energy = sxx + syy;
    if (energy < 12) return true;
    const float anisotropy = std::hypot(static_cast<float>(sxx - syy), static_cast<float>(2 * sxy));
    return anisotropy < 0.9f * static_cast<float>(energy);
}

}  // namespace brontive::multiformat
