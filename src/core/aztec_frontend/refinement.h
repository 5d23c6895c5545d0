// How well a centred transform lays an Aztec bull's-eye over the grey frame, and a coordinate
// descent on the four outer corners of the bull's-eye square that lowers that score, paid per
// evaluation from the search's refinement budget.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/geometry/grid.h"

namespace brontive::aztec_frontend {

using Transform = multiformat::qr_detect::Homography;

// Whether a binary variant number stands for an inverted image (light symbols on a dark ground).
constexpr bool inverted_variant(std::uint64_t variant) noexcept {
    return variant == 2 || variant == 3 || variant == 5 || variant == 7;
}

// The grey value at pixel-centre coordinates (x, y), interpolated from the four pixels around
// it; the caller keeps 0 ≤ x < width − 1 and 0 ≤ y < height − 1.
inline float bilinear(std::span<const std::uint8_t> gray, std::uint64_t width, float x,
                      float y) noexcept {
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const auto x0 = static_cast<std::uint64_t>(fx0), y0 = static_cast<std::uint64_t>(fy0);
    const float fx = x - fx0, fy = y - fy0;
    auto g = [&](std::uint64_t cx, std::uint64_t cy) { return static_cast<float>(gray[cy * width + cx]); };
    return (1.0f - fy) * ((1.0f - fx) * g(x0, y0) + fx * g(x0 + 1, y0)) +
           fy * ((1.0f - fx) * g(x0, y0 + 1) + fx * g(x0 + 1, y0 + 1));
}

// Whether pixel-centre coordinates can be read bilinearly from a width × height frame.
inline bool inside_for_bilinear(float x, float y, std::uint64_t width, std::uint64_t height) noexcept {
    return std::isfinite(x) && std::isfinite(y) && x >= 0.0f && y >= 0.0f &&
           x < static_cast<float>(width) - 1.0f && y < static_cast<float>(height) - 1.0f;
}

namespace refinement {

// One evaluation of `refine` costs one unit per bull's-eye sample.
inline constexpr std::uint64_t kEvaluationCost = 81;

// Mean grey of the bull's-eye's dark rings minus that of its light rings, sampled at the 81
// module centres (negated for inverted variants): lower is better; +∞ when a sample cannot be
// read.
float score(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
            const Transform& transform, std::uint64_t variant);

// The transform after moving the corners of the bull's-eye square by 0.3, 0.15 and 0.075
// modules while the score drops by more than 0.001; nothing once the budget cannot pay for the
// next evaluation (the moves found so far are then lost).
std::optional<Transform> refine(std::span<const std::uint8_t> gray, std::uint64_t width,
                                std::uint64_t height, const Transform& transform,
                                std::uint64_t variant, std::uint64_t& budget, float module);

}  // namespace refinement
}  // namespace brontive::aztec_frontend
