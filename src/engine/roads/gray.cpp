/*
 * Gives the caller a packed gray view of an image, copying or converting only when the pixels are
 * not in that form already.
 */
#include "engine/roads/gray.h"

#include <cstring>

namespace brontive::formats {

Expected<std::span<const std::uint8_t>, sampling::Error> gray_image(const sampling::ImageView& image,
                                                           std::vector<std::uint8_t>& buffer) {
    const std::size_t w = image.width, h = image.height;
    // The span points into the caller's pixels and `buffer` stays untouched, so the image must
    // outlive it.
    if (image.channels == 1 && image.stride == image.width) return std::span<const std::uint8_t>(image.data, w * h);
    if (image.channels != 1 && image.channels != 3 && image.channels != 4) return unexpected(sampling::Error::Parameters);
    buffer.resize(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = image.data + y * image.stride;
        std::uint8_t* dst = buffer.data() + y * w;
        if (image.channels == 1) {
            std::memcpy(dst, src, w);
            continue;
        }
        // Stepping by the channel count skips a fourth byte, which does not affect the gray level.
        for (std::size_t x = 0; x < w; ++x, src += image.channels)
            dst[x] = packed_gray(src);
    }
    return std::span<const std::uint8_t>(buffer.data(), w * h);
}

}  // namespace brontive::formats
