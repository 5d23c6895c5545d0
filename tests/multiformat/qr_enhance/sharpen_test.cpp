/*
 * Pins down the sharpening filter on small gray frames: flat input, a vertical step, saturated
 * values and sizes that cannot be processed. Results are compared byte for byte, so a change in
 * kernel, rounding or border handling shows up here.
 */
#include "multiformat/qr_enhance/sharpen.h"

#include <gtest/gtest.h>

#include <vector>

namespace brontive::multiformat::qr_enhance {
namespace {

TEST(QrSharpen, UniformFrameIsUnchanged) {
    const std::vector<std::uint8_t> gray(7 * 5, 123);
    EXPECT_EQ(sharpen(gray, 7, 5), gray);
}

TEST(QrSharpen, StepGainsOvershootOnTwoPixelsEachSide) {
    std::vector<std::uint8_t> gray(20 * 3, 100);
    for (int y = 0; y < 3; ++y) {
        for (int x = 10; x < 20; ++x) gray[y * 20 + x] = 150;
    }
    const auto out = sharpen(gray, 20, 3);
    ASSERT_EQ(out.size(), gray.size());
    // Columns 6 to 13, with the step between 9 and 10. The change is symmetric: -6 and -32 on the
    // dark side, +32 and +6 on the bright side.
    const std::vector<std::uint8_t> expected = {100, 100, 94, 68, 182, 156, 150, 150};
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + y * 20 + 6, out.begin() + y * 20 + 14), expected);
    }
}

TEST(QrSharpen, LonePixelAndClamping) {
    std::vector<std::uint8_t> gray(7 * 7, 255);
    gray[3 * 7 + 3] = 0;
    // Sharpening pushes black lower and white higher, so clamping to 0..255 returns the input.
    const auto out = sharpen(gray, 7, 7);
    EXPECT_EQ(out, gray);
}

TEST(QrSharpen, DegenerateSizes) {
    EXPECT_EQ(sharpen(std::vector<std::uint8_t>{42}, 1, 1), std::vector<std::uint8_t>{42});
    EXPECT_TRUE(sharpen({}, 0, 5).empty());
    EXPECT_TRUE(sharpen(std::vector<std::uint8_t>(4), 4, 0).empty());
    EXPECT_TRUE(sharpen(std::vector<std::uint8_t>(3), 2, 2).empty());  // too few bytes
}

}  // namespace
}  // namespace brontive::multiformat::qr_enhance
