/*
 * Picks the colour channel in which nearby pixels differ most and, if it beats the gray level by
 * enough, returns it as a one-byte plane stretched to the full range. channel_contrast does the
 * measuring on a sparse grid; contrast_channel decides, copies the channel while counting its
 * levels, and remaps it. An empty vector means that no plane is offered.
 */
#include "engine/entry/contrast_channel.h"

#include <array>
#include <cstdlib>

#include "engine/roads/gray.h"

namespace brontive::formats {
namespace {

// The share of the pixels, in hundredths, that the stretch lets reach 0 and 255 at either end: a
// glare spot or a shadow takes a few pixels beyond the bars' levels, and the bars keep the range.
constexpr std::uint64_t kClipHundredths = 1;

// Below 3 pixels a side has no two pixels that lie two apart, which is the distance the contrast
// is measured over.
bool colour(const sampling::ImageView& image) {
    return (image.channels == 3 || image.channels == 4) && image.width >= 3 && image.height >= 3;
}

// The channel's byte of a pixel, or for channel 3 its packed gray level.
std::uint32_t level(const std::uint8_t* pixel, std::uint32_t channel) {
    return channel < 3 ? pixel[channel] : packed_gray(pixel);
}

}  // namespace

ChannelContrast channel_contrast(const sampling::ImageView& image) {
    ChannelContrast out;
    if (!colour(image)) return out;
    std::array<std::uint64_t, 4> sums{};
    const std::uint64_t step = image.channels;
    // Each sampled pixel is compared with those two to the right and two below; the loop bounds
    // keep both in the image. A width of 5 samples columns 0 and 2.
    for (std::uint64_t y = 0; y + 2 < image.height; y += 2) {
        const std::uint8_t* row = image.data + y * image.stride;
        const std::uint8_t* below = row + 2 * image.stride;
        for (std::uint64_t x = 0; x + 2 < image.width; x += 2) {
            const std::uint8_t* p = row + x * step;
            for (std::uint32_t c = 0; c < 4; ++c) {
                const int here = static_cast<int>(level(p, c));
                sums[c] += static_cast<std::uint64_t>(std::abs(static_cast<int>(level(p + 2 * step, c)) - here)) +
                           static_cast<std::uint64_t>(std::abs(static_cast<int>(level(below + x * step, c)) - here));
            }
        }
    }
    out.gray = sums[3];
    for (std::uint32_t c = 0; c < 3; ++c) {
        // The strict comparison gives a tie to the lower channel.
        if (sums[c] > out.best) {
            out.best = sums[c];
            out.channel = c;
        }
    }
    return out;
}

std::vector<std::uint8_t> contrast_channel(const sampling::ImageView& image, std::uint32_t gain_percent) {
    if (gain_percent == 0 || !colour(image)) return {};
    const ChannelContrast contrast = channel_contrast(image);
    // With a gain of 120 and a gray sum of 1000 the channel needs at least 1200. The second test
    // still asks for a real lead when the gain is 100 or less, and turns down an image whose sums
    // are all 0.
    if (contrast.best * 100 < contrast.gray * gain_percent || contrast.best <= contrast.gray) return {};

    const std::uint64_t w = image.width, h = image.height;
    std::vector<std::uint8_t> plane(w * h);
    std::array<std::uint64_t, 256> histogram{};
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* src = image.data + y * image.stride + contrast.channel;
        std::uint8_t* dst = plane.data() + y * w;
        for (std::uint64_t x = 0; x < w; ++x, src += image.channels) {
            dst[x] = *src;
            ++histogram[*src];
        }
    }
    // Rounds down: 200 x 100 pixels give 200, and fewer than 100 pixels give 0, which skips just
    // the unused levels.
    const std::uint64_t clip = w * h * kClipHundredths / 100;
    std::uint32_t lo = 0, hi = 255;
    // Stops at the first level whose running count exceeds the clip. If levels 0 to 9 hold 200
    // pixels and level 10 holds 50, a clip of 200 gives lo = 10. The loop below does the same
    // downwards from 255.
    for (std::uint64_t below = histogram[0]; lo < 255 && below <= clip; below += histogram[++lo]) {
    }
    for (std::uint64_t above = histogram[255]; hi > 0 && above <= clip; above += histogram[--hi]) {
    }
    // A channel of one level ends with lo equal to hi, and the span divides below.
    if (hi <= lo) return {};
    const std::uint32_t span = hi - lo;
    std::array<std::uint8_t, 256> map{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        const std::uint32_t from = v <= lo ? 0 : v >= hi ? span : v - lo;
        // Half the span is added to round to nearest. With lo 50 and hi 150, level 75 becomes (25
        // * 255 + 50) / 100 = 64, while 50 and below give 0 and 150 and above give 255.
        map[v] = static_cast<std::uint8_t>((from * 255 + span / 2) / span);
    }
    for (auto& v : plane) v = map[v];
    return plane;
}

}  // namespace brontive::formats
