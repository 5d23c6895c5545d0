#include "multiformat/qr_detect/curved.h"

#include <gtest/gtest.h>

#include "qr_detect_support.h"

namespace brontive::multiformat::qr_detect::curved {
namespace {

TEST(QrBentModel, TentDisplacement) {
    const Bend rows{0, 2.0f, 0.5f};
    struct Case {
        std::uint64_t column;
        float shift;
    };
    for (const Case& c : {Case{28, 2.0f}, Case{3, 0.0f}, Case{53, 0.0f}, Case{15, 0.96f}}) {
        const Point p = bent_position(rows, 57, c.column, 10);
        EXPECT_FLOAT_EQ(p.x, static_cast<float>(c.column) + 0.5f);
        EXPECT_NEAR(p.y - 10.5f, c.shift, 1e-5f) << c.column;
    }
    const Point q = bent_position({1, -1.5f, 0.35f}, 57, 10, 15);  // columns bend, by row
    EXPECT_FLOAT_EQ(q.y, 15.5f);
    EXPECT_NEAR(q.x - 10.5f, -1.5f * (12.0f / 50.0f) / 0.35f, 1e-5f);
}

TEST(QrBentRecovery, SmallOrFlatSymbolsGiveNothing) {
    // Version 1 is never bent-recovered, whatever the image holds.
    testing::Canvas c(10, 10);
    const Homography identity = {1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_FALSE(recover(c.px, 10, 10, 21, identity));

    // A flat, clean symbol: both timing patterns already agree.
    const auto gray = testing::load_gray("upright-v3.png");
    std::vector<std::uint8_t> binary(gray.pixels.size());
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = gray.pixels[i] < 128;
    const Homography flat = {8, 0, 32, 0, 8, 32, 0, 0};
    EXPECT_FALSE(recover(binary, gray.width, gray.height, 29, flat));
    // The bytes must cover the image.
    EXPECT_FALSE(recover(binary, gray.width, gray.height + 1, 29, flat));
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect::curved
