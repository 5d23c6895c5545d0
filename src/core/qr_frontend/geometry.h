// The geometry of the QR front end of the detection cores: outlines of binary components and
// their corner quadrilaterals, the square of a finder's outer ring, and the module-to-image
// transforms through which grids are sampled. The multi-format detectors measure the same
// things the same way, so both use one implementation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/geometry/grid.h"
#include "multiformat/geometry/hull.h"
#include "multiformat/geometry/outline.h"
#include "multiformat/qr_detect/finder.h"
#include "multiformat/qr_detect/fit.h"

namespace brontive::qr_frontend {

namespace component_geometry {
using multiformat::component_geometry::AreaLimits;
using multiformat::component_geometry::Box;
using multiformat::component_geometry::outline;
}  // namespace component_geometry

namespace dm_detect {
using multiformat::dm_detect::hull;
using multiformat::dm_detect::Point;
using multiformat::dm_detect::quad;
using multiformat::dm_detect::Quadrilateral;
}  // namespace dm_detect

namespace qr_detect {

using multiformat::qr_detect::cross;
using multiformat::qr_detect::CrossHit;
using multiformat::qr_detect::homography;
using multiformat::qr_detect::Homography;
using multiformat::qr_detect::isolated_finder_valid;
using multiformat::qr_detect::Point;
using multiformat::qr_detect::sample;
using multiformat::qr_detect::transpose_modules;

// The image of one module-space point; not finite when the point maps to infinity.
inline Point project_point(const Homography& h, Point p) noexcept {
    return multiformat::qr_detect::map_point(h, p.x, p.y);
}

// The images of the points, in order.
std::vector<Point> project_point(std::span<const Point> points, const Homography& h);

namespace ring {

// The two module vectors of a finder, estimated from its centre block, and its centre.
struct ModuleVectors {
    Point u;
    Point v;
    Point centre;
};

// The 7 × 7-module square of a finder pattern measured from its dark outer ring, flooded from
// seeds three modules from `centre` along ∓v, +u, +v, −u; corners run clockwise on the image
// from the one nearest the top left. Nothing for unusable dimensions or numbers, a search
// window that leaves the image, or when no seed gives a ring of finder size around the centre.
std::optional<std::array<Point, 4>> ring_square_quad(std::span<const std::uint8_t> image,
                                                     std::uint64_t width, std::uint64_t height,
                                                     Point centre, const ModuleVectors& vectors);

}  // namespace ring
}  // namespace qr_detect
}  // namespace brontive::qr_frontend
