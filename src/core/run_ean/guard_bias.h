// Removing a uniform ink spread from the widths of an EAN-13 candidate.
//
// When every bar of a thresholded line comes out wider by about the same amount and every
// space narrower (or the other way round), the normalised widths of every character shift and
// an otherwise clean symbol can fall outside the width decoder's limits. The eleven guard
// elements are all one module wide, so they measure that bias directly: first as one value
// from the medians of all guard bars and spaces, and where that does not fit, at each guard
// separately, interpolated along the symbol.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "core/run_ean/evidence.h"

namespace brontive::run_ean {

// The 59 widths (layout of decode_visual_evidence) with the bias taken off every bar and
// added to every space. Absent for anything but 59 finite positive widths, for a module below
// 0.8 of the widths' unit, and when the guards show no usable bias (below 4 % of a module,
// beyond 40 %, or guards that disagree).
std::optional<std::array<float, kEan13Widths>> guard_bias_widths(std::span<const float> widths) noexcept;

}  // namespace brontive::run_ean
