// The entry points of the stripe detector. A pass prepares the reduced raster and its cells in a
// Detector, groups the stripe cells, fits a proposal to every group and makes the final
// selection; the Detector keeps the raster and cells of the last pass, which the engine reads
// afterwards (stripe-cell presence, border evidence).
//
// Each core carries only the entry points its traits name. The observer of the grid and
// observer forms is the caller's own callable; the detector hands it to the fitting, which calls
// it once per examined group.
#pragma once

#include <cstdint>

#include "core/sampling/image_view.h"
#include "core/stripes/fit.h"
#include "core/stripes/raster.h"
#include "core/stripes/records.h"

namespace brontive::stripes {

// The plain pass on the caller's Detector: nearest sampling, longer raster side 768.
template <Mode M>
StripeResult detect(Detector& detector, const sampling::ImageView& image);

// The pass whose fitting reports every group decision to `observer`, with the caller's
// resampling and size limit.
template <Mode M>
    requires(M.has_detect_grid)
StripeResult detect_grid(Detector& detector, const sampling::ImageView& image, raster::Resampling mode,
                         const GroupObserver& observer, double limit);

// The second pass of large images: bilinear sampling, longer raster side 640.
template <Mode M>
    requires(M.has_detect_secondary)
StripeResult detect_secondary(Detector& detector, const sampling::ImageView& image);

// The plain pass on a fresh Detector that is dropped afterwards.
template <Mode M>
    requires(M.has_fresh_detect)
StripeResult detect(const sampling::ImageView& image);

// The observer pass on a fresh Detector that is dropped afterwards.
template <Mode M>
    requires(M.has_observer_detect)
StripeResult detect_with_observer(const sampling::ImageView& image, const GroupObserver& observer);

// Border flags of the bars in the last pass's cells, one byte each: top (bits 0-7), bottom
// (8-15), left (16-23), right (24-31). Stripe cells of bars running up and down can only reach
// the top or bottom, those of bars running sideways only the left or right. A Detector that
// never ran a pass answers 0.
inline constexpr std::uint32_t kBorderTop = 1u;
inline constexpr std::uint32_t kBorderBottom = 1u << 8;
inline constexpr std::uint32_t kBorderLeft = 1u << 16;
inline constexpr std::uint32_t kBorderRight = 1u << 24;

template <Mode M>
    requires(M.has_border_evidence)
std::uint32_t border_stripe_evidence(const Detector& detector);

}  // namespace brontive::stripes
