// Whole-image filters that give the matrix decoders a second look at a gray image: an unsharp
// mask for soft symbols and a histogram equalisation for faint ones. Both return a new image and
// leave their input alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brontive::signal_recovery {

// p + amount × (p − the 5 × 5 binomial blur rounded half up), clamped to 0 … 255, the borders
// repeating the edge pixels. Empty for a zero width or height, or when gray holds fewer than
// width × height bytes.
std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::uint64_t width,
                                  std::uint64_t height, std::uint32_t amount);

// Every level mapped by the share of pixels darker than it, so the darkest level present becomes 0
// and the brightest 255. An image with at most 254 pixels below its brightest level comes back
// unchanged.
std::vector<std::uint8_t> equalize(std::span<const std::uint8_t> gray);

}  // namespace brontive::signal_recovery
