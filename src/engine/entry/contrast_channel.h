// The one colour channel in which a label's bars stand out most. The gray image weighs red,
// green and blue by how bright they look; bars whose difference from their ground lies in one
// channel (black on red, blue on white) keep little of it there, and glare, which whitens every
// channel alike, takes part of what is left. That channel alone, its levels stretched, gives the
// decoders the difference back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sampling/image_view.h"

namespace brontive::formats {

// The contrast of one plane: the sum of the absolute differences between pixels two apart, across
// and down, at every second pixel of every second row. Bars, whatever their angle, make most of
// it; pixels two apart measure a soft edge of two or three pixels whole.
struct ChannelContrast {
    std::uint64_t gray = 0;     // of the gray image, (77 R + 150 G + 29 B + 128) >> 8
    std::uint64_t best = 0;     // of the channel of most contrast
    std::uint32_t channel = 0;  // 0 red, 1 green, 2 blue
};

// The contrasts of a colour image (3 or 4 channels); all zero for a gray one or one under 3
// pixels a side.
ChannelContrast channel_contrast(const sampling::ImageView& image);

// The channel of most contrast as a gray image of width × height bytes, rows packed, its levels
// stretched so that the darkest and brightest hundredth of the pixels reach 0 and 255. Empty
// where gain_percent is 0, the image is gray, or the best channel's contrast is below
// gain_percent % of the gray image's (a channel that is not clearly better than the gray image
// gives the decoders nothing new).
std::vector<std::uint8_t> contrast_channel(const sampling::ImageView& image, std::uint32_t gain_percent);

}  // namespace brontive::formats
