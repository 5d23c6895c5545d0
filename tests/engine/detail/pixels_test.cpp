// The detail search's bilinear sample against the same blend with the library's floor, bit for bit,
// at coordinates where a cheaper floor could go wrong.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/detail/detail_images.h"
#include "engine/detail/pixels.h"

namespace brontive::detail {
namespace {

using testing::TestImage;

double reference_sample(const sampling::ImageView& image, double x, double y) {
    x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, static_cast<double>(image.width - 1));
    y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, static_cast<double>(image.height - 1));
    const double fx0 = std::floor(x);
    const double fy0 = std::floor(y);
    const auto x0 = static_cast<std::uint64_t>(fx0);
    const auto y0 = static_cast<std::uint64_t>(fy0);
    const std::uint64_t x1 = std::min(x0 + 1, image.width - 1);
    const std::uint64_t y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - fx0;
    const double fy = y - fy0;
    return (1 - fy) * ((1 - fx) * gray(image, x0, y0) + fx * gray(image, x1, y0)) +
           fy * ((1 - fx) * gray(image, x0, y1) + fx * gray(image, x1, y1));
}

TEST(DetailSample, MatchesTheBlendWithTheLibraryFloor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double below_one = std::nextafter(1.0, 0.0);
    const double coordinates[] = {0.0,  -0.0, 0.25,      below_one, 1.0,   1.5,  2.0 - 1e-12, 2.5,
                                  3.0,  3.75, 4.0,       4.5,       -0.25, -7.0, -inf,        inf,
                                  nan,  1e9,  0x1p52,    0x1p60,    std::nextafter(0.0, 1.0)};
    TestImage gray_image(5, 5);
    for (std::uint64_t y = 0; y < 5; ++y)
        for (std::uint64_t x = 0; x < 5; ++x) gray_image.set(x, y, static_cast<std::uint8_t>(x * 50 + y * 7));
    // A dark first pixel, so a weight of zero meets a gray of zero.
    gray_image.set(0, 0, 0);
    // Colour views read the weighted sum, or the byte alone where the view says its colours are
    // equal: the same doubles either way.
    for (const std::uint64_t channels : {1u, 3u, 4u}) {
        const TestImage image = gray_image.with_channels(channels);
        sampling::ImageView marked = image.view();
        marked.equal_colours = channels != 1;
        for (const double x : coordinates)
            for (const double y : coordinates) {
                const auto expected = std::bit_cast<std::uint64_t>(reference_sample(image.view(), x, y));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(sample(image.view(), x, y)), expected)
                    << channels << " channels at " << x << ", " << y;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(sample(marked, x, y)), expected)
                    << channels << " channels, equal colours, at " << x << ", " << y;
            }
    }
}

}  // namespace
}  // namespace brontive::detail
