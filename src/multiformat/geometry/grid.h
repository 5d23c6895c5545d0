// From module space to the image and back: the projective map of four point pairs, and the
// reading of a square module grid out of a binary image through such a map.
//
// Module space: u runs along a symbol row (column index), v down the symbol (row index); module
// (r, c) covers c … c + 1 by r … r + 1, so its centre is (c + 0.5, r + 0.5). The image plane
// uses pixel-corner coordinates: a point (X, Y) falls in pixel (⌊X⌋, ⌊Y⌋). A sampled module
// matrix is dim × dim bytes, row-major, each the binary-image byte (1 = dark) under its module.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// h0 … h7 with the ninth coefficient 1: X = (h0 u + h1 v + h2) / D, Y = (h3 u + h4 v + h5) / D,
// D = h6 u + h7 v + 1. All arithmetic in 32-bit floats.
using Homography = std::array<float, 8>;

// The image point of module-space point (u, v). May be non-finite when D is 0.
inline Point map_point(const Homography& h, float u, float v) noexcept {
    const float d = h[6] * u + h[7] * v + 1.0f;
    return {(h[0] * u + h[1] * v + h[2]) / d, (h[3] * u + h[4] * v + h[5]) / d};
}

// Image sides up to this are exact floats: there a coordinate below a side's float lies below the
// side, and coordinates truncate to pixels without a range test.
inline constexpr std::uint64_t kExactSide = std::uint64_t{1} << 24;

// Row-major index of the pixel under (X, Y), which falls in pixel (floor X, floor Y); nothing
// when the point is not finite or lies outside a width × height image.
// Defined here because the detectors call it once per sampled point.
inline std::optional<std::uint64_t> pixel_index(Point p, std::uint64_t width, std::uint64_t height) noexcept {
    // Sides up to 2^24 are exact floats, and for X >= 0 (-0 included) floor X < width exactly when
    // X < width: four comparisons then decide, NaN and infinities failing them.
    if (width <= kExactSide && height <= kExactSide) {
        if (!(p.x >= 0.0f && p.y >= 0.0f && p.x < static_cast<float>(width) && p.y < static_cast<float>(height)))
            return std::nullopt;
        // Below 2^24 the signed conversion truncates alike, without the unsigned one's test for 2^63.
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(p.y)) * width +
               static_cast<std::uint64_t>(static_cast<std::int64_t>(p.x));
    }
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    const auto px = saturate_cast<std::int64_t>(std::floor(p.x));
    const auto py = saturate_cast<std::int64_t>(std::floor(p.y));
    if (px < 0 || py < 0 || static_cast<std::uint64_t>(px) >= width || static_cast<std::uint64_t>(py) >= height)
        return std::nullopt;
    return static_cast<std::uint64_t>(py) * width + static_cast<std::uint64_t>(px);
}

// The homography that maps source[i] onto destination[i], or nothing when the point sets are
// singular or nearly so (a pivot below 1e-7 in the elimination).
std::optional<Homography> homography(const std::array<Point, 4>& source,
                                     const std::array<Point, 4>& destination) noexcept;

// Reads the dim × dim module grid at the points (k + 0.5 + offset, j + 0.5 + offset) of module
// space, row j by column k. Nothing when any point falls outside the width × height image, is
// not finite, or the image holds fewer than width × height bytes. dim 0 gives an empty grid.
std::optional<std::vector<std::uint8_t>> sample(std::span<const std::uint8_t> image,
                                                std::uint64_t width, std::uint64_t height,
                                                std::uint64_t dim, const Homography& h,
                                                float offset);

}  // namespace brontive::multiformat::qr_detect
