/*
 * Checks a retry that looks for matrix symbols in a large gray frame by reading a reduced copy of
 * it. The two helpers come first: scaled_length sets each side of the copy, and sample_indices
 * picks the source pixel behind each copy pixel. The retry itself then runs on a full frame, where
 * outlines must come back in full-frame pixels, and on images that hold nothing to read. The scans
 * checked here report truncated whether or not they found a symbol.
 */
#include "engine/high_front/scaled_retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/modes.h"
#include "support/bounds.h"
#include "support/fixture.h"

namespace brontive::formats {
namespace {

TEST(ScaledMatrixRetry, CopySizeRoundsToNearestAndKeepsThreePixels) {
    struct Case {
        std::uint64_t width, height, target, w, h;
    };
    // 10 * 960 / 1921 = 4.997 gives 5, while 10 * 1200 / 1921 = 6.25 gives 6. The thin frames
    // would round to 1 (3 * 960 / 5000 = 0.58) and are raised to 3.
    const Case cases[] = {
        {4000, 3000, 960, 960, 720},  {1921, 10, 960, 960, 5}, {1921, 10, 1200, 1200, 6},
        {5000, 3, 960, 960, 3},       {3, 5000, 1600, 3, 1600}, {2000, 1500, 1200, 1200, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.target);
        const auto long_side = std::max(c.width, c.height);
        EXPECT_EQ(scaled_length(c.width, long_side, c.target), c.w);
        EXPECT_EQ(scaled_length(c.height, long_side, c.target), c.h);
    }
}

TEST(ScaledMatrixRetry, SamplesTakeTheNearestPixelCentreAndStayInside) {
    // Index i is (i + 0.5) * 4000 / 960 rounded down: 2.08, 6.25 and 10.4 at the start, 3997.9 at
    // the end.
    const auto columns = sample_indices(4000, 960);
    ASSERT_EQ(columns.size(), 960u);
    EXPECT_EQ((std::vector<std::uint64_t>(columns.begin(), columns.begin() + 3)),
              (std::vector<std::uint64_t>{2, 6, 10}));
    EXPECT_EQ(columns.back(), 3997u);
    // More copy pixels than source pixels repeat the source ones and never pass the last.
    EXPECT_EQ(sample_indices(3, 5), (std::vector<std::uint64_t>{0, 0, 1, 2, 2}));
}

// A QR Code at 32 pixels per module in a 4000 x 3000 frame, read on its 960 x 720 copy.
TEST(ScaledMatrixRetry, ReadsALargeSymbolOnTheCopyAndMapsItBack) {
    const tools::Image symbol = test::load_gray_fixture("qr/png_v3.png");  // 8 pixels per module
    // 37 modules of 8 pixels: 29 of symbol and a quiet zone of 4 on either side.
    ASSERT_EQ(symbol.width, 296u);
    constexpr std::uint64_t kWidth = 4000, kHeight = 3000, kScale = 4, kX = 1400, kY = 900;
    std::vector<std::uint8_t> gray(kWidth * kHeight, 255);
    for (std::uint64_t y = 0; y < symbol.height * kScale; ++y)
        for (std::uint64_t x = 0; x < symbol.width * kScale; ++x)
            gray[(kY + y) * kWidth + kX + x] = symbol.pixels[(y / kScale) * symbol.width + x / kScale];

    for (const FrontMode* mode : {&kHigh, &kVeryHigh}) {
        for (const multiformat::ScanDepth effort : {multiformat::ScanDepth::Standard, multiformat::ScanDepth::Thorough}) {
            SCOPED_TRACE(testing::Message() << mode->report_name << " depth " << static_cast<int>(effort));
            // The modules shrink from 32 pixels to 7.68 on the copy.
            const auto scan = scaled_matrix_retry(*mode, gray, kWidth, kHeight, 960, effort);
            EXPECT_TRUE(scan.truncated);
            ASSERT_EQ(scan.detections.size(), 1u);
            EXPECT_EQ(scan.detections[0].text, "Hello PNG");
            // The symbol's 29 modules start after a quiet zone of 4, in full-frame pixels.
            test::expect_bounds(scan.detections[0].polygon, kX + 4 * 32, kY + 4 * 32, kX + 33 * 32, kY + 33 * 32,
                                40.0f);
        }
    }
}

TEST(ScaledMatrixRetry, AnEmptyOrShortImageGivesAnEmptyTruncatedScan) {
    const std::vector<std::uint8_t> gray(100, 255);
    // A zero width, 110 pixels claimed from 100 bytes, and a complete but blank image.
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 10}, {10, 11}, {10, 10}}) {
        const auto scan = scaled_matrix_retry(kHigh, gray, w, h, 960, multiformat::ScanDepth::Thorough);
        EXPECT_TRUE(scan.detections.empty());
        EXPECT_TRUE(scan.truncated);
    }
}

}  // namespace
}  // namespace brontive::formats
