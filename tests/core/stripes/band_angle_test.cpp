#include "core/stripes/band_angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "core/stripes/stripe_images.h"

namespace brontive::stripes::refinement {
namespace {

using testing::AllModes;
using testing::TestImage;

constexpr double kDegree = std::numbers::pi / 180.0;

// ---------------------------------------------------------------------------------------------
// Source extension. The proposals below lie along x from p0 = (50, 10) with height 20 and
// length 128, so every sampling line meets whole pixels (rows 14, 17, 20, 23, 26) and every
// step k is one pixel: the luma steps are exact.

constexpr double kX0 = 50.0;
constexpr double kLength = 128.0;

Envelope proposal_along_x(double length = kLength, double height = 20.0, double score = 0.7) {
    Envelope e;
    e.quad = Quad{{Point{kX0, 10}, Point{kX0 + length, 10}, Point{kX0 + length, 10 + height}, Point{kX0, 10 + height}}};
    e.score = score;
    return e;
}

// Vertical bars toggling between `light` and `dark` at x0 + first, x0 + first + 3, ... (count
// toggles, so count edges), in rows [row_from, row_to). Outside them the image is `light`.
TestImage toggles(std::uint64_t width, long first, int count, std::uint8_t dark = 20, std::uint8_t light = 230,
                  std::uint64_t row_from = 0, std::uint64_t row_to = 40) {
    TestImage image(width, 40, light);
    for (std::uint64_t y = row_from; y < row_to; ++y) {
        bool is_dark = false;
        for (std::uint64_t x = 0; x < width; ++x) {
            const long k = static_cast<long>(x) - static_cast<long>(kX0);
            if (k >= first && k < first + 3L * count && (k - first) % 3 == 0) is_dark = !is_dark;
            image.set(x, y, is_dark ? dark : light);
        }
    }
    return image;
}

// Along span of a result relative to p0, in the proposal's own length units.
std::pair<double, double> span_of(const Envelope& e) { return {e.quad[0].x - kX0, e.quad[1].x - kX0}; }

TEST(StripesSourceExtent, BarsBeyondTheEndLengthenTheProposalByTwoPixelsPastTheLastEdge) {
    // Edges at 0, 3, ..., 168 (57 edges): from p0 to L + 40.
    const TestImage image = toggles(400, 0, 57);
    const std::optional<Envelope> out = source_extent(image.view(), proposal_along_x());
    ASSERT_TRUE(out.has_value());
    const auto [lo, hi] = span_of(*out);
    EXPECT_DOUBLE_EQ(lo, -2.0);
    EXPECT_DOUBLE_EQ(hi, kLength + 42.0);
    // Height and score are kept.
    EXPECT_DOUBLE_EQ(out->quad[3].y - out->quad[0].y, 20.0);
    EXPECT_DOUBLE_EQ(out->quad[2].x, out->quad[1].x);
    EXPECT_DOUBLE_EQ(out->score, 0.7);
}

TEST(StripesSourceExtent, BarsEndingAtTheProposalEndsGiveNothing) {
    // Edges from 0 to 126, or from 2 to 128: the bars reach no further than 2 pixels beyond
    // either end. One more edge at 129 is enough to lengthen.
    EXPECT_FALSE(source_extent(toggles(400, 0, 43).view(), proposal_along_x()).has_value());
    EXPECT_FALSE(source_extent(toggles(400, 2, 43).view(), proposal_along_x()).has_value());
    const std::optional<Envelope> longer = source_extent(toggles(400, 0, 44).view(), proposal_along_x());
    ASSERT_TRUE(longer.has_value());
    EXPECT_DOUBLE_EQ(span_of(*longer).second, 131.0);
}

TEST(StripesSourceExtent, SidesOutOfBoundsGiveNothingWithoutSampling) {
    const TestImage image = toggles(700, 0, 150);
    EXPECT_FALSE(source_extent(image.view(), proposal_along_x(75.9)).has_value());
    EXPECT_FALSE(source_extent(image.view(), proposal_along_x(400.5)).has_value());
    EXPECT_FALSE(source_extent(image.view(), proposal_along_x(kLength, 11.9)).has_value());
    // A height of 200.1 cannot even lie inside this image: nothing is read.
    EXPECT_FALSE(source_extent(image.view(), proposal_along_x(kLength, 200.1)).has_value());
    Envelope nan = proposal_along_x();
    nan.quad[1].x = std::nan("");
    EXPECT_FALSE(source_extent(image.view(), nan).has_value());
}

TEST(StripesSourceExtent, AQualifyingRunNeedsThirtyEdgesAcrossTheMiddle) {
    // Edges from 45 on: 29 end at 129, 30 at 132; either would reach beyond L + 2.
    EXPECT_FALSE(source_extent(toggles(400, 45, 29).view(), proposal_along_x()).has_value());
    const std::optional<Envelope> thirty = source_extent(toggles(400, 45, 30).view(), proposal_along_x());
    ASSERT_TRUE(thirty.has_value());
    EXPECT_DOUBLE_EQ(span_of(*thirty).first, 0.0);
    EXPECT_DOUBLE_EQ(span_of(*thirty).second, 134.0);
    // Thirty edges from -40 to 47, all below L / 2.
    EXPECT_FALSE(source_extent(toggles(400, -40, 30).view(), proposal_along_x()).has_value());
}

TEST(StripesSourceExtent, AStepOfEighteenIsAnEdgeAndSeventeenIsNot) {
    EXPECT_TRUE(source_extent(toggles(400, 0, 57, 100, 118).view(), proposal_along_x()).has_value());
    EXPECT_FALSE(source_extent(toggles(400, 0, 57, 101, 118).view(), proposal_along_x()).has_value());
}

TEST(StripesSourceExtent, ThreeOfTheFiveLinesMustAgree) {
    // Rows 0..18 carry the bars of lines 14 and 17 only; rows 0..21 add line 20.
    EXPECT_FALSE(source_extent(toggles(400, 0, 57, 20, 230, 0, 19).view(), proposal_along_x()).has_value());
    EXPECT_TRUE(source_extent(toggles(400, 0, 57, 20, 230, 0, 21).view(), proposal_along_x()).has_value());
}

TEST(StripesSourceExtent, LinesStopAtTheImageBorder) {
    // The image ends 20 pixels past the proposal; samples need x < 197, so the last edge seen is
    // at 144 and the result stops two pixels after it.
    const TestImage image = toggles(198, 0, 200);
    const std::optional<Envelope> out = source_extent(image.view(), proposal_along_x());
    ASSERT_TRUE(out.has_value());
    EXPECT_DOUBLE_EQ(span_of(*out).second, 146.0);
    EXPECT_DOUBLE_EQ(span_of(*out).first, -2.0);
}

TEST(StripesSourceExtent, ColourImagesReadTheDetectorsLumaAndBadViewsReadNothing) {
    const TestImage gray = toggles(400, 0, 57);
    const std::optional<Envelope> one = source_extent(gray.view(), proposal_along_x());
    for (const std::uint64_t channels : {3u, 4u}) {
        const TestImage colour = gray.with_channels(channels);
        const std::optional<Envelope> many = source_extent(colour.view(), proposal_along_x());
        ASSERT_TRUE(many.has_value());
        EXPECT_EQ(many->quad, one->quad);
    }
    sampling::ImageView broken = gray.view();
    broken.length = 100;  // shorter than the pixel rows
    EXPECT_FALSE(source_extent(broken, proposal_along_x()).has_value());
    broken = gray.view();
    broken.data = nullptr;
    EXPECT_FALSE(source_extent(broken, proposal_along_x()).has_value());
}

TEST(StripesSourceExtent, TurnedProposalsLengthenAlongTheirOwnAxis) {
    // The same bars drawn turned by 30 degrees; the proposal is the first 128 pixels of them.
    const double angle = 30 * kDegree;
    TestImage image(500, 400, 230);
    testing::draw_bars(image, 0, 0, 500, 400, 6.0, angle);
    const double c = std::cos(angle), s = std::sin(angle);
    const Point p0{150, 100};
    Envelope e;
    e.quad = Quad{{p0, Point{p0.x + 128 * c, p0.y + 128 * s}, Point{p0.x + 128 * c - 20 * s, p0.y + 128 * s + 20 * c},
                   Point{p0.x - 20 * s, p0.y + 20 * c}}};
    // The bars fill the whole image: they go on beyond both ends, as far as the margin looks.
    const std::optional<Envelope> out = source_extent(image.view(), e);
    ASSERT_TRUE(out.has_value());
    const double lo = (out->quad[0].x - p0.x) * c + (out->quad[0].y - p0.y) * s;
    const double hi = (out->quad[1].x - p0.x) * c + (out->quad[1].y - p0.y) * s;
    EXPECT_LT(lo, -40.0);
    EXPECT_GT(hi, 128.0 + 40.0);
    // Still along the proposal's axis.
    EXPECT_NEAR(std::atan2(out->quad[1].y - out->quad[0].y, out->quad[1].x - out->quad[0].x), angle, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Band orientation. Bands are made of edge points on lines across the reading direction `lines`
// (one line every `spacing` raster pixels, one point per pixel along it), with gradients
// pointing along `gradient` at their pixels, in a 400 x 300 raster (diagonal 500).

constexpr std::uint64_t kWidth = 400;
constexpr std::uint64_t kHeight = 300;

struct BandFixture {
    std::vector<proposals::EdgePoint> points;
    std::vector<float> gx = std::vector<float>(kWidth * kHeight, 0.0f);
    std::vector<float> gy = std::vector<float>(kWidth * kHeight, 0.0f);
};

BandFixture band(double lines, double gradient, int count, double spacing, double across, double across_step = 1.0) {
    BandFixture f;
    const Frame frame = Frame::of(lines);
    for (int j = 0; j < count; ++j) {
        for (double v = -across / 2; v <= across / 2; v += across_step) {
            const Point p = frame.point(static_cast<double>(j) * spacing - spacing * (count - 1) / 2.0, v);
            // Half-pixel centres around (200.5, 150.5), as collected edge points are.
            const proposals::EdgePoint e{p.x + 200.5, p.y + 150.5, 40.0};
            f.points.push_back(e);
            const auto index = static_cast<std::size_t>(std::floor(e.x)) + kWidth * static_cast<std::size_t>(std::floor(e.y));
            f.gx[index] = static_cast<float>(40.0 * std::cos(gradient));
            f.gy[index] = static_cast<float>(40.0 * std::sin(gradient));
        }
    }
    return f;
}

constexpr proposals::Band kWholeBand{0, 0, -1e9, 1e9};

template <typename T>
class StripesBandAngle : public ::testing::Test {};
TYPED_TEST_SUITE(StripesBandAngle, AllModes);

template <Mode M>
std::optional<Envelope> refine(const BandFixture& f, const proposals::Band& b, double angle, double sx = 2.0,
                               double sy = 3.0) {
    return refine_band_angle<M>(f.points, f.gx, f.gy, kWidth, b, angle, sx, sy);
}

double axis_angle(const Envelope& e) {
    // Undo the (2, 3) scaling before measuring.
    return std::atan2((e.quad[1].y - e.quad[0].y) / 3.0, (e.quad[1].x - e.quad[0].x) / 2.0);
}

TYPED_TEST(StripesBandAngle, TurnsABandToItsOwnOrientation) {
    constexpr Mode M = TypeParam::mode;
    const double truth = 3 * kDegree;
    const BandFixture f = band(truth, truth, 12, 8.0, 120.0);
    const std::optional<Envelope> out = refine<M>(f, kWholeBand, 0.0);
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(axis_angle(*out), truth, 1e-7);
    EXPECT_DOUBLE_EQ(out->score, 0.99);  // coherent gradients: capped
    // One raster pixel of margin along the reading axis, none across, then scaled by (2, 3).
    const Frame frame = Frame::of(truth);
    const Point corner = frame.point(-44.0 - 1.0, -60.0);
    EXPECT_NEAR(out->quad[0].x, 2.0 * (corner.x + 200.5), 1e-4);
    EXPECT_NEAR(out->quad[0].y, 3.0 * (corner.y + 150.5), 1e-4);
}

TYPED_TEST(StripesBandAngle, ABandWithinHalfADegreeStaysAsCut) {
    constexpr Mode M = TypeParam::mode;
    const BandFixture f = band(2 * kDegree, 2 * kDegree, 12, 8.0, 120.0);
    EXPECT_FALSE(refine<M>(f, kWholeBand, 2 * kDegree).has_value());
    EXPECT_FALSE(refine<M>(f, kWholeBand, 2.3 * kDegree).has_value());
    EXPECT_TRUE(refine<M>(f, kWholeBand, 1.3 * kDegree).has_value());
}

TYPED_TEST(StripesBandAngle, GradientsFarFromTheCutAngleGiveNothing) {
    constexpr Mode M = TypeParam::mode;
    EXPECT_FALSE(refine<M>(band(16 * kDegree, 16 * kDegree, 12, 8.0, 120.0), kWholeBand, 0.0).has_value());
    const std::optional<Envelope> fourteen = refine<M>(band(14 * kDegree, 14 * kDegree, 12, 8.0, 120.0), kWholeBand, 0.0);
    ASSERT_TRUE(fourteen.has_value());
    EXPECT_NEAR(axis_angle(*fourteen), 14 * kDegree, 1e-7);
}

TYPED_TEST(StripesBandAngle, AProjectionAtTheRimBackAtTheCutAngleTakesTheTensorAngle) {
    constexpr Mode M = TypeParam::mode;
    // Points sharp under 0, gradients turned by 5 degrees: the search around the tensor angle
    // peaks at its rim, back at 0, so the band is turned to the tensor angle.
    const BandFixture f = band(0.0, 5 * kDegree, 12, 8.0, 120.0);
    const std::optional<Envelope> out = refine<M>(f, kWholeBand, 0.0);
    ASSERT_TRUE(out.has_value());
    EXPECT_NEAR(axis_angle(*out), 5 * kDegree, 1e-7);
}

TYPED_TEST(StripesBandAngle, IncoherentGradientsGiveNothing) {
    constexpr Mode M = TypeParam::mode;
    BandFixture f = band(3 * kDegree, 3 * kDegree, 12, 8.0, 120.0);
    // Every other point's pixel gets the perpendicular gradient: the tensor loses its direction.
    for (std::size_t i = 0; i < f.points.size(); i += 2) {
        const auto index = static_cast<std::size_t>(f.points[i].x) + kWidth * static_cast<std::size_t>(f.points[i].y);
        f.gx[index] = static_cast<float>(-40.0 * std::sin(3 * kDegree));
        f.gy[index] = static_cast<float>(40.0 * std::cos(3 * kDegree));
    }
    EXPECT_FALSE(refine<M>(f, kWholeBand, 0.0).has_value());
}

TYPED_TEST(StripesBandAngle, EightyBandEdgesAreNeeded) {
    constexpr Mode M = TypeParam::mode;
    // 20 lines of 4 points: 80 edges in all.
    const BandFixture f = band(3 * kDegree, 3 * kDegree, 20, 5.0, 90.0, 30.0);
    ASSERT_EQ(f.points.size(), 80u);
    EXPECT_TRUE(refine<M>(f, kWholeBand, 0.0).has_value());
    // A band whose across limits leave out the one point with the largest across coordinate.
    double top = -1e9, second = -1e9;
    for (const auto& p : f.points) {
        const double c = p.y;  // across under angle 0
        if (c > top) {
            second = top;
            top = c;
        } else if (c > second && c < top) {
            second = c;
        }
    }
    int above = 0;
    for (const auto& p : f.points) above += p.y > second ? 1 : 0;
    ASSERT_EQ(above, 1);
    EXPECT_FALSE(refine<M>(f, proposals::Band{0, 0, -1e9, second}, 0.0).has_value());
}

TYPED_TEST(StripesBandAngle, ImplausibleProportionsOnceTurnedGiveNothing) {
    constexpr Mode M = TypeParam::mode;
    // Nine lines 5 pixels apart: 40 pixels along the turned reading axis.
    EXPECT_FALSE(refine<M>(band(3 * kDegree, 3 * kDegree, 9, 5.0, 120.0), kWholeBand, 0.0).has_value());
    // Ten lines 5 apart and one more pixel of margin each side: 45 along passes.
    EXPECT_TRUE(refine<M>(band(3 * kDegree, 3 * kDegree, 10, 5.0, 60.0), kWholeBand, 0.0).has_value());
}

TYPED_TEST(StripesBandAngle, PointsOutsideThePlanesReadNothing) {
    constexpr Mode M = TypeParam::mode;
    BandFixture f = band(3 * kDegree, 3 * kDegree, 12, 8.0, 120.0);
    f.points.push_back(proposals::EdgePoint{kWidth + 3.5, 10.5, 40.0});
    EXPECT_FALSE(refine<M>(f, kWholeBand, 0.0).has_value());
    f.points.back() = proposals::EdgePoint{10.5, kHeight + 3.5, 40.0};
    EXPECT_FALSE(refine<M>(f, kWholeBand, 0.0).has_value());
    // A point without an across coordinate belongs to no band and changes nothing.
    f.points.pop_back();
    const std::optional<Envelope> clean = refine<M>(f, kWholeBand, 0.0);
    ASSERT_TRUE(clean.has_value());
    f.points.push_back(proposals::EdgePoint{std::nan(""), 10.5, 40.0});
    const std::optional<Envelope> with_nan = refine<M>(f, kWholeBand, 0.0);
    ASSERT_TRUE(with_nan.has_value());
    EXPECT_EQ(with_nan->quad, clean->quad);
    f.points.pop_back();
    EXPECT_FALSE((refine_band_angle<M>(f.points, f.gx, f.gy, 0, kWholeBand, 0.0, 1.0, 1.0).has_value()));
    EXPECT_FALSE((refine_band_angle<M>(f.points, {}, {}, kWidth, kWholeBand, 0.0, 1.0, 1.0).has_value()));
}

TEST(StripesBandMembers, SelectsTheAcrossRangeInclusively) {
    const std::vector<proposals::EdgePoint> points{{0.5, 1.0, 1}, {3.5, 2.0, 1}, {2.5, 3.0, 1}, {1.5, 4.0, 1}};
    EXPECT_EQ(band_members(points, 1.0, 0.0, 2.0, 3.0), (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(band_members(points, 1.0, 0.0, 5.0, 6.0).empty());
    // Under a quarter turn the across coordinate is -x.
    EXPECT_EQ(band_members(points, 0.0, 1.0, -2.5, -0.5), (std::vector<std::size_t>{0, 2, 3}));
}

}  // namespace
}  // namespace brontive::stripes::refinement
