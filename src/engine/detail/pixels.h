// The detail search's pixel reader: gray straight from the bytes, and a clamped bilinear sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/sampling/image_view.h"
#include "support/numeric.h"
#include "support/rounding.h"

namespace brontive::detail {

// The byte of a gray image, otherwise (77 R + 150 G + 29 B) / 256 of the first three bytes,
// divided exactly. (Not the image view's own 0.299 / 0.587 / 0.114 weighting.) The weights sum to
// 256, so equal colours read as their byte. The pixel must lie inside the image.
inline double gray(const sampling::ImageView& image, std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* p = image.data + y * image.stride + x * image.channels;
    if (image.channels == 1 || image.equal_colours) return static_cast<double>(p[0]);
    return static_cast<double>(77u * p[0] + 150u * p[1] + 29u * p[2]) / 256.0;
}

// Bilinear gray at a real point, clamped into the image; a NaN coordinate samples at 0. Defined
// here so that the probe and coverage loops inline it.
inline double sample(const sampling::ImageView& image, double x, double y) {
    const double right = static_cast<double>(image.width - 1);
    const double bottom = static_cast<double>(image.height - 1);
    // The clamped coordinate becomes an index: a NaN must not reach the conversion.
    x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, right);
    y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, bottom);
    const double fx0 = round_down(x);
    const double fy0 = round_down(y);
    const auto x0 = saturate_cast<std::uint64_t>(fx0);
    const auto y0 = saturate_cast<std::uint64_t>(fy0);
    const std::uint64_t x1 = std::min(x0 + 1, image.width - 1);
    const std::uint64_t y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - fx0;
    const double fy = y - fy0;
    return (1 - fy) * ((1 - fx) * gray(image, x0, y0) + fx * gray(image, x1, y0)) +
           fy * ((1 - fx) * gray(image, x0, y1) + fx * gray(image, x1, y1));
}

}  // namespace brontive::detail
