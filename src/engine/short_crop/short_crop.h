// Short-crop recovery of the medium mode: in large images the stripe detector works on a
// reduced copy where an EAN-8 or UPC-E shrinks to a few cells. The best long, confident
// proposals that no read covers yet are cut out at up to full resolution, searched for stripes
// again, and the crop's proposals swept for the two short retail codes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/modes.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/stripes/records.h"
#include "engine/fast_linear/line.h"
#include "engine/modes.h"
#include "engine/reads/read.h"
#include "support/expected.h"

namespace brontive::short_crop {

// Score 0.8 or more, at least 24 pixels long and 1.5 times as long as wide, touching no read.
std::vector<Envelope> eligible_proposals(std::span<const Envelope> proposals, std::span<const read::Read> reads);

// The decimation step of a crop of cw x ch pixels with `budget` pixels left, or nothing when
// the crop is not used (too small, over 1,048,576 pixels, under 256 pixels of budget, or fewer
// than 3 pixels a side once decimated).
std::optional<std::uint64_t> crop_step(std::uint64_t cw, std::uint64_t ch, std::uint64_t budget);

// Appends the EAN-8 and UPC-E reads the crops give to `reads`; answers how many, or the error
// kind of the crop check, the stripe detector or the recovery.
Expected<std::size_t, sampling::Error> recover(stripes::Detector& detector, const sampling::ImageView& image,
                                               std::span<const Envelope> proposals, std::uint32_t formats,
                                               fast_linear::Sampler<fast_linear::kMedium>& sampler,
                                               std::vector<read::Read>& reads);

}  // namespace brontive::short_crop
