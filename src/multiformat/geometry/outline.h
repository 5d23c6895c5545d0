// The outline of one blob of a binary image: the 4-connected component around a seed pixel,
// filled inside a search box and within area limits, returned as the convex hull of its pixel
// squares. The matrix detectors measure finder centres and bull's-eye cores with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/geometry/hull.h"

namespace brontive::multiformat::component_geometry {

// Columns x0 … x1 − 1 by rows y0 … y1 − 1 (upper bounds exclusive).
struct Box {
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t x1 = 0;
    std::uint64_t y1 = 0;
};

struct AreaLimits {
    float min = 0.0f;  // pixels, inclusive
    float max = 0.0f;  // pixels, inclusive
};

// Fills the component of pixels equal to the seed's byte (4-neighbourhood) and returns the
// convex hull (as dm_detect::hull orders it) of the row extents' pixel corners, in pixel-corner
// coordinates. Nothing when the seed is not strictly inside the box (off its outer rows and
// columns), the component reaches the box's outer rows or columns, or its area falls outside
// the limits. The box is first cut to the image (width columns, image.size() / width rows).
std::optional<std::vector<dm_detect::Point>> outline(std::span<const std::uint8_t> image,
                                                     std::uint64_t width, std::uint64_t seed_x,
                                                     std::uint64_t seed_y, Box box,
                                                     AreaLimits limits);

// The outline above for many seeds of one image, with what each fill learnt about the whole
// component of its seed kept for later calls: which pixels it filled, and then either the whole
// component (its area, extent and hull) or some of its pixels and a lower bound on its area. A
// later seed on a filled pixel is answered from that whenever it decides the call (the component
// reaches past the new box, exceeds the new maximum, or was filled whole), and a fill that meets
// the pixels of an earlier fill of its component stops as soon as what both know decides it: the
// matrix detectors' repeated probes of one blob, at several angles and scales and from
// neighbouring centres, fill it once. The image must stay as it is while the cache lives.
class OutlineCache {
public:
    OutlineCache(std::span<const std::uint8_t> image, std::uint64_t width);
    ~OutlineCache();
    OutlineCache(const OutlineCache&) = delete;
    OutlineCache& operator=(const OutlineCache&) = delete;

    // The same as outline(image, width, seed_x, seed_y, box, limits).
    std::optional<std::vector<dm_detect::Point>> outline(std::uint64_t seed_x, std::uint64_t seed_y,
                                                         Box box, AreaLimits limits);

private:
    struct Component;
    class Marks;

    // Labels kept at most, over all rows (4 bytes each, so about 8 MB): past it, everything
    // learnt is dropped and learning starts again, so that probes all over a large image cannot
    // hold more.
    static constexpr std::uint64_t kLabelBudget = std::uint64_t{1} << 21;

    std::uint32_t root(std::uint32_t id);
    void unite(std::uint32_t a, std::uint32_t b);
    void forget();

    std::span<const std::uint8_t> image_;
    std::uint64_t width_;
    // Per image row, its pixels' labels (0 = not filled yet), made when a fill first comes near.
    std::vector<std::vector<std::uint32_t>> rows_;
    std::vector<Component> components_;    // label i + 1 names components_[i]
    std::uint64_t labels_ = 0;             // label entries held by the rows
};

}  // namespace brontive::multiformat::component_geometry
