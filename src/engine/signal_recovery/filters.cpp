#include "engine/signal_recovery/filters.h"

#include <algorithm>
#include <array>

#include "multiformat/qr_enhance/sharpen.h"

namespace brontive::signal_recovery {

std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::uint64_t width,
                                  std::uint64_t height, std::uint32_t amount) {
    return multiformat::qr_enhance::sharpen(gray, width, height, amount);
}

std::vector<std::uint8_t> equalize(std::span<const std::uint8_t> gray) {
    std::array<std::uint64_t, 256> histogram{};
    for (std::uint8_t p : gray) ++histogram[p];
    std::size_t top = 255;
    while (top > 0 && histogram[top] == 0) --top;
    const std::uint64_t darker = gray.size() - histogram[top];
    if (darker <= 254) return {gray.begin(), gray.end()};

    // The stretch divides by ⌊d / 255⌋, not d / 255: a level reaches 255 a little before the top
    // one when d is not a multiple of 255, which the clamp absorbs.
    const std::uint64_t q = darker / 255;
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
