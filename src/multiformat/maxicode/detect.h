// Finding MaxiCode symbols in one frame: bull's-eye hits on sampled rows of the binary images,
// confirmed by vertical and horizontal cross checks and a ring test, merged into candidates whose
// orientation and scale are searched against the fixed orientation modules before the hexagonal
// grid is sampled and decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/detections/regions.h"

namespace brontive::multiformat::binarization {
class Images;
}

namespace brontive::multiformat::maxicode_detect {

// Bull's-eye hits merged into one place: how many, the centre and the mean width of one ring
// band across and down the image.
struct Candidate {
    std::uint64_t hits = 0;
    float centre_x = 0.0f;
    float centre_y = 0.0f;
    float horizontal_unit = 0.0f;
    float vertical_unit = 0.0f;
};

// The bull's-eye seen along one line through its light centre.
struct CrossResult {
    float centre = 0.0f;  // along the line, in pixel-edge coordinates
    float unit = 0.0f;    // mean ring band width in pixels
    float ratio = 0.0f;   // width of the light centre over the unit
};

// A candidate orientation and scale: symbol point (u, v) in modules maps to the pixel
// (cx + a u + b v, cy + c u + d v).
struct Pose {
    std::uint64_t mismatches = 0;
    float a = 0.0f, b = 0.0f, cx = 0.0f, c = 0.0f, d = 0.0f, cy = 0.0f;
};

// The ring-run test on eleven runs, the sixth the light centre: the mean run width when the
// runs look like a bull's-eye, nothing otherwise.
std::optional<float> ring_runs(std::span<const float, 11> runs);

// Checks the bull's-eye along column x (vertical) or row y (horizontal) through the light pixel
// (x, y) of the binary image (bit 0, 1 = dark, width × height bytes). Nothing when (x, y) is
// dark or outside the image, or the runs fail the ring-run test.
std::optional<CrossResult> cross(std::span<const std::uint8_t> image, std::uint64_t width,
                                 std::uint64_t height, std::uint64_t x, std::uint64_t y,
                                 bool vertical);
inline constexpr bool kVertical = true;
inline constexpr bool kHorizontal = false;

// Searches images 0 … 3 of the frame's cache (1 and 3 only when they differ from 0 and 2). The
// detections come in the order found; the flag tells that a candidate or pose cap was reached.
// Well-matched poses are added to `regions` as "MaxiCode", decoded or not.
std::pair<std::vector<Detection>, bool> detect(std::uint64_t width, std::uint64_t height,
                                               regions::Regions& regions,
                                               binarization::Images& images);

}  // namespace brontive::multiformat::maxicode_detect
