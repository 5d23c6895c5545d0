/*
 * Computes a separable 5-tap binomial blur in integers and an unsharp mask on top of it. The blur
 * sums along the rows into unrounded 32-bit values, then down the columns, and rounds once at the
 * end. The mask overwrites the blurred buffer in place, so the empty vector that blur returns for
 * bad dimensions passes through as an empty result.
 */
#include "multiformat/qr_enhance/sharpen.h"

#include <algorithm>
#include <array>

namespace brontive::multiformat::qr_enhance {
namespace {

// The taps sum to 16, so two passes scale a pixel by 256, which the final shift by 8 divides out.
constexpr std::array<std::uint32_t, 5> kTaps = {1, 4, 6, 4, 1};

// Index i + d clamped to 0 … n − 1 (n ≥ 1), so the border pixels repeat.
std::uint64_t clamped(std::uint64_t i, int d, std::uint64_t n) {
    // i is unsigned, so a negative offset is subtracted as a magnitude; i + d below zero would
    // wrap.
    if (d < 0) {
        const auto back = static_cast<std::uint64_t>(-d);
        return i >= back ? i - back : 0;
    }
    return std::min(i + static_cast<std::uint64_t>(d), n - 1);
}

}  // namespace

std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::uint64_t width,
                                  std::uint64_t height) {
    return sharpen(gray, width, height, 2);
}

std::vector<std::uint8_t> blur(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return {};
    // Division avoids the overflow that width * height could have before the buffer is known to
    // hold that many pixels.
    if (height > gray.size() / width) return {};
    const std::uint64_t n = width * height;

    std::vector<std::uint32_t> rows(n);
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* line = gray.data() + y * width;
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint32_t sum = 0;
            for (int d = -2; d <= 2; ++d) sum += kTaps[d + 2] * line[clamped(x, d, width)];
            rows[y * width + x] = sum;
        }
    }

    std::vector<std::uint8_t> out(n);
    for (std::uint64_t y = 0; y < height; ++y) {
        std::array<const std::uint32_t*, 5> taps{};
        for (int d = -2; d <= 2; ++d) taps[d + 2] = rows.data() + clamped(y, d, height) * width;
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint32_t sum = 0;
            for (std::size_t k = 0; k < 5; ++k) sum += kTaps[k] * taps[k][x];
            // Adding half of 256 rounds half up; a flat 255 area gives (65280 + 128) >> 8 = 255,
            // so the byte cannot overflow.
            out[y * width + x] = static_cast<std::uint8_t>((sum + 128) >> 8);
        }
    }
    return out;
}

std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::uint64_t width,
                                  std::uint64_t height, std::uint32_t amount) {
    std::vector<std::uint8_t> out = blur(gray, width, height);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t b = out[i];
        const std::int64_t p = gray[i];
        // Signed, since p - b may be negative: p = 100, b = 110, amount = 2 gives 80.
        const std::int64_t v = p + static_cast<std::int64_t>(amount) * (p - b);
        out[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
    }
    return out;
}

}  // namespace brontive::multiformat::qr_enhance
