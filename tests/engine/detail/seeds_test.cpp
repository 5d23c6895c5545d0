// Seeds of the detail search: the block grid, the separation, the mode's cap, the refined reading
// direction and the seed envelopes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/modes.h"
#include "core/stripes/stripe_images.h"
#include "engine/detail/seeds.h"
#include "engine/modes.h"

namespace brontive::detail {
namespace {

using stripes::testing::TestImage;

// Vertical bars of period 8 over the block whose corner is (1 + 24 i, 1 + 24 j), drawn so that
// the block's lattice points sit on bar edges; `dark` sets the strength.
void stripe_block(TestImage& image, std::uint64_t i, std::uint64_t j, std::uint8_t dark = 30) {
    for (std::uint64_t y = 24 * j; y < 24 * j + 26 && y < image.height; ++y)
        for (std::uint64_t x = 24 * i; x < 24 * i + 26 && x < image.width; ++x) {
            const std::uint64_t phase = (x + 8 - 1) % 8;  // relative to the block's lattice at 1 mod 8
            image.set(x, y, phase >= 1 && phase <= 4 ? dark : 220);
        }
}

TEST(DetailSeeds, GridSeparationAndCaps) {
    EXPECT_TRUE(seeds(kHigh, TestImage(25, 300, 0).view()).empty());
    EXPECT_TRUE(seeds(kHigh, TestImage(300, 300, 90).view()).empty());
    TestImage small(26, 26, 220);
    stripe_block(small, 0, 0);
    const auto one = seeds(kHigh, small.view());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x, 13.0);
    EXPECT_EQ(one[0].y, 13.0);
    EXPECT_GT(one[0].strength, 5.0);

    // 120 pixels apart only the stronger one; 144 apart both, strongest first.
    for (const auto& [second_block, expected] : {std::pair{5u, 1u}, std::pair{6u, 2u}}) {
        TestImage image(300, 100, 220);
        stripe_block(image, 0, 0, 80);
        stripe_block(image, second_block, 0, 30);
        const auto found = seeds(kHigh, image.view());
        ASSERT_EQ(found.size(), expected);
        EXPECT_EQ(found[0].x, 13.0 + 24.0 * second_block);
        if (expected == 2) {
            EXPECT_EQ(found[1].x, 13.0);
        }
    }

    // Equal strengths keep the blocks' row order; medium keeps two seeds.
    TestImage three(300, 300, 220);
    stripe_block(three, 6, 0);
    stripe_block(three, 0, 6);
    stripe_block(three, 0, 0);
    const auto all = seeds(kVeryHigh, three.view());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].strength, all[2].strength);
    EXPECT_EQ((std::pair{all[0].x, all[0].y}), (std::pair{13.0, 13.0}));
    EXPECT_EQ((std::pair{all[1].x, all[1].y}), (std::pair{157.0, 13.0}));
    EXPECT_EQ((std::pair{all[2].x, all[2].y}), (std::pair{13.0, 157.0}));
    EXPECT_EQ(seeds(kMedium, three.view()).size(), 2u);
}

TEST(DetailRefinedAngle, ReadingDirectionAcrossTheBars) {
    constexpr double kPi = std::numbers::pi;
    struct Case {
        const char* name;
        double bar_angle;  // direction across the bars, for the drawing
        double expected;
    };
    const Case cases[] = {{"vertical bars", 0.0, 0.0},
                          {"horizontal bars", kPi / 2, kPi / 2},
                          {"bars from top left to bottom right", -kPi / 4, -kPi / 4}};
    for (const Case& c : cases) {
        TestImage image(100, 100, 220);
        stripes::testing::draw_bars(image, 0, 0, 100, 100, 8.0, c.bar_angle);
        const double theta = refined_angle(image.view(), 50, 50);
        // The orientation is a line: pi / 2 and -pi / 2 are the same.
        EXPECT_NEAR(std::sin(2 * (theta - c.expected)), 0.0, 0.04) << c.name;
        EXPECT_GT(std::cos(2 * (theta - c.expected)), 0.0) << c.name;
        EXPECT_LE(std::fabs(theta), kPi / 2) << c.name;
    }
    EXPECT_EQ(refined_angle(TestImage(50, 50, 100).view(), 25, 25), 0.0);
    EXPECT_EQ(refined_angle(TestImage(50, 50, 100).view(), 0, 0), 0.0);  // window clipped at the border
    EXPECT_TRUE(std::isnan(refined_angle(TestImage(50, 50, 100).view(), -40, 25)));
    EXPECT_TRUE(std::isnan(refined_angle(TestImage(50, 50, 100).view(), std::nan(""), 25)));
}

TEST(DetailSeedProposals, StripedSeedsNotYetReadBecomeEnvelopes) {
    // Wide vertical bars around one block: both probes (256 and 512 long) cross many bars.
    TestImage image(700, 200, 220);
    for (std::uint64_t y = 0; y < 200; ++y)
        for (std::uint64_t x = 50; x < 650; ++x)
            if ((x + 7) % 8 >= 1 && (x + 7) % 8 <= 4 && y >= 60 && y < 140) image.set(x, y, 30);
    const auto found = seeds(kHigh, image.view());
    ASSERT_FALSE(found.empty());
    const auto envelopes = seed_proposals(kHigh, image.view(), {});
    ASSERT_GE(envelopes.size(), 2u);
    const Quad& shorter = envelopes[0].quad;
    const Quad& longer = envelopes[1].quad;
    EXPECT_NEAR(std::hypot(shorter[1].x - shorter[0].x, shorter[1].y - shorter[0].y), 256, 1e-9);
    EXPECT_NEAR(std::hypot(longer[1].x - longer[0].x, longer[1].y - longer[0].y), 512, 1e-9);
    EXPECT_NEAR(std::hypot(shorter[3].x - shorter[0].x, shorter[3].y - shorter[0].y), 64, 1e-9);
    EXPECT_EQ(envelopes[0].score, found[0].strength);

    // A read whose polygon covers every seed leaves nothing to propose.
    read::Read read;
    read.polygon = {0, 0, 700, 0, 700, 200, 0, 200};
    EXPECT_TRUE(seed_proposals(kHigh, image.view(), std::vector{read}).empty());
    EXPECT_TRUE(seed_proposals(kHigh, TestImage(300, 300, 90).view(), {}).empty());
}

}  // namespace
}  // namespace brontive::detail
