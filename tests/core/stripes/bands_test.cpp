#include "core/stripes/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/stripes/stripe_images.h"

namespace brontive::stripes::proposals {
namespace {

using testing::AllModes;

TEST(StripesSmoothedHistogram, FiveBinMeanWithFewerBinsAtTheEnds) {
    const std::vector<std::uint64_t> counters{0, 0, 10, 0, 0, 0, 5};
    const std::vector<double> s = smoothed_histogram(counters);
    ASSERT_EQ(s.size(), counters.size());
    EXPECT_DOUBLE_EQ(s[0], 10.0 / 3.0);
    EXPECT_DOUBLE_EQ(s[1], 10.0 / 4.0);
    EXPECT_DOUBLE_EQ(s[2], 2.0);
    EXPECT_DOUBLE_EQ(s[4], 3.0);
    EXPECT_DOUBLE_EQ(s[5], 5.0 / 4.0);
    EXPECT_DOUBLE_EQ(s[6], 5.0 / 3.0);
    EXPECT_TRUE(smoothed_histogram({}).empty());
    EXPECT_EQ(smoothed_histogram(std::vector<std::uint64_t>{7}), std::vector<double>{7.0});
}

// Groups under angle 0 (along = x, across = y) in a 400 x 300 raster of an 800 x 600 source.
// Row r of the group holds its points at y = r + 0.5; the raster's gradients are all zero, so
// no band orientation refinement ever succeeds, but every attempt is counted.
struct Fixture {
    testing::TestImage image{800, 600};
    Detector detector;
    std::vector<EdgePoint> points;
    Fitted fitted;
    std::vector<Envelope> private_bands;

