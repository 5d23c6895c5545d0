/*
 * Decides by the signs of edge cross products whether points lie in a quad, and uses that to clear
 * mask bits of envelopes lying wholly inside a single quad.
 */
#include "engine/reads/containment.h"

#include <algorithm>
#include <cmath>

namespace brontive::formats {

bool contains_point(double px, double py, const QuadCorners& q) noexcept {
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    for (double v : q) {
        if (!std::isfinite(v)) return false;
    }
    const double area = (q[0] * q[3] - q[1] * q[2]) + (q[2] * q[5] - q[3] * q[4]) +
                        (q[4] * q[7] - q[5] * q[6]) + (q[1] * q[6] - q[0] * q[7]);
    // Also refuses a NaN or a collapsed outline, whose near-zero cross products would otherwise
    // accept far points.
    if (!(std::fabs(area) > 1e-6)) return false;
    double low = 0.0, high = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int j = (k + 1) % 4;
        const double c = (q[2 * j] - q[2 * k]) * (py - q[2 * k + 1]) -
                         (q[2 * j + 1] - q[2 * k + 1]) * (px - q[2 * k]);
        low = k == 0 ? c : std::min(low, c);
        high = k == 0 ? c : std::max(high, c);
    }
    // Outside means clear values of both signs, so winding does not matter. For a square from 0 to
    // 10, the point (5, 5) gives 50 on every edge, while (15, 5) gives -50 and 150.
    return !(low < -1e-6 && high > 1e-6);
}

std::uint64_t uncovered_mask(std::span<const Envelope> envelopes, std::span<const Quad> quads,
                             std::uint64_t mask) noexcept {
    if (envelopes.empty() || quads.empty()) return mask;
    // Capping at 64 keeps the shift below the mask's width.
    const std::size_t n = std::min<std::size_t>(envelopes.size(), 64);
    for (std::size_t i = 0; i < n; ++i) {
        const Quad& envelope = envelopes[i].quad;
        const bool inside = std::any_of(quads.begin(), quads.end(), [&](const Quad& q) {
            const QuadCorners corners = q.coordinates();
            return std::all_of(envelope.corners.begin(), envelope.corners.end(),
                               [&](const Point& c) { return contains_point(c.x, c.y, corners); });
        });
        if (inside) mask &= ~(std::uint64_t{1} << i);
    }
    return mask;
}

}  // namespace brontive::formats
