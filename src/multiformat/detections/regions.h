// Candidate regions: places where a symbol was located but not decoded, collected in one bounded
// list that every detector of a scan shares, plus the polygon overlap measure that the whole
// multi-format side uses to decide whether two outlines show the same symbol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brontive::multiformat {

// Four corners x0, y0, x1, y1, x2, y2, x3, y3 in image pixels, in order along the outline.
using Quad = std::array<float, 8>;

struct Detection;

// Area of a polygon given as consecutive (x, y) pairs (shoelace formula, single precision); the
// sign of the signed form tells the orientation of the vertex order.
float signed_area(std::span<const float> xy);
float area(std::span<const float> xy);

namespace regions {

// How many regions one list holds before further additions are dropped.
inline constexpr std::size_t kMaxRegions = 256;

struct Region {
    std::string name;  // symbology name of the candidate ("QRCode", "Code39", ...)
    std::string text;  // empty for every region added through Regions::add
    Quad quad{};
    std::uint64_t support = 0;
    float score = 0.0f;  // higher is better; the producer sets the scale
};

struct Regions {
    std::vector<Region> regions;  // in order of first addition; a replaced entry keeps its place
    bool overflow = false;        // an addition was dropped because the list was full

    // Adds one candidate, or lets it replace (higher score) or yield to (otherwise) the first
    // held region of the same name that overlaps it by 0.7 or more. Non-finite quads and quads
    // under 4 square pixels are ignored.
    void add(std::string_view name, const Quad& quad, std::uint64_t support, float score);
};

// Area of the intersection of two quadrilaterals over the smaller of their areas, in [0, 1];
// 0 for degenerate or non-finite input.
float overlap(const Quad& a, const Quad& b);

// Share of the region's area that lies inside the detection polygon, in [0, 1].
float region_coverage(const Quad& region, const Quad& detection);

// Removes the regions that a detection of the same name covers to 0.7 or more; the others keep
// their order.
void retain_uncovered(std::vector<Region>& regions, std::span<const Detection> detections);

}  // namespace regions
}  // namespace brontive::multiformat
