// Outlines of linear symbols read by scan lines: turning the box that the reading lines span into
// the rectangle that the bars span, and removing or joining repeated detections.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detections/detection.h"

namespace brontive::multiformat::linear_geometry {

// Refines a scan-line box (P0→P1 along the lines, across the bars; P0→P3 across the lines) into
// the rectangle spanned by the bar pattern, measured from the image gradients and the extent of
// the bar profile above and below the box's middle. With hold_axis the box's direction is kept
// and slanted bars are followed by shearing. Any failed test returns the box unchanged.
Quad refine_axes(const Quad& box, std::span<const std::uint8_t> gray, std::uint64_t width,
                 std::uint64_t height, bool hold_axis);

// Orders the detections by support (stable, highest first), drops repeats of the same content
// that overlap an earlier one, and joins parallel pieces of one linear symbol into one outline.
void distinct(std::vector<Detection>& detections);

}  // namespace brontive::multiformat::linear_geometry
