// Reading PNG, JPEG, PGM and PPM files into packed 8-bit pixels, for the scan tool and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brontive::tools {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;  // 1 (gray) or 3 (RGB) from load_image
    std::vector<std::uint8_t> pixels;  // rows packed: stride = width * channels
};

// The largest image the library scans; bigger files are refused before their pixels are
// allocated.
inline constexpr std::uint64_t kMaxPixels = 0x2000000;

// The largest file an image of kMaxPixels can need in the most verbose form read, ASCII PPM with
// 16-bit samples (five digits and a separator each), with room for the header and comments.
// Longer files are refused without being read further.
inline constexpr std::uint64_t kMaxFileBytes = kMaxPixels * 3 * 6 + 65536;

// Reads the file ("-": standard input) front to back, choosing the decoder by its first bytes:
// PNG (any bit depth, palette, transparency), JPEG (gray, RGB, CMYK and YCCK), and binary or
// ASCII PGM and PPM (P5, P6, P2, P3; up to 16 bits a sample). Samples are scaled to 8 bits, CMYK becomes RGB, and transparent
// pixels are composited onto white, the paper a code is printed on. On failure returns false and
// sets `error` to a message that names the file and what is wrong with it.
bool load_image(const std::string& path, Image& image, std::string& error);

// Converts to one gray byte per pixel with the weights 0.299, 0.587, 0.114.
Image to_gray(const Image& image);

}  // namespace brontive::tools
