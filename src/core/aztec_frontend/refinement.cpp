/*
 * Measures the grey contrast of a bull's-eye under a transform and improves the transform by
 * nudging the four corners of its outer square. refine rebuilds a homography from the moved
 * corners and calls score for each trial, keeping only changes that lower the result.
 */
#include "core/aztec_frontend/refinement.h"

#include <array>
#include <limits>

namespace brontive::aztec_frontend::refinement {

using multiformat::qr_detect::Point;

float score(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
            const Transform& transform, std::uint64_t variant) {
    if (width == 0 || gray.size() / width < height) return std::numeric_limits<float>::infinity();
    float dark = 0.0f, light = 0.0f;
    for (int v = -4; v <= 4; ++v) {
        for (int u = -4; u <= 4; ++u) {
            const Point p = multiformat::qr_detect::map_point(transform, static_cast<float>(u),
                                                              static_cast<float>(v));
            const float x = p.x - 0.5f, y = p.y - 0.5f;
            // One unreadable sample spoils the whole score. The result is +∞ for inverted variants
            // too, so it always ranks worst.
            if (!inside_for_bilinear(x, y, width, height))
                return std::numeric_limits<float>::infinity();
            const float value = bilinear(gray, width, x, y);
            // The larger of |u| and |v| is the ring number. Rings 0, 2 and 4 hold 1 + 16 + 32 = 49
            // modules, rings 1 and 3 hold 8 + 24 = 32, hence the divisor 49 and the factor 1/32
            // below.
            if (std::max(std::abs(u), std::abs(v)) % 2 == 0) {
                dark += value;
            } else {
                light += value;
            }
        }
    }
    const float s = dark / 49.0f - light * 0.03125f;
    return inverted_variant(variant) ? -s : s;
}

std::optional<Transform> refine(std::span<const std::uint8_t> gray, std::uint64_t width,
                                std::uint64_t height, const Transform& transform,
                                std::uint64_t variant, std::uint64_t& budget, float module) {
    static constexpr std::array<Point, 4> kSquare{{{-4.5f, -4.5f}, {4.5f, -4.5f}, {4.5f, 4.5f}, {-4.5f, 4.5f}}};
    std::array<Point, 4> corners;
    for (std::size_t i = 0; i < 4; ++i)
        corners[i] = multiformat::qr_detect::map_point(transform, kSquare[i].x, kSquare[i].y);
    Transform current = transform;
    float best = score(gray, width, height, transform, variant);
    // At most 3 steps × 2 passes × 16 trials are made, 96 evaluations or 7776 budget units; the
    // starting score above is not charged.
    for (float step : {0.3f, 0.15f, 0.075f}) {
        const float move = step * module;
        for (int pass = 0; pass < 2; ++pass) {
            bool improved = false;
            for (std::size_t k = 0; k < 4; ++k) {
                for (int axis = 0; axis < 2; ++axis) {
                    for (float sign : {-1.0f, 1.0f}) {
                        if (budget < kEvaluationCost) return std::nullopt;
                        budget -= kEvaluationCost;
                        // The trial starts from the latest accepted corners, so gains within a
                        // pass build on each other.
                        auto trial = corners;
                        (axis == 0 ? trial[k].x : trial[k].y) += sign * move;
                        const auto t = multiformat::qr_detect::homography(kSquare, trial);
                        if (!t) continue;
                        const float s = score(gray, width, height, *t, variant);
                        // The margin stops the descent from chasing rounding noise. A start scored
                        // +∞ is replaced by the first trial with a finite score.
                        if (s + 0.001f < best) {
                            corners = trial;
                            current = *t;
                            best = s;
                            improved = true;
                        }
                    }
                }
            }
            // A further pass would repeat the same trials from the same corners, so the next finer
            // step takes over.
            if (!improved) break;
        }
    }
    return current;
}

}  // namespace brontive::aztec_frontend::refinement
