// Cheap tests of whether a quadrilateral looks like a linear barcode before anything is decoded:
// how often the gray level alternates along scanlines across it.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::detail {

// The largest alternation count of eight scanlines across the probe (four between sides P0-P3 and
// P1-P2, then four between P1-P0 and P2-P3), stopping at the first running maximum that reaches
// `cap`, which it may exceed, so callers compare with >=. `sensitive` lowers the contrast a
// scanline needs and adds a count against the local mean, which finds faint bars on shading.
std::uint64_t evidence(const sampling::ImageView& image, const Quad& probe, bool sensitive, std::uint64_t cap);
// evidence's sensitive by name.
inline constexpr bool kSensitive = true;
inline constexpr bool kPlainEvidence = false;

struct RegionMasks {
    std::uint64_t strong = 0;  // many alternations; bit n is the full-frame region after the envelopes
    std::uint64_t shaped = 0;  // enough alternations and the size of a small linear symbol
};

// The masks of a list of envelopes (fewer than 64; only the first 64 get a bit).
RegionMasks retry_masks(const sampling::ImageView& image, std::span<const Envelope> envelopes);

}  // namespace brontive::detail
