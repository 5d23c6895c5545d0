// The very-high core's last attempt on a small candidate its scan lines left unread: when the
// candidate's quadrilateral is a small exact rectangle, the sub-pixel module model is fitted to
// it with fifteen settings, and when every fit that reads agrees and fits of the upper and the
// lower part confirm the digits, two whole-line observations of them join the candidate (the
// caller associates them into a track).
#pragma once

#include <cstdint>

#include "core/candidate_scanner/records.h"
#include "core/modes.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::subpixel {

// Model fits one pass may spend: fifteen settings and two confirmations.
inline constexpr std::uint64_t kPassUnits = 17;

// Whether p0 -> p1 (length) and p0 -> p3 (height) make a rectangle the model may be fitted to:
// finite, of retail size, turning the right way, square and parallel to 0.05 px, and with a
// pixel window of at most 16384 pixels.
bool fits_model_window(const Quad& quad) noexcept;

// Offers the candidate to the model along both axes. `budget` counts model fits and is lowered
// by each one; a pass needs 17 units to start.
void recover(const sampling::ImageView& image, candidate_scanner::Candidate<candidate_scanner::kVeryHigh>& candidate,
             std::uint64_t& budget);

}  // namespace brontive::subpixel
