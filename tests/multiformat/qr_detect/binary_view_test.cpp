// The point reads with the sides converted once against the view's own, at the points where
// the bounds tests and the truncation decide.
#include "multiformat/qr_detect/binary_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace brontive::multiformat::qr_detect {
namespace {

TEST(QrBinaryView, PointReadsAgreeWithTheViewsRead) {
    const std::uint64_t width = 7, height = 5;
    std::vector<std::uint8_t> pixels(width * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 3);
    const auto view = BinaryView::make(pixels, width, height);
    ASSERT_TRUE(view);
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> xs = {-0.0f, 0.0f, -1e-30f, 0.5f, 6.0f, 6.999999f, 7.0f, 7.0001f, -inf, inf, nan, 1e30f};
    std::vector<float> ys = {-0.0f, 0.0f, -0.5f, 2.25f, 4.999999f, 5.0f, -inf, inf, nan};
    int reads = 0;
    for (const float x : xs) {
        for (const float y : ys) {
            const Point p{x, y};
            with_point_reads(*view, [&](const auto& read) { EXPECT_EQ(read(p), view->read(p)) << x << " " << y; });
            ++reads;
        }
    }
    EXPECT_EQ(reads, static_cast<int>(xs.size() * ys.size()));
    // Sides past 2^24 take the view's own read.
    std::vector<std::uint8_t> line((std::uint64_t{1} << 24) + 3, 1);
    const auto wide = BinaryView::make(line, line.size(), 1);
    ASSERT_TRUE(wide);
    for (const float x : {16777216.0f, 16777218.0f, 3.5f, -1.0f}) {
        with_point_reads(*wide, [&](const auto& read) { EXPECT_EQ(read(Point{x, 0.5f}), wide->read(Point{x, 0.5f})) << x; });
    }
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
