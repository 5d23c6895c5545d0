/*
 * Builds and applies the projective map that carries the unit square onto a quadrilateral.
 * scan::transform refuses corners that are not strictly convex, solves for the matrix entries and
 * hands them to Transform::create, which checks them again as a matrix. to_pixel then maps one
 * point at a time and can still yield nothing, because W depends on the point and not only on the
 * matrix.
 */
#include "core/sampling/transform.h"

#include <cmath>

namespace brontive::sampling {

Expected<Transform, Error> Transform::create(const std::array<double, 9>& m) {
    for (double e : m)
        if (!std::isfinite(e)) return unexpected(Error::Geometry);
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return unexpected(Error::Geometry);
    return Transform(m);
}

std::optional<Point> Transform::to_pixel(double u, double v) const noexcept {
    const double w = m_[6] * u + m_[7] * v + m_[8];
    if (!std::isfinite(w) || std::fabs(w) < 1e-9) return std::nullopt;
    // Dividing by W gives the image position, and the half-pixel shift follows: for the quad
    // (0,0), (2,0), (2,2), (0,2) the point (0.5, 0.5) reaches (1, 1) and returns (0.5, 0.5).
    const double x = (m_[0] * u + m_[1] * v + m_[2]) / w - 0.5;
    const double y = (m_[3] * u + m_[4] * v + m_[5]) / w - 0.5;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return Point{x, y};
}

}  // namespace brontive::sampling

namespace brontive::scan {

namespace {

// A turn must be clearly away from zero for the corner to count as a corner.
bool usable_turn(double c) { return std::isfinite(c) && std::fabs(c) >= 1e-9; }

}  // namespace

Expected<sampling::Transform, sampling::Error> transform(const Quad& quad) {
    using sampling::Error;
    for (const Point& p : quad.corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return unexpected(Error::Geometry);
    const double x0 = quad[0].x, y0 = quad[0].y, x1 = quad[1].x, y1 = quad[1].y;
    const double x2 = quad[2].x, y2 = quad[2].y, x3 = quad[3].x, y3 = quad[3].y;

    // Each value is the cross product of two consecutive sides, so its sign tells which way the
    // outline turns at that corner.
    const double c1 = (x1 - x0) * (y2 - y1) - (y1 - y0) * (x2 - x1);
    const double c2 = (x2 - x1) * (y3 - y2) - (y2 - y1) * (x3 - x2);
    const double c3 = (x3 - x2) * (y0 - y3) - (y3 - y2) * (x0 - x3);
    const double c4 = (x0 - x3) * (y1 - y0) - (y0 - y3) * (x1 - x0);
    if (!usable_turn(c1) || !usable_turn(c2) || !usable_turn(c3) || !usable_turn(c4))
        return unexpected(Error::Geometry);
    // All four turns one way: a bow-tie or a reflex corner flips at least one neighbour pair.
    if (c1 * c2 < 0 || c2 * c3 < 0 || c3 * c4 < 0) return unexpected(Error::Geometry);

    const double sx = x0 - x1 + x2 - x3;
    const double sy = y0 - y1 + y2 - y3;
    double g = 0;
    double h = 0;
    // When both sums are 0 the quad is a parallelogram and its map is affine, so g and h stay 0
    // and W is 1 everywhere. Otherwise g and h solve a 2 x 2 system with den as its determinant.
    if (!(sx == 0 && sy == 0)) {
        const double den = (x1 - x2) * (y3 - y2) - (y1 - y2) * (x3 - x2);
        if (!(std::fabs(den) >= 1e-12)) return unexpected(Error::Geometry);
        g = (sx * (y3 - y2) - (x3 - x2) * sy) / den;
        h = ((x1 - x2) * sy - (y1 - y2) * sx) / den;
    }
    return sampling::Transform::create({x1 - x0 + g * x1, x3 - x0 + h * x3, x0,  //
                                        y1 - y0 + g * y1, y3 - y0 + h * y3, y0,  //
                                        g, h, 1.0});
}

}  // namespace brontive::scan
