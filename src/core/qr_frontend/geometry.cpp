/*
 * Maps lists of points through a homography one at a time, and measures a finder's ring square by
 * handing its two module vectors to the shared detector.
 */
#include "core/qr_frontend/geometry.h"

#include <cmath>

#include "multiformat/qr_detect/ring.h"

namespace brontive::qr_frontend::qr_detect {

std::vector<Point> project_point(std::span<const Point> points, const Homography& h) {
    std::vector<Point> out;
    out.reserve(points.size());
    for (const Point& p : points) out.push_back(project_point(h, p));
    return out;
}

namespace ring {

std::optional<std::array<Point, 4>> ring_square_quad(std::span<const std::uint8_t> image,
                                                     std::uint64_t width, std::uint64_t height,
                                                     Point centre, const ModuleVectors& vectors) {
    // Only u and v are passed on below, so a vectors.centre that is not finite has to be turned
    // away here.
    if (!std::isfinite(vectors.centre.x) || !std::isfinite(vectors.centre.y)) return std::nullopt;
    return multiformat::qr_detect::ring::ring_square_quad(image, width, height, centre, vectors.u,
                                                          vectors.v);
}

}  // namespace ring
}  // namespace brontive::qr_frontend::qr_detect
