// Second, local looks at undecoded 2-D regions: a generous crop around each region is scanned
// plain, sharpened and enlarged twofold by the scanner of the region's symbology, and what is
// found there is mapped back into the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/qr_frontend/scan.h"
#include "engine/matrix_frontend/scan.h"
#include "multiformat/detections/detection.h"

namespace brontive::signal_recovery {

// The recovery stage of a mode's front: the sample budget shared by the rune resolution, the
// grid recoveries and refinements, the pixel budget of the crop retries, the scan depth handed to
// the crops' scanners and the mode's own matrix and QR front ends.
struct Mode {
    std::uint64_t sample_budget;
    std::uint64_t pixel_budget;
    multiformat::ScanDepth effort;
    const matrix_frontend::Mode* matrix;
    const qr_frontend::CoreMode* qr;
};

// A crop of the frame: its top-left pixel and its size.
struct CropBox {
    std::uint64_t x0;
    std::uint64_t y0;
    std::uint64_t cols;
    std::uint64_t rows;
};

// The box around a region's quadrilateral widened on every side by a fifth of its larger extent
// and 8 pixels, cut to the width × height frame: room for the quiet zone and for corners the
// region missed. None for a corner that is not finite or a box under 3 pixels a side.
std::optional<CropBox> crop_box(const multiformat::Quad& quad, std::uint64_t width,
                                std::uint64_t height) noexcept;

// The box's bytes of the width-wide gray frame, rows packed.
std::vector<std::uint8_t> copy_crop(std::span<const std::uint8_t> gray, std::uint64_t width, const CropBox& box);

// Whether all four corners of the region's quadrilateral lie inside the polygon.
bool covered(const multiformat::Quad& quad, const multiformat::Quad& polygon) noexcept;

// For the first eight regions: the crop around the region (its box widened on every side by a
// fifth of its larger extent and 8 pixels, at most 262 144 pixels and what is left of the
// budget, which it is charged), scanned plain, sharpened and enlarged until some detection
// covers the region. One scan per scanned variant, in frame coordinates, marked truncated.
std::vector<multiformat::Scan> region_retries(const Mode& mode, std::span<const std::uint8_t> gray,
                                              std::uint64_t width, std::uint64_t height,
                                              std::uint32_t group,
                                              std::span<const multiformat::regions::Region> regions,
                                              std::uint64_t& budget);

// With the Aztec group alone, removes every detection whose text is three ASCII digits (the
// reading of an Aztec rune, which a crop may show without the rest of its symbol); any other
// group keeps them all.
void drop_rune_texts(std::vector<multiformat::Detection>& detections, std::uint32_t group);

// The crop (cols × rows bytes) enlarged to twice its size with bilinear weights 3/4 and 1/4,
// rounded half up.
std::vector<std::uint8_t> enlarge(std::span<const std::uint8_t> crop, std::uint64_t cols,
                                  std::uint64_t rows);

}  // namespace brontive::signal_recovery
