// Checking where a found polygon lies by its axis-aligned bounds.
#pragma once

#include <algorithm>

#include <gtest/gtest.h>

#include "multiformat/detections/detection.h"

namespace brontive::test {

// The polygon's smallest and largest x and y are each within `tolerance` of the given bounds.
inline void expect_bounds(const multiformat::Quad& p, float x0, float y0, float x1, float y1, float tolerance) {
    const float xs[] = {p[0], p[2], p[4], p[6]}, ys[] = {p[1], p[3], p[5], p[7]};
    EXPECT_NEAR(*std::min_element(xs, xs + 4), x0, tolerance);
    EXPECT_NEAR(*std::max_element(xs, xs + 4), x1, tolerance);
    EXPECT_NEAR(*std::min_element(ys, ys + 4), y0, tolerance);
    EXPECT_NEAR(*std::max_element(ys, ys + 4), y1, tolerance);
}

}  // namespace brontive::test
