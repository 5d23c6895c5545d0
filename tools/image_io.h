// Reading PNG, JPEG, PGM and PPM files into packed 8-bit pixels, for the scan tool and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brontive::tools {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;  // 1 (gray), 3 (RGB) or 4 (RGBA)
    std::vector<std::uint8_t> pixels;  // rows packed: stride = width * channels
};

// Reads the file, choosing the decoder by its signature bytes. On failure returns false and sets
// `error` to a message that names the file.
bool load_image(const std::string& path, Image& image, std::string& error);

// Converts to one gray byte per pixel with the weights 0.299, 0.587, 0.114.
Image to_gray(const Image& image);

}  // namespace brontive::tools
