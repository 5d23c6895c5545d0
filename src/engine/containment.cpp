/*
 * Compares the signs of a point's cross products with the four edges, once non-finite input and
 * near-flat quads are ruled out.
 */
#include "engine/containment.h"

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
    if (!(std::fabs(area) > 1e-6)) return false;
    double low = 0.0, high = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int j = (k + 1) % 4;
        const double c = (q[2 * j] - q[2 * k]) * (py - q[2 * k + 1]) -
                         (q[2 * j + 1] - q[2 * k + 1]) * (px - q[2 * k]);
        low = k == 0 ? c : std::min(low, c);
        high = k == 0 ? c : std::max(high, c);
    }
    // Inside, the products share one sign whatever the winding. Square (0,0), (10,0), (10,10),
    // (0,10) with point (12,5) gives 50, -20, 50, 120: mixed, so outside.
    return !(low < -1e-6 && high > 1e-6);
}

}  // namespace brontive::formats
