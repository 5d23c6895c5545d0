// The packed gray copy of an image that the additional-format decoders read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "support/expected.h"

namespace brontive::formats {

// width × height bytes, rows packed. A one-channel image whose stride equals its width is used
// in place; anything else is converted into `buffer`, which keeps its storage for the next image.
// Colour pixels become (77 R + 150 G + 29 B + 128) >> 8. Parameters for an unknown channel count.
Expected<std::span<const std::uint8_t>, sampling::Error> gray_image(const sampling::ImageView& image,
                                                           std::vector<std::uint8_t>& buffer);

}  // namespace brontive::formats
