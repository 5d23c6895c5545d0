// Small images and rectangles for the detail search tests.
#pragma once

#include <cstdint>

#include "core/sampling/quad.h"
#include "core/stripes/stripe_images.h"

namespace brontive::detail::testing {

using stripes::testing::TestImage;

inline Quad rect(double x0, double y0, double x1, double y1) {
    return Quad{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}};
}

// Vertical bars of `period` pixels (dark first half) over the whole image, levels lo and hi.
inline TestImage bars(std::uint64_t w, std::uint64_t h, std::uint64_t period, std::uint8_t lo, std::uint8_t hi) {
    TestImage image(w, h, hi);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            if (x % period < period / 2) image.set(x, y, lo);
    return image;
}

}  // namespace brontive::detail::testing
