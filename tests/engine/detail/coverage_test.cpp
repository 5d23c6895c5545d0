// Coverage by existing reads: inside the polygon, or beside its axis where the bars continue.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/detail/coverage.h"
#include "engine/detail/detail_images.h"

namespace brontive::detail {
namespace {

using testing::rect;
using testing::TestImage;

// Clean vertical bars of irregular widths in [x0, x1) x [y0, y1) on a light background.
void draw_bars(TestImage& image, std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1) {
    static constexpr int kWidths[] = {3, 2, 5, 4, 2, 6, 3, 3, 4, 2, 5};
    std::uint64_t x = x0;
    for (std::size_t i = 0; x < x1; ++i) {
        const auto width = static_cast<std::uint64_t>(kWidths[i % 11]);
        if (i % 2 == 0)
            for (std::uint64_t c = x; c < std::min(x + width, x1); ++c)
                for (std::uint64_t y = y0; y < y1; ++y) image.set(c, y, 30);
        x += width;
    }
}

TEST(DetailCovered, BarsContinuingBeyondTheBand) {
    TestImage image(400, 300, 220);
    draw_bars(image, 50, 350, 100, 200);
    const Quad band = rect(50, 140, 350, 160);  // a 300-pixel read over the middle 20 of 100-high bars
    struct Case {
        const char* name;
        double x, y;
        bool covered;
    };
    const Case cases[] = {
        {"inside the band", 200, 150, true},
        {"on the bars above", 200, 110, true},
        {"on the bars below", 120, 195, true},
        {"past the bars' top", 200, 80, false},
        {"past the bars' bottom", 200, 230, false},
        {"beyond the axis end", 380, 150, false},
        {"before the axis start", 30, 120, false},
        {"not a number", std::nan(""), 120, false},
    };
    for (const Case& c : cases) EXPECT_EQ(covered(image.view(), band, c.x, c.y), c.covered) << c.name;

    // A light line across the bars between the axis and the point breaks the continuity, though
    // the profile at the point itself matches again.
    for (std::uint64_t x = 0; x < 400; ++x) image.set(x, 125, 220);
    EXPECT_FALSE(covered(image.view(), band, 200, 110));
    EXPECT_TRUE(covered(image.view(), band, 200, 130));
}

TEST(DetailCovered, DistanceLimitFollowsTheAxisLength) {
    TestImage image(500, 420, 220);
    draw_bars(image, 50, 450, 0, 420);
    const Quad long_read = rect(50, 200, 450, 220);  // 400 long: limit 128 from the axis at y = 210
    EXPECT_TRUE(covered(image.view(), long_read, 250, 210 - 120));
    EXPECT_FALSE(covered(image.view(), long_read, 250, 210 - 130));
    const Quad short_read = rect(150, 200, 350, 220);  // 200 long: limit 100
    EXPECT_TRUE(covered(image.view(), short_read, 250, 210 + 95));
    EXPECT_FALSE(covered(image.view(), short_read, 250, 210 + 105));
}

TEST(DetailCovered, DegenerateAndFeaturelessCases) {
    TestImage bars(400, 300, 220);
    draw_bars(bars, 50, 350, 100, 200);
    // A read with no height: a point on its axis lies outside the polygon and needs no walk at
    // all (zero half-pixel steps).
    const Quad flat{{{{50, 150}, {350, 150}, {350, 150}, {50, 150}}}};
    EXPECT_TRUE(covered(bars.view(), flat, 200, 150));
    EXPECT_TRUE(covered(bars.view(), flat, 200, 150.3));  // one step: the profiles at 0, s and s / 2
    // An axis shorter than 45 covers only its polygon.
    const Quad short_band = rect(100, 140, 144, 160);
    EXPECT_TRUE(covered(bars.view(), short_band, 120, 150));
    EXPECT_FALSE(covered(bars.view(), short_band, 120, 120));
    // Coinciding corners cover nothing.
    EXPECT_FALSE(covered(bars.view(), rect(200, 150, 200, 150), 200, 150));
    // A uniform image: only the polygon itself.
    const TestImage uniform(400, 300, 128);
    EXPECT_TRUE(covered(uniform.view(), rect(50, 140, 350, 160), 60, 145));
    EXPECT_FALSE(covered(uniform.view(), rect(50, 140, 350, 160), 60, 130));
}

}  // namespace
}  // namespace brontive::detail
