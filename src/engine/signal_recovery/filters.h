// Whole-image filters that give the decoders a second look at a gray image: an unsharp mask for
// soft symbols, a histogram equalisation for faint ones and a blur for noisy ones. Each returns a
// new image and leaves its input alone; the noise measure says when the blur is worth making.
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

// The 5 × 5 binomial blur, rounded half up, the borders repeating the edge pixels: the noise of
// a dim, amplified exposure falls to about a third while bars of two pixels and more keep their
// edges. Empty under the same conditions as sharpen.
std::vector<std::uint8_t> smooth(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height);

// The median magnitude of the 3 × 3 Laplacian (1 −2 1 / −2 4 −2 / 1 −2 1) at every second inner
// pixel of every second inner row, capped at 1023: about 4 times the standard deviation of the
// pixel noise. The median ignores the edges of bars and print, which hold few of the pixels. 0 for
// an image under 3 pixels a side or a short buffer.
std::uint32_t noise_level(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height);

}  // namespace brontive::signal_recovery
