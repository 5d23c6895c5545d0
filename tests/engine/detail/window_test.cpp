// Window enlargement: interpolation in thirds, clamped at the window's edges, RGBA output, and the
// mapping between window and image points.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/stripes/stripe_images.h"
#include "engine/detail/window.h"

namespace brontive::detail {
namespace {

using stripes::testing::TestImage;

TEST(DetailWindow, InterpolationIndicesAndWeights) {
    struct Case {
        std::uint64_t k, base, next;
        std::uint16_t weight;
    };
    // n = 4: output 0 copies pixel 0, 1, 4, 7 copy pixels 0, 1, 2; 2 and 3 lie a third and two
    // thirds of the way to pixel 1; 11 is clamped to the last pixel.
    for (const Case c : {Case{0, 0, 1, 0}, Case{1, 0, 1, 0}, Case{2, 0, 1, 1}, Case{3, 0, 1, 2}, Case{4, 1, 2, 0},
                         Case{6, 1, 2, 2}, Case{7, 2, 3, 0}, Case{10, 3, 3, 0}, Case{11, 3, 3, 1}}) {
        const Interpolation i = interpolation(c.k, 4);
        EXPECT_EQ(i.base, c.base) << c.k;
        EXPECT_EQ(i.next, c.next) << c.k;
        EXPECT_EQ(i.weight, c.weight) << c.k;
    }
}

TEST(DetailWindow, EnlargedPixelsAreTheRoundedBilinearSample) {
    // Random colour pixels; a window touching the right and bottom borders.
    TestImage image(23, 17, 0, 4);
    std::mt19937 rng(7);
    for (std::uint8_t& b : image.pixels) b = static_cast<std::uint8_t>(rng());
    Window window;
    Upscaler scratch;
    ASSERT_FALSE(enlarge(image.view(), 9, 6, 14, 11, window, scratch));
    const sampling::ImageView out = window.view();
    ASSERT_EQ(out.width, 42u);
    ASSERT_EQ(out.height, 33u);
    ASSERT_EQ(out.stride, 168u);
    ASSERT_EQ(out.length, 36u * 14 * 11);
    const auto source = [&](double wx, double wy, std::uint64_t c) {
        wx = std::clamp(wx, 0.0, 13.0);
        wy = std::clamp(wy, 0.0, 10.0);
        const auto x0 = static_cast<std::uint64_t>(wx), y0 = static_cast<std::uint64_t>(wy);
        const std::uint64_t x1 = std::min<std::uint64_t>(x0 + 1, 13), y1 = std::min<std::uint64_t>(y0 + 1, 10);
        const auto px = [&](std::uint64_t x, std::uint64_t y) {
            return static_cast<double>(image.pixels[((6 + y) * 23 + 9 + x) * 4 + c]);
        };
        const double fx = wx - static_cast<double>(x0), fy = wy - static_cast<double>(y0);
        return (1 - fy) * ((1 - fx) * px(x0, y0) + fx * px(x1, y0)) + fy * ((1 - fx) * px(x0, y1) + fx * px(x1, y1));
    };
    for (std::uint64_t j = 0; j < 33; ++j)
        for (std::uint64_t g = 0; g < 42; ++g) {
            const std::uint8_t* p = out.data + j * out.stride + g * 4;
            for (std::uint64_t c = 0; c < 3; ++c) {
                const double expected = source((static_cast<double>(g) - 1) / 3, (static_cast<double>(j) - 1) / 3, c);
                ASSERT_LE(std::fabs(p[c] - expected), 0.5 + 1e-9) << g << "," << j << " channel " << c;
            }
            ASSERT_EQ(p[3], 255);
        }
    // Columns 1, 4, 7 ... and row 0 copy the window's pixels exactly.
    EXPECT_EQ(out.data[4 * 4 + 1], image.pixels[(6 * 23 + 10) * 4 + 1]);
    EXPECT_EQ(out.data[0], image.pixels[(6 * 23 + 9) * 4]);
}

TEST(DetailWindow, ColourImagesOfGrayPixelsEnlargeAsTheGrayImage) {
    // Gray pixels stored as RGB or RGBA (with any fourth byte) give the gray image's window byte
    // for byte, a coloured pixel outside the window too. A coloured pixel inside makes it a
    // colour window: its red and green are still the gray image's, and so is all of blue away
    // from that pixel. Windows of one column or row at the image's edges included.
    TestImage gray(23, 17, 0);
    std::mt19937 rng(11);
    for (std::uint8_t& b : gray.pixels) b = static_cast<std::uint8_t>(rng());
    TestImage rgba = gray.with_channels(4);
    for (std::uint64_t i = 3; i < rgba.pixels.size(); i += 4) rgba.pixels[i] = static_cast<std::uint8_t>(rng());
    rgba.pixels[(16 * 23 + 0) * 4 + 1] ^= 1;  // outside every window below
    struct Box {
        std::uint64_t x0, y0, w, h;
    };
    for (const Box box : {Box{4, 3, 15, 12}, Box{22, 0, 1, 16}, Box{1, 15, 22, 1}}) {
        const std::uint64_t x0 = box.x0, y0 = box.y0, w = box.w, h = box.h;
        const auto enlarged = [&](const TestImage& image) {
            Window window;
            Upscaler scratch;
            EXPECT_FALSE(enlarge(image.view(), x0, y0, w, h, window, scratch));
            return window.pixels;
        };
        // The window's view says its colours are equal exactly where they are: its reads take
        // the one-byte path only then.
        const auto equal_colours = [&](const TestImage& image) {
            Window window;
            Upscaler scratch;
            EXPECT_FALSE(enlarge(image.view(), x0, y0, w, h, window, scratch));
            return window.view().equal_colours;
        };
        const std::vector<std::uint8_t> expected = enlarged(gray);
        EXPECT_EQ(enlarged(gray.with_channels(3)), expected) << x0;
        EXPECT_EQ(enlarged(rgba), expected) << x0;
        EXPECT_TRUE(equal_colours(gray)) << x0;
        EXPECT_TRUE(equal_colours(rgba)) << x0;

        TestImage colour = rgba;
        const std::uint64_t px = x0 + w / 2, py = y0 + h / 2;
        colour.pixels[(py * 23 + px) * 4 + 2] ^= 0x40;
        EXPECT_FALSE(equal_colours(colour)) << x0;
        const std::vector<std::uint8_t> out = enlarged(colour);
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint64_t g = i / 4 % (3 * w), j = i / 4 / (3 * w);
            const bool near = g + 3 >= 3 * (px - x0) && g <= 3 * (px - x0) + 4 && j + 3 >= 3 * (py - y0) &&
                              j <= 3 * (py - y0) + 4;
            if (i % 4 != 2 || !near) {
                ASSERT_EQ(out[i], expected[i]) << x0 << " byte " << i;
            }
        }
        // Window output (3 m + 1, 3 n + 1) copies window pixel (m, n).
        const std::size_t at = ((3 * (py - y0) + 1) * 3 * w + 3 * (px - x0) + 1) * 4 + 2;
        EXPECT_EQ(out[at], colour.pixels[(py * 23 + px) * 4 + 2]) << x0;
        EXPECT_NE(out[at], expected[at]) << x0;
    }
}

TEST(DetailWindow, GrayThinAndInvalidWindows) {
    TestImage gray(10, 10, 0);
    for (std::uint64_t x = 0; x < 10; ++x) gray.set(x, 4, static_cast<std::uint8_t>(20 * x));
    Window window;
    Upscaler scratch;
    // One pixel high: three identical rows with equal red, green and blue.
    ASSERT_FALSE(enlarge(gray.view(), 2, 4, 5, 1, window, scratch));
    const sampling::ImageView out = window.view();
    ASSERT_EQ(out.height, 3u);
    for (std::uint64_t j = 0; j < 3; ++j)
        for (std::uint64_t g = 0; g < 15; ++g) {
            const std::uint8_t* p = out.data + j * out.stride + g * 4;
            EXPECT_EQ(p[0], out.data[g * 4]);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[0], p[2]);
        }
    EXPECT_EQ(out.data[14 * 4], 120);  // the last column copies the window's last pixel
    // The window is rebuilt in place for the next seed.
    ASSERT_FALSE(enlarge(gray.view(), 0, 0, 1, 1, window, scratch));
    EXPECT_EQ(window.view().width, 3u);
    EXPECT_EQ(window.pixels.size(), 36u);

    for (const auto& [x0, y0, w, h] : {std::array<std::uint64_t, 4>{0, 0, 0, 5}, {0, 0, 5, 0}, {6, 0, 5, 5},
                                      {0, 8, 5, 5}, {~0ull, 0, 2, 2}, {0, 0, 1ull << 40, 1ull << 40}})
        EXPECT_EQ(enlarge(gray.view(), x0, y0, w, h, window, scratch), sampling::Error::Parameters);

    // Points map from the window to the image and back exactly on this grid.
    window.x0 = 100;
    window.y0 = 40;
    EXPECT_EQ(window.to_image(Point{30, 9}), (Point{110, 43}));
    EXPECT_EQ(window.to_window(Point{110, 43}), (Point{30, 9}));
}

}  // namespace
}  // namespace brontive::detail
