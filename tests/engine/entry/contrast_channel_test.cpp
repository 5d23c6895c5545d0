#include "engine/entry/contrast_channel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/modes.h"

namespace brontive::formats {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Vertical bars four pixels wide, `ink` on `ground`, in an image of the given channel count whose
// rows carry `padding` bytes beyond their pixels.
struct Bars {
    std::vector<std::uint8_t> bytes;
    sampling::ImageView view;
};

Bars bars(Rgb ink, Rgb ground, std::uint64_t channels, std::uint64_t padding) {
    constexpr std::uint64_t kWidth = 48, kHeight = 20;
    Bars out;
    const std::uint64_t stride = kWidth * channels + padding;
    out.bytes.assign(stride * kHeight, 0xA5);
    for (std::uint64_t y = 0; y < kHeight; ++y) {
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            const Rgb& colour = (x / 4) % 2 == 0 ? ink : ground;
            std::uint8_t* p = out.bytes.data() + y * stride + x * channels;
            if (channels == 1) {
                p[0] = colour[0];
                continue;
            }
            std::copy(colour.begin(), colour.end(), p);
        }
    }
    out.view = {out.bytes.data(), out.bytes.size(), kWidth, kHeight, channels, stride};
    return out;
}

struct Case {
    const char* name;
    Rgb ink, ground;
    std::uint64_t channels, padding;
    std::uint32_t gain_percent;
    bool kept;              // whether a channel comes back
    std::uint32_t channel;  // which, where one does
};

const Case kCases[] = {
    // Black on red: red holds the whole difference, the gray image a third of it.
    {"black on red", {30, 20, 20}, {200, 30, 30}, 3, 0, kChannelGainPercent, true, 0},
    {"black on red, padded RGBA rows", {30, 20, 20}, {200, 30, 30}, 4, 5, kChannelGainPercent, true, 0},
    // Blue on white: the bars differ in red and green, green weighs more in the gray image, but
    // red, where the blue ink is darkest, differs most.
    {"blue on white", {40, 90, 200}, {235, 235, 230}, 3, 0, kChannelGainPercent, true, 0},
    // A gray subject: every channel measures what the gray image does.
    {"gray subject in colour", {40, 40, 40}, {220, 220, 220}, 3, 0, kChannelGainPercent, false, 0},
    // A mode that does not look again.
    {"black on red in low", {30, 20, 20}, {200, 30, 30}, 3, 0, 0, false, 0},
    // A gray image has no channels to choose from.
    {"gray image", {30, 30, 30}, {200, 200, 200}, 1, 0, kChannelGainPercent, false, 0},
};

TEST(ContrastChannel, TakesTheChannelOfMostBarContrastStretched) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bars image = bars(c.ink, c.ground, c.channels, c.padding);
        const std::vector<std::uint8_t> plane = contrast_channel(image.view, c.gain_percent);
        if (!c.kept) {
            EXPECT_TRUE(plane.empty());
            continue;
        }
        EXPECT_EQ(channel_contrast(image.view).channel, c.channel);
        ASSERT_EQ(plane.size(), image.view.width * image.view.height);
        // Two levels, stretched to the whole range: the ink black, the ground white,
        // and nothing of the row padding read.
        for (std::uint64_t y = 0; y < image.view.height; ++y)
            for (std::uint64_t x = 0; x < image.view.width; ++x)
                ASSERT_EQ(plane[y * image.view.width + x], (x / 4) % 2 == 0 ? 0 : 255) << x << "," << y;
    }
}

}  // namespace
}  // namespace brontive::formats
