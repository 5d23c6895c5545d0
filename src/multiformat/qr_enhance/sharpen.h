// Unsharp masking of a gray frame, used to give the matrix detectors a second look at soft or
// low-contrast symbols.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brontive::multiformat::qr_enhance {

// A new width × height frame in which every pixel moves away from the 5 × 5 binomial blur of its
// neighbourhood by twice the difference (3 p − 2 blur, clamped to 0 … 255). Borders repeat the
// edge pixels. Empty for a zero width or height, or when `gray` holds fewer than width × height
// bytes. The input is left alone.
std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::uint64_t width,
                                  std::uint64_t height);

// The same mask with any strength: p + amount × (p − blur), clamped to 0 … 255.
std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::uint64_t width,
                                  std::uint64_t height, std::uint32_t amount);

// The 5 × 5 binomial blur itself, rounded half up, under the same rules (borders repeat, empty
// for a zero side or a short buffer): the mask's reference image, and on its own a smoothing of
// pixel noise about one pixel wide.
std::vector<std::uint8_t> blur(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height);

}  // namespace brontive::multiformat::qr_enhance
