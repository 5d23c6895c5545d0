// Finding Data Matrix symbols in one gray frame through its binary images: dark connected
// components whose hull can be a symbol, candidate quadrilaterals fitted to each hull, the solid
// L-shaped finder on two adjacent sides, and a search over size, orientation and a small margin
// for the border that best matches the finder and timing patterns.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/geometry/grid.h"
#include "multiformat/detections/regions.h"

namespace brontive::multiformat::binarization {
class Images;
}

namespace brontive::multiformat::dm_detect {

// One dark 8-connected component of a binary image, reduced to what the shape tests need.
struct Component {
    struct Extent {
        std::uint64_t row;
        std::uint64_t start;  // leftmost dark column
        std::uint64_t end;    // one past the rightmost dark column
    };
    std::vector<Extent> rows;  // one entry per row the component touches, rows ascending
    std::uint64_t first_pixel = 0;  // row × width + column of its first pixel in raster order
    std::uint64_t pixels = 0;
    std::uint64_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;  // inclusive bounding box
};

// The components of a binary image (bit 0 of each byte, 1 = dark) that pass the size and fill
// filter, in raster order of their first pixels. Labels by runs and falls back to flood filling
// when the image has too many runs; both give the same components.
std::vector<Component> label(std::span<const std::uint8_t> image, std::uint64_t width,
                             std::uint64_t height);

// Same as `label`, forcing one of the two methods; for tests.
std::vector<Component> label_by_runs(std::span<const std::uint8_t> image, std::uint64_t width,
                                     std::uint64_t height, bool& abandoned);
std::vector<Component> label_by_filling(std::span<const std::uint8_t> image,
                                        std::uint64_t width, std::uint64_t height);

// The convex hull of a component's row ends (the centres of each row's first and last pixel), as
// hull() takes it of them all; the shape tests and the proposals start from it.
std::vector<qr_detect::Point> component_hull(const Component& c);

// Searches images 0 … 3 of the frame's cache (1 and 3 only when they differ from 0 and 2). The
// detections come in the order found; the flag tells that the attempt cap ended the call. Every
// sampled hypothesis whose border matches well is added to `regions` as "DataMatrix".
std::pair<std::vector<Detection>, bool> detect(std::uint64_t width, std::uint64_t height,
                                               regions::Regions& regions,
                                               binarization::Images& images);

}  // namespace brontive::multiformat::dm_detect
