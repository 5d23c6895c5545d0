// Probe evidence: alternation counts across bars, their contrast floors, the cap, the local-mean
// count on shading, and the two region masks.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/detail/evidence.h"
#include "engine/detail/seeds.h"
#include "engine/detail/detail_images.h"

namespace brontive::detail {
namespace {

using testing::bars;
using testing::rect;
using testing::TestImage;

TEST(DetailEvidence, CountsAlternationsAcrossBarsAboveTheContrastFloor) {
    const Quad probe = rect(60, 40, 140, 80);  // 80 long: scanlines of 100 samples over 100 pixels
    struct Case {
        std::uint8_t contrast;
        bool counts_sensitive, counts_plain;
    };
    for (const Case c : {Case{0, false, false}, Case{11, false, false}, Case{12, true, false}, Case{15, true, false},
                         Case{20, true, true}}) {
        SCOPED_TRACE(int(c.contrast));
        const TestImage image = bars(200, 120, 8, 100, static_cast<std::uint8_t>(100 + c.contrast));
        EXPECT_EQ(evidence(image.view(), probe, true, 1000) > 0, c.counts_sensitive);
        EXPECT_EQ(evidence(image.view(), probe, false, 1000) > 0, c.counts_plain);
    }
    // Roughly one alternation per bar edge across the bars: 100 pixels, an edge every 4.
    const TestImage image = bars(200, 120, 8, 30, 220);
    const std::uint64_t full = evidence(image.view(), probe, false, 1000);
    EXPECT_NEAR(static_cast<double>(full), 25.0, 2.0);
    // The same eight scanlines in another order when the corners are relabelled by one.
    const Quad shifted{{probe[1], probe[2], probe[3], probe[0]}};
    EXPECT_EQ(evidence(image.view(), shifted, false, 1000), full);
    // The first scanline's count is returned as soon as it reaches the cap, above it.
    EXPECT_EQ(evidence(image.view(), probe, false, 1), full);
}

TEST(DetailEvidence, LocalMeanFindsFaintBarsOnShading) {
    // Bars of 6 gray levels riding on a ramp of 160 levels across the probe: one crossing of the
    // global mid level for the hysteresis count, many local alternations.
    TestImage image(200, 60);
    for (std::uint64_t y = 0; y < 60; ++y)
        for (std::uint64_t x = 0; x < 200; ++x)
            image.set(x, y, static_cast<std::uint8_t>(40 + 0.8 * static_cast<double>(x) + (x % 8 < 4 ? 0 : 6)));
    const Quad probe = rect(30, 10, 170, 50);
    EXPECT_LE(evidence(image.view(), probe, false, 1000), 2u);
    EXPECT_GE(evidence(image.view(), probe, true, 1000), 20u);
}

TEST(DetailEvidence, DegenerateProbesScoreNothing) {
    const TestImage image = bars(100, 100, 6, 0, 255);
    const Quad point = rect(50, 50, 50, 50);
    EXPECT_EQ(evidence(image.view(), point, true, 32), 0u);
    const Quad nan_probe = probe(Point{50, 50}, std::nan(""), 40, 10);  // a probe from a NaN angle
    EXPECT_EQ(evidence(image.view(), nan_probe, true, 32), 0u);
    const Quad far{{{{1e300, 0}, {-1e300, 0}, {-1e300, 1e300}, {1e300, 1e300}}}};
    EXPECT_LE(evidence(image.view(), far, true, 32), 2048u);
    EXPECT_EQ(evidence(TestImage(100, 100).view(), rect(10, 10, 90, 90), true, 32), 0u);
}

TEST(DetailRetryMasks, StrongAndShapedBits) {
    EXPECT_EQ(retry_masks(TestImage(50, 50).view(), {}).strong, 1u);
    EXPECT_EQ(retry_masks(TestImage(50, 50).view(), {}).shaped, 0u);

    const TestImage coarse = bars(400, 200, 8, 30, 220);  // about 30 alternations over 100 pixels
    const TestImage fine = bars(400, 200, 4, 30, 220);    // about 120 over 200 pixels
    const std::vector<Envelope> coarse_envelopes{
        {rect(50, 50, 150, 80), 1.0},   // 100 x 30, evidence ~31: shaped, not strong
        {rect(50, 50, 95, 62), 1.0},    // 45 x 12 at the bounds, too few alternations to be shaped
        {rect(50, 50, 80, 150), 1.0},   // 30 across the bars, 100 along: the size fits, the alternations do not
    };
    const RegionMasks c = retry_masks(coarse.view(), coarse_envelopes);
    EXPECT_EQ(c.shaped, 0b001u);
    EXPECT_EQ(c.strong, 0b1000u);  // only the full-frame bit
    const std::vector<Envelope> fine_envelopes{
        {rect(50, 50, 250, 80), 1.0},   // 200 x 30, evidence well above 48: strong, not shaped (200 > 190)
        {rect(50, 50, 240, 160), 1.0},  // 190 x 110 at the bounds: strong and shaped
        {rect(50, 50, 95, 62), 1.0},    // 45 x 12 at the bounds, 28 or more alternations: shaped
    };
    ASSERT_GT(evidence(fine.view(), fine_envelopes[2].quad, false, 48), 27u);
    const RegionMasks f = retry_masks(fine.view(), fine_envelopes);
    EXPECT_EQ(f.strong & 0b011u, 0b011u);
    EXPECT_EQ(f.shaped, 0b110u);
    EXPECT_EQ(f.strong >> 3, 1u);
}

}  // namespace
}  // namespace brontive::detail
