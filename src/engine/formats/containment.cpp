/*
 * Tests a point by the signs of its cross products with a quad's four edges, and uses that test to
 * clear the mask bits of covered envelopes.
 */
#include "engine/formats/containment.h"

#include <algorithm>
#include <cmath>

namespace brontive::formats {
namespace {

constexpr double kTolerance = 1e-6;

}  // namespace

bool contains_point(const Point& point, const Quad& quad) noexcept {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    for (const Point& c : quad.corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    double twice_area = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const Point& a = quad[k];
        const Point& b = quad[(k + 1) % 4];
        twice_area += a.x * b.y - a.y * b.x;
    }
    // A quad collapsed to one point would otherwise give four zero products and so contain every
    // point.
    if (std::fabs(twice_area) <= kTolerance) return false;
    double low = 0, high = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const Point& a = quad[k];
        const Point& b = quad[(k + 1) % 4];
        const double c = (b.x - a.x) * (point.y - a.y) - (b.y - a.y) * (point.x - a.x);
        low = k == 0 ? c : std::min(low, c);
        high = k == 0 ? c : std::max(high, c);
    }
    // In the square from (0,0) to (10,10), point (15,5) gives 50 on the top edge but -50 on the
    // right one, so it is outside.
    return !(low < -kTolerance && high > kTolerance);
}

std::uint64_t uncovered_mask(std::span<const Envelope> envelopes, std::span<const Quad> quads,
                             std::uint64_t mask) noexcept {
    if (envelopes.empty() || quads.empty()) return mask;
    // Shifting a 64-bit one by 64 or more is undefined, hence the cap.
    const std::size_t n = std::min<std::size_t>(envelopes.size(), 64);
    for (std::size_t i = 0; i < n; ++i) {
        const Quad& envelope = envelopes[i].quad;
        // One quad must hold all four corners; an envelope covered only by two quads together
        // keeps its bit.
        const bool inside = std::any_of(quads.begin(), quads.end(), [&](const Quad& q) {
            return std::all_of(envelope.corners.begin(), envelope.corners.end(),
                               [&](const Point& corner) { return contains_point(corner, q); });
        });
        if (inside) mask &= ~(std::uint64_t{1} << i);
    }
    return mask;
}

}  // namespace brontive::formats
