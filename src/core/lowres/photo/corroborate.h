// A second opinion on the best hypothesis of a photo patch scan from disjoint subsets of the
// same pixels: the two colours of a checkerboard of 3 x 3-pixel cells, each decoded on its own,
// and four strips across the region's height, read digit by digit.
#pragma once

#include <vector>

#include "core/lowres/photo/types.h"

namespace brontive::lowres::photo {

// Overwrites parity_agreements, min_strip_support, strip_conflicts, worst_error and
// worst_margin of `scan` from its first fit (their reset values 0, 0, 0, 1.0, 0.0 when it has
// none). Everything else of `scan` is left alone.
void corroborate(const std::vector<PixelSample>& samples, PatchScan& scan);

// The strip of the region's height [lo, hi) that sample `across` values of strip k (0..3) span;
// together the four cover every kept pixel.
inline constexpr double strip_low(int k) noexcept { return 0.08 + 0.21 * k; }
inline constexpr double strip_high(int k) noexcept { return strip_low(k) + 0.21; }

// The samples of strip k, in list order.
std::vector<PixelSample> strip_samples(const std::vector<PixelSample>& samples, int k);

}  // namespace brontive::lowres::photo
