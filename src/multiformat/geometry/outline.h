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

struct Fill;

// The outline above for many seeds of one image: what each fill learnt about its component
// answers later calls whose seed it filled, whenever that decides them (the component reaches
// past the new box, exceeds the new maximum, or was filled whole), so that the matrix detectors'
// repeated probes of one blob fill it once. The image must stay as it is while the cache lives.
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
    // The latest fills kept, the oldest going first, and no more of them than fit the mark
    // budget: the marks of large boxes would otherwise keep megabytes alive for probes that
    // mostly come back to the last few blobs.
    static constexpr std::size_t kKept = 32;
    static constexpr std::uint64_t kMarkBudget = std::uint64_t{1} << 18;

    std::span<const std::uint8_t> image_;
    std::uint64_t width_;
    std::vector<Fill> fills_;
    std::uint64_t marks_ = 0;  // box pixels of the fills kept
};

}  // namespace brontive::multiformat::component_geometry
