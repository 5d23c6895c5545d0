#include "core/aztec_frontend/geometry.h"

namespace brontive::aztec_frontend::geometry {

std::optional<std::vector<Quadrilateral>> quads(std::span<const std::uint8_t> image,
                                                std::uint64_t width, std::uint64_t seed_x,
                                                std::uint64_t seed_y, Box box, AreaLimits limits,
                                                bool& truncated) {
    const auto hull =
        qr_frontend::component_geometry::outline(image, width, seed_x, seed_y, box, limits);
    if (!hull) return std::nullopt;
    std::vector<Quadrilateral> out;
    if (hull->size() < 4) return out;
    if (auto q = qr_frontend::dm_detect::quad(*hull)) out.push_back(*q);
    if (auto q = multiformat::dm_detect::enclosing_quad(*hull, truncated, 0.0f)) out.push_back(*q);
    return out;
}

}  // namespace brontive::aztec_frontend::geometry
