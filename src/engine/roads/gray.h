// The packed gray copy of an image that the additional-format decoders read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "support/expected.h"

namespace brontive::formats {

// The gray level of a colour pixel whose red, green and blue bytes start at p.
inline std::uint8_t packed_gray(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
}

// width × height bytes, rows packed. A one-channel image whose stride equals its width is used
// in place; anything else is converted into `buffer`, which keeps its storage for the next image.
// Colour pixels become their packed_gray. Parameters for an unknown channel count.
Expected<std::span<const std::uint8_t>, sampling::Error> gray_image(const sampling::ImageView& image,
                                                           std::vector<std::uint8_t>& buffer);

}  // namespace brontive::formats