    Fixture() {
        detector.width = 400;
        detector.height = 300;
        detector.gradient_x.assign(400 * 300, 0.0f);
        detector.gradient_y.assign(400 * 300, 0.0f);
    }
    // `count` points per row in rows [from, to), spread evenly over x in [x0, x1].
    void rows(int from, int to, int count, double x0 = 10.0, double x1 = 100.0) {
        for (int r = from; r < to; ++r)
            for (int j = 0; j < count; ++j)
                points.push_back(EdgePoint{count == 1 ? x0 : x0 + (x1 - x0) * j / (count - 1), r + 0.5, 30.0});
    }
    template <Mode M>
    void cut(double across_extent, bool leading = true, bool tall = false, double weight = 1.0, double score = 0.8) {
        const Parent parent{image.view(), points, 0.0, 1.0, 0.0, across_extent, 0.5, score, weight, detector, leading, tall};
        append_bands<M>(parent, fitted, private_bands);
    }
};

template <typename T>
class StripesBands : public ::testing::Test {};
TYPED_TEST_SUITE(StripesBands, AllModes);

TYPED_TEST(StripesBands, EvenlyFilledGroupsGiveNoBand) {
    Fixture f;
    f.rows(0, 61, 30);
    f.template cut<TypeParam::mode>(60.0);
    EXPECT_TRUE(f.private_bands.empty());
    EXPECT_EQ(f.fitted.band_refinements, 0u);
}

TYPED_TEST(StripesBands, TwoDenseStripsGiveTwoBandsAndAThirdIsIgnored) {
    Fixture f;
    f.rows(0, 1, 1);
    f.rows(5, 20, 30);
    f.rows(30, 45, 30);
    f.rows(55, 70, 30);
    f.rows(80, 81, 1);
    f.template cut<TypeParam::mode>(80.0, true, false, 1.0, 0.8);
    ASSERT_EQ(f.private_bands.size(), 2u);
    // Rows 5..19: F = 5.5, G = 20.5; along 10..100 with a pixel of margin; source = 2 x raster.
    const Quad first{{Point{18, 11}, Point{202, 11}, Point{202, 41}, Point{18, 41}}};
    EXPECT_EQ(f.private_bands[0].quad, first);
    EXPECT_DOUBLE_EQ(f.private_bands[1].quad[0].y, 61.0);
    EXPECT_DOUBLE_EQ(f.private_bands[1].quad[3].y, 91.0);
    // Bands keep the parent's score.
    EXPECT_DOUBLE_EQ(f.private_bands[0].score, 0.8);
    EXPECT_DOUBLE_EQ(f.private_bands[1].score, 0.8);
    EXPECT_EQ(f.fitted.band_refinements, 2u);
    EXPECT_TRUE(f.fitted.refined_bands.empty());
    EXPECT_TRUE(f.fitted.grown_bands.empty());
    EXPECT_TRUE(f.fitted.tall_bands.empty());
}

TYPED_TEST(StripesBands, BandsNeedSevenPixelsOfWidth) {
    Fixture f;
    f.rows(0, 1, 1);
    f.rows(5, 11, 30);   // 6 rows
    f.rows(30, 37, 30);  // 7 rows
    f.rows(60, 61, 1);
    f.template cut<TypeParam::mode>(60.0);
    ASSERT_EQ(f.private_bands.size(), 1u);
    EXPECT_DOUBLE_EQ(f.private_bands[0].quad[0].y, 2 * 30.5);
    EXPECT_DOUBLE_EQ(f.private_bands[0].quad[3].y, 2 * 37.5);
}

TYPED_TEST(StripesBands, TheThresholdHasAFloorOfTwelvePointsPerWeight) {
    // Rows of 15 points: 0.55 x 15 is below 12, so with weight 1 the floor cuts the strip's
    // first row (its smoothed count is 9); with weight 4 the floor is 3 and the row stays.
    for (const double weight : {1.0, 4.0}) {
        Fixture f;
        f.rows(0, 1, 1);
        f.rows(10, 19, 15);
        f.rows(40, 41, 1);
        f.template cut<TypeParam::mode>(40.0, true, false, weight);
        ASSERT_EQ(f.private_bands.size(), 1u) << weight;
        EXPECT_DOUBLE_EQ(f.private_bands[0].quad[0].y, weight == 1.0 ? 2 * 11.5 : 2 * 10.5);
    }
}

TYPED_TEST(StripesBands, BandsMustSpanFortyFivePixelsAlong) {
    for (const double x1 : {55.0, 54.9}) {
        Fixture f;
        f.rows(0, 1, 1);
        f.rows(5, 20, 30, 10.0, x1);
        f.rows(40, 41, 1);
        f.template cut<TypeParam::mode>(40.0);
        EXPECT_EQ(f.private_bands.size(), x1 == 55.0 ? 1u : 0u) << x1;
    }
}

TYPED_TEST(StripesBands, TallParentsKeepOnlyBandsOfPlausibleProportions) {
    // A strip 100 rows wide: 65 along is a ratio of 0.65, 60 along one of 0.6.
    for (const double x1 : {75.0, 70.0}) {
        Fixture f;
        f.rows(0, 1, 1);
        f.rows(50, 150, 30, 10.0, x1);
        f.rows(200, 201, 1);
        f.template cut<TypeParam::mode>(200.0, true, true);
        EXPECT_EQ(f.fitted.tall_bands.size(), x1 == 75.0 ? 1u : 0u) << x1;
        EXPECT_TRUE(f.private_bands.empty());
        // Only an accepted band is offered to the refinement.
        EXPECT_EQ(f.fitted.band_refinements, x1 == 75.0 ? 1u : 0u);
    }
}

TYPED_TEST(StripesBands, EightRefinementsPerFitAndNoneForGroupsThatAreNotLeading) {
    Fixture f;
    f.rows(0, 1, 1);
    f.rows(5, 20, 30);
    f.rows(30, 45, 30);
    f.rows(60, 61, 1);
    for (int call = 0; call < 5; ++call) f.template cut<TypeParam::mode>(60.0);
    EXPECT_EQ(f.private_bands.size(), 10u);
    EXPECT_EQ(f.fitted.band_refinements, 8u);
    EXPECT_EQ(f.fitted.band_refinements_skipped, 2u);
    f.template cut<TypeParam::mode>(60.0, false);
    EXPECT_EQ(f.fitted.grown_bands.size(), 2u);
    EXPECT_EQ(f.private_bands.size(), 10u);
    EXPECT_EQ(f.fitted.band_refinements, 8u);
    EXPECT_EQ(f.fitted.band_refinements_skipped, 2u);
}

TYPED_TEST(StripesBands, PointsOutsideTheProfileAreDropped) {
    Fixture f;
    f.rows(0, 1, 1);
    f.rows(5, 20, 30);
    f.rows(40, 41, 1);
    // Far beyond the given extent, and before the given minimum: neither may reach a band.
    f.points.push_back(EdgePoint{50.0, 500.5, 30.0});
    f.points.push_back(EdgePoint{50.0, -20.0, 30.0});
    f.points.push_back(EdgePoint{std::nan(""), 10.0, 30.0});
    f.template cut<TypeParam::mode>(40.0);
    ASSERT_EQ(f.private_bands.size(), 1u);
    EXPECT_DOUBLE_EQ(f.private_bands[0].quad[0].y, 2 * 5.5);
}

}  // namespace
}  // namespace brontive::stripes::proposals
