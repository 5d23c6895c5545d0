// The detail search's pixel reader: gray straight from the bytes, and a clamped bilinear sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/sampling/image_view.h"

namespace brontive::detail {

// The byte of a gray image, otherwise (77 R + 150 G + 29 B) / 256 of the first three bytes,
// divided exactly. (Not the image view's own 0.299 / 0.587 / 0.114 weighting.) The pixel must lie
// inside the image.
inline double gray(const sampling::ImageView& image, std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* p = image.data + y * image.stride + x * image.channels;
    if (image.channels == 1) return static_cast<double>(p[0]);
    return static_cast<double>(77u * p[0] + 150u * p[1] + 29u * p[2]) / 256.0;
}

// Bilinear gray at a real point, clamped into the image; a NaN coordinate samples at 0.
double sample(const sampling::ImageView& image, double x, double y);

}  // namespace brontive::detail
