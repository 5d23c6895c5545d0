// Two refinements of single stripe proposals. source_extent goes back to the full-resolution
// source and lengthens a proposal along its reading axis where the bars go on beyond its ends;
// refine_band_angle re-measures the orientation of one band from the band's own edge points.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/stripes/records.h"

namespace brontive::stripes::refinement {

// Sides a proposal must have (source pixels) before its extent is measured in the source.
inline constexpr double kExtentMinLength = 76.0;
inline constexpr double kExtentMaxLength = 400.0;
inline constexpr double kExtentMinHeight = 12.0;
inline constexpr double kExtentMaxHeight = 200.0;

// The proposal stretched along p0 -> p1 to the longest dense run of luma steps that passes
// through its middle, or nothing when the proposal's sides are out of bounds or the bars do not
// reach more than 2 pixels beyond either end. The result only ever lengthens: it covers the
// proposal's own span and keeps its height and score.
std::optional<Envelope> source_extent(const sampling::ImageView& source, const Envelope& proposal);

// Indices, in order, of the points whose across coordinate under (cos_angle, sin_angle) lies in
// [across_min, across_max].
std::vector<std::size_t> band_members(std::span<const proposals::EdgePoint> points, double cos_angle,
                                      double sin_angle, double across_min, double across_max);

// The band [across_min, across_max] of a group cut under `angle`, turned to the orientation under
// which its edge magnitudes pile up most sharply, as a source-pixel proposal ((x sx, y sy) of the
// raster points), or nothing when the band has fewer than 80 edge points, incoherent gradients,
// an orientation more than 15 degrees off or within half a degree of `angle`, or implausible
// proportions once turned. Only the band's across limits are read. `gradient_x` and
// `gradient_y` are the raster's planes, `width` their row length.
template <Mode M>
std::optional<Envelope> refine_band_angle(std::span<const proposals::EdgePoint> points,
                                          std::span<const float> gradient_x, std::span<const float> gradient_y,
                                          std::uint64_t width, const proposals::Band& band, double angle,
                                          double sx, double sy);

}  // namespace brontive::stripes::refinement
