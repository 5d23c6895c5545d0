/*
 * Processes packed 8-bit gray buffers, one byte a pixel with no row padding, and keeps no state
 * between calls. Sharpening and blurring are handed on to the QR enhancement code. The noise
 * measure and the equalisation are worked out here, both from a histogram, so neither has to sort
 * pixels.
 */
#include "engine/signal_recovery/filters.h"

#include <algorithm>
#include <array>

#include "multiformat/qr_enhance/sharpen.h"

namespace brontive::signal_recovery {

std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::uint64_t width,
                                  std::uint64_t height, std::uint32_t amount) {
    return multiformat::qr_enhance::sharpen(gray, width, height, amount);
}

std::vector<std::uint8_t> smooth(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height) {
    return multiformat::qr_enhance::blur(gray, width, height);
}

std::uint32_t noise_level(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height) {
    // Dividing the buffer size avoids the overflow that width × height could have.
    if (width < 3 || height < 3 || height > gray.size() / width) return 0;
    constexpr std::uint32_t kCap = 1023;
    std::array<std::uint64_t, kCap + 1> histogram{};
    std::uint64_t count = 0;
    for (std::uint64_t y = 1; y + 1 < height; y += 2) {
        const std::uint8_t* up = gray.data() + (y - 1) * width;
        const std::uint8_t* row = up + width;
        const std::uint8_t* down = row + width;
        for (std::uint64_t x = 1; x + 1 < width; x += 2) {
            const std::int32_t corners = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
            const std::int32_t sides = up[x] + down[x] + row[x - 1] + row[x + 1];
            // Flat areas and straight upright or level edges cancel: columns 0, 0, 200 give
            // corners 400, sides 200 and r = 400 - 400 + 0 = 0.
            const std::int32_t r = corners - 2 * sides + 4 * row[x];
            ++histogram[std::min<std::uint32_t>(static_cast<std::uint32_t>(r < 0 ? -r : r), kCap)];
            ++count;
        }
    }
    if (count == 0) return 0;
    // The lower median: the first level at which half of the samples are reached.
    std::uint64_t seen = 0;
    for (std::uint32_t level = 0; level <= kCap; ++level) {
        seen += histogram[level];
        if (2 * seen >= count) return level;
    }
    return kCap;
}

std::vector<std::uint8_t> equalize(std::span<const std::uint8_t> gray) {
    std::array<std::uint64_t, 256> histogram{};
    for (std::uint8_t p : gray) ++histogram[p];
    std::size_t top = 255;
    while (top > 0 && histogram[top] == 0) --top;
    const std::uint64_t darker = gray.size() - histogram[top];
    // Also keeps q below from being zero, and returns an empty image as it is.
    if (darker <= 254) return {gray.begin(), gray.end()};

    // The stretch divides by ⌊d / 255⌋, not d / 255: a level reaches 255 a little before the top
    // one when d is not a multiple of 255, which the clamp absorbs.
    const std::uint64_t q = darker / 255;
    // Starting at about half of q rounds the quotient to nearest. With 1000 darker pixels q is 3
    // and sum starts at 1, so a level with 300 pixels below it maps to 301 / 3 = 100.
    std::uint64_t sum = darker / 510;
    std::array<std::uint8_t, 256> table{};
    for (std::size_t j = 0; j < 256; ++j) {
        table[j] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, sum / q));
        sum += histogram[j];
    }
    std::vector<std::uint8_t> out(gray.size());
    std::transform(gray.begin(), gray.end(), out.begin(), [&](std::uint8_t p) { return table[p]; });
    return out;
}

}  // namespace brontive::signal_recovery
