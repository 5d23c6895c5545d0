// Quadrilateral outlines of one bull's-eye ring: the ring's component is hulled, and the hull
// gives a quadrilateral of four of its own points and, where the ring's corners are cut off, a
// quadrilateral bounded by four of its longest edge lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/qr_frontend/geometry.h"
#include "multiformat/geometry/hull.h"
#include "multiformat/geometry/outline.h"

namespace brontive::aztec_frontend::geometry {

using multiformat::dm_detect::EdgeLine;
using multiformat::dm_detect::edge_lines;
using qr_frontend::component_geometry::AreaLimits;
using qr_frontend::component_geometry::Box;
using qr_frontend::dm_detect::Point;
using qr_frontend::dm_detect::Quadrilateral;

// Nothing when the outline of the seed's component fails (seed not inside the box, component
// reaching the box's border, pixel count out of range); otherwise the hull quadrilateral and
// then the line-fit quadrilateral, each when it exists (an empty list for a hull of three
// points or fewer). A hull of more than 12 edges sets `truncated`.
std::optional<std::vector<Quadrilateral>> quads(std::span<const std::uint8_t> image,
                                                std::uint64_t width, std::uint64_t seed_x,
                                                std::uint64_t seed_y, Box box, AreaLimits limits,
                                                bool& truncated);

// The quadrilaterals above for many seeds of one binary image. A bull's-eye's ring probes at
// several angles and scales, and the probes of neighbouring centres, mostly land on the same
// few blobs: each blob is filled once (the outline cache) and each distinct hull reduced once.
// The image must stay as it is while the memo lives.
class QuadMemo {
public:
    QuadMemo(std::span<const std::uint8_t> image, std::uint64_t width);

    // The same as quads(image, width, seed_x, seed_y, box, limits, truncated).
    std::optional<std::vector<Quadrilateral>> quads(std::uint64_t seed_x, std::uint64_t seed_y,
                                                    Box box, AreaLimits limits, bool& truncated);

private:
    struct Reduced {
        std::vector<Point> hull;
        std::vector<Quadrilateral> quads;
        bool truncates;  // the line fit met more edges than it takes
    };
    // The latest hulls kept; the blobs a search comes back to are few.
    static constexpr std::size_t kKept = 16;

    multiformat::component_geometry::OutlineCache outlines_;
    std::vector<Reduced> reduced_;
};

}  // namespace brontive::aztec_frontend::geometry
