// Projective maps from the unit square of a candidate region to the image.
#pragma once

#include <array>
#include <optional>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "support/expected.h"

namespace brontive::sampling {

// A 3 x 3 projective matrix, row-major, from homogeneous unit-square points (u, v, 1) to
// (X, Y, W). Every entry and the determinant are finite and |det| >= 1e-12; create() is the
// only way to make one, so a Transform in hand always holds.
//
// The matrix carries no half-pixel shift: a point lands at (X / W - 0.5, Y / W - 0.5).
class Transform {
public:
    static Expected<Transform, Error> create(const std::array<double, 9>& m);

    const std::array<double, 9>& entries() const noexcept { return m_; }
    double operator[](std::size_t i) const noexcept { return m_[i]; }

    // The common mapping rule of the cores: the pixel position of (u, v), or nothing when
    // W is not finite or |W| < 1e-9, or a coordinate is not finite.
    std::optional<Point> to_pixel(double u, double v) const noexcept;

private:
    explicit Transform(const std::array<double, 9>& m) : m_(m) {}
    std::array<double, 9> m_;
};

}  // namespace brontive::sampling

namespace brontive::scan {

// The map with (0,0) -> p0, (1,0) -> p1, (1,1) -> p2 and (0,1) -> p3, for a strictly convex
// quadrilateral of either winding; anything else gives Geometry.
Expected<sampling::Transform, sampling::Error> transform(const Quad& quad);

}  // namespace brontive::scan
