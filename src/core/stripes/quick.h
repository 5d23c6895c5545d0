// The quick stripe detector: cell statistics from four gradient samples per cell taken straight
// from the source image, the grouping without growth, and a plain box around each group's cells.
// It rewrites the Detector's size, scale and cells and leaves its planes alone.
#pragma once

#include <optional>
#include <span>

#include "core/sampling/image_view.h"
#include "core/stripes/groups.h"
#include "core/stripes/records.h"

namespace brontive::stripes::quick {

// Thresholds of the quick cell test (both strict).
inline constexpr double kEnergy = 5120.0;
inline constexpr double kCoherence = 0.65;

// Groups fitted at most, and proposals kept.
inline constexpr std::uint64_t kFittedGroups = 64;
inline constexpr std::uint64_t kKeptProposals = 24;
inline constexpr double kScore = 0.75;

// The whole pass. `limit` is the longest raster side wanted (768 in the engine front). The image
// view must have passed the layout check.
template <Mode M>
    requires(M.has_quick_detect)
StripeResult detect(Detector& detector, const sampling::ImageView& image, double limit);

// The box around one group's cell corners under the group's tensor angle, in source pixels, or
// nothing when it is shorter than 16, narrower than 6 or more than 40 times as long as wide.
// `source_width` x `source_height` is the source size; the raster size is the Detector's.
std::optional<Envelope> fit_group(std::span<const std::uint64_t> cells, const Detector& detector,
                                  std::uint64_t source_width, std::uint64_t source_height);

}  // namespace brontive::stripes::quick
