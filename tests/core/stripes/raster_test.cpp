/*
 * Checks how an image becomes a Detector and how its cells are judged, largely once per mode
 * through a typed fixture. Raster::prepare picks a raster size under a limit, resamples the image
 * to gray, stretches low contrast, takes gradients and sums their products into cells of eight by
 * eight pixels, each of which gets an angle and a stripe flag. The tests build a synthetic image,
 * run prepare and compare the result with values worked out by hand or with a second Detector. A
 * Detector may be reused between calls, so remains of an earlier image must not show. The last
 * tests cover the sparse sampling pattern and small geometry helpers.
 */
#include "core/stripes/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "core/modes.h"
#include "core/stripes/stripe_images.h"

namespace brontive::stripes {
namespace {

using raster::Raster;
using raster::Resampling;
using testing::AllModes;
using testing::TestImage;

// The suite is instantiated once per tag in AllModes. Test bodies reach the base through this-> or
// TestFixture:: because it depends on the template parameter.
template <class Tag>
class StripeRaster : public ::testing::Test {
protected:
    static constexpr Mode M = Tag::mode;
    // An empty optional means success, so callers write ASSERT_FALSE around a call that must work.
    // The default limit of 768 caps the longer side of the raster.
    static std::optional<sampling::Error> prepare(Detector& d, const TestImage& image,
                                                  Resampling mode = Resampling::Nearest, double limit = 768.0) {
        return Raster::prepare<M>(d, image.view(), mode, limit);
    }
};
TYPED_TEST_SUITE(StripeRaster, AllModes);

// Floats are compared exactly on purpose: equal input on equal paths must give equal bits. The
// size check is an ASSERT, which leaves this helper before a shorter cell list could be indexed
// past its end, but does not stop the calling test.
void expect_same_detector(const Detector& a, const Detector& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.sparse, b.sparse);
    EXPECT_EQ(a.gray, b.gray);
    EXPECT_EQ(a.gradient_x, b.gradient_x);
    EXPECT_EQ(a.gradient_y, b.gradient_y);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        EXPECT_EQ(a.cells[i].sxx, b.cells[i].sxx) << i;
        EXPECT_EQ(a.cells[i].sxy, b.cells[i].sxy) << i;
        EXPECT_EQ(a.cells[i].syy, b.cells[i].syy) << i;
        EXPECT_EQ(a.cells[i].angle, b.cells[i].angle) << i;
        EXPECT_EQ(a.cells[i].stripe, b.cells[i].stripe) << i;
    }
}

TYPED_TEST(StripeRaster, NarrowSourceIsRefusedAndLeavesTheDetectorAlone) {
    Detector d;
    // Fills the detector with real content first, so that a refusal which cleared or resized
    // anything would show up against the snapshot.
    ASSERT_FALSE(this->prepare(d, testing::noise(40, 30, 1)));
    const Detector before = d;
    // One short side is enough for a refusal, whichever side it is. Three pixels are the smallest
    // side accepted, as the 3 x 3 cases further down show.
    for (auto [w, h] : {std::pair{2, 100}, std::pair{100, 2}, std::pair{2, 2}}) {
        const auto error = this->prepare(d, TestImage(w, h));
        ASSERT_TRUE(error) << w << "x" << h;
        EXPECT_EQ(*error, sampling::Error::Dimensions);
        expect_same_detector(d, before);
    }
}

TYPED_TEST(StripeRaster, RasterSizesFollowTheLimit) {
    // The expected scale is limit / longer side, but never above 1, so small images are not
    // enlarged. The cell count is each raster side divided by 8 and rounded up, multiplied
    // together: 100 x 50 gives 13 * 7.
    struct Case {
        std::uint64_t w, h;
        double limit;
        std::uint64_t raster_w, raster_h, cells;
        double scale;
    };
    // The shorter side is rounded to the nearest pixel: 20 * 768 / 5000 = 3.07 becomes 3, and 10 *
    // 768 / 769 = 9.99 becomes 10, which then needs two cell rows.
    const Case cases[] = {
        {4000, 3000, 768, 768, 576, 96 * 72, 0.192},
        {5000, 20, 768, 768, 3, 96 * 1, 768.0 / 5000},
        {769, 10, 768, 768, 10, 96 * 2, 768.0 / 769},
        {100, 50, 768, 100, 50, 13 * 7, 1.0},
        {1280, 720, 640, 640, 360, 80 * 45, 0.5},
        {3, 3, 768, 3, 3, 1, 1.0},
    };
    for (const Case& c : cases) {
        Detector d;
        ASSERT_FALSE(this->prepare(d, TestImage(c.w, c.h, 90), Resampling::Nearest, c.limit));
        EXPECT_EQ(d.width, c.raster_w) << c.w << "x" << c.h;
        EXPECT_EQ(d.height, c.raster_h) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(d.scale, c.scale);
        EXPECT_EQ(d.cells.size(), c.cells);
        EXPECT_EQ(d.gray.size(), c.raster_w * c.raster_h);
        EXPECT_EQ(d.gradient_x.size(), d.gray.size());
        EXPECT_EQ(d.gradient_y.size(), d.gray.size());
    }
}

TYPED_TEST(StripeRaster, UnreducedImageIsCopiedPixelForPixelInBothModes) {
    // Full-range noise is never stretched.
    const TestImage gray = testing::noise(100, 50, 7);
    TestImage color(100, 50, 0, 3);
    std::mt19937 rng(3);
    for (std::uint8_t& p : color.pixels) p = static_cast<std::uint8_t>(rng() & 0xff);
    for (const Resampling mode : {Resampling::Nearest, Resampling::Bilinear}) {
        Detector d;
        ASSERT_FALSE(this->prepare(d, gray, mode));
        for (std::uint64_t y = 0; y < 50; ++y)
            for (std::uint64_t x = 0; x < 100; ++x) ASSERT_EQ(d.gray[y * 100 + x], gray.at(x, y));
        ASSERT_FALSE(this->prepare(d, color, mode));
        // The weights 77, 150 and 29 add up to 256. A pixel of 10, 20, 30 gives 4640 / 256 =
        // 18.125, and the fraction is kept. The sum is at most 65280 and the divisor a power of
        // two, so the float result is exact and can be compared with ASSERT_EQ.
        for (std::uint64_t i = 0; i < 100 * 50; ++i) {
            const std::uint8_t* p = &color.pixels[i * 3];
            ASSERT_EQ(d.gray[i], static_cast<float>(77 * p[0] + 150 * p[1] + 29 * p[2]) / 256.0f) << i;
        }
    }
}

TYPED_TEST(StripeRaster, NearestSamplingReachesBothSourceEdges) {
    // Columns carry their own values (mod 256: the full range, so no stretch).
    TestImage image(1000, 3);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 1000; ++x) image.set(x, y, static_cast<std::uint8_t>(x % 256));
    Detector d;
    ASSERT_FALSE(this->prepare(d, image));
    ASSERT_EQ(d.width, 768u);
    // Scaling alone would give 3 * 0.768 = 2.3 rows, which rounds to 2. The raster is held at
    // three rows, the least that leaves an interior row for gradients.
    ASSERT_EQ(d.height, 3u);
    EXPECT_EQ(d.gray[0], 0.0f);
    // The last raster column reads floor(767.5 * 1000 / 768) = 999, the last source column, whose
    // value is 999 % 256 = 231. Sampling at pixel centres keeps both ends inside the source.
    EXPECT_EQ(d.gray[767], static_cast<float>(999 % 256));
    // Raster column 100 reads source column floor(100.5 * 1000 / 768) = 130.
    EXPECT_EQ(d.gray[100], 130.0f);
}

TYPED_TEST(StripeRaster, BilinearHalvingAveragesEachPixelBlock) {
    TestImage image(6, 6);
    for (std::uint64_t y = 0; y < 6; ++y)
        for (std::uint64_t x = 0; x < 6; ++x) image.set(x, y, static_cast<std::uint8_t>((x * 41 + y * 7 * x + y * 50) % 256));
    Detector d;
    // A limit of 3 halves the 6 x 6 image. The centre of raster pixel i then falls at source
    // position 2i + 0.5, midway between two pixels on each axis, so all four neighbours weigh a
    // quarter. The first block holds 0, 41, 50 and 98 and gives 47.25.
    ASSERT_FALSE(this->prepare(d, image, Resampling::Bilinear, 3.0));
    ASSERT_EQ(d.width, 3u);
    for (std::uint64_t j = 0; j < 3; ++j) {
        for (std::uint64_t i = 0; i < 3; ++i) {
            const double mean = (image.at(2 * i, 2 * j) + image.at(2 * i + 1, 2 * j) + image.at(2 * i, 2 * j + 1) +
                                 image.at(2 * i + 1, 2 * j + 1)) /
                                4.0;
            EXPECT_FLOAT_EQ(d.gray[j * 3 + i], static_cast<float>(mean)) << i << "," << j;
        }
    }
}

// Two modes must interpolate to the same bits. With a ratio of 640 / 937 the fractional positions
// vary from column to column, so a difference in how weights are rounded would show; hence the
// exact comparison of gray.
TEST(StripeRasterBilinear, ColumnWeightTableAndPerPixelWeightsAgree) {
    const TestImage image = testing::noise(937, 611, 11);
    Detector with_table, per_pixel;
    ASSERT_FALSE((Raster::prepare<kVeryHigh>(with_table, image.view(), Resampling::Bilinear, 640.0)));
    ASSERT_FALSE((Raster::prepare<kHigh>(per_pixel, image.view(), Resampling::Bilinear, 640.0)));
    EXPECT_EQ(with_table.gray, per_pixel.gray);
}

TYPED_TEST(StripeRaster, LowContrastIsStretchedOntoTheLowerBand) {
    // The gain is 192 / range, limited to 8: a range of 40 gives 4.8, while 20 would give 9.6 and
    // is limited. Ranges below 8 or as wide as 96 leave the pixels untouched.
    struct Case {
        std::uint8_t lo, hi;
        bool stretched;
        float gain;
    };
    // Ranges 40 (gain 4.8), 8 (gain 8, the smallest stretched), 20 (capped at 8), 96 and 7 (left).
    const Case cases[] = {{100, 140, true, 4.8f}, {100, 108, true, 8.0f}, {100, 120, true, 8.0f},
                          {100, 196, false, 1.0f}, {100, 107, false, 1.0f}};
    for (const Case& c : cases) {
        TestImage image(100, 100, c.lo);
        // The first 50 rows are bright, 5000 of 10000 pixels, and nearly all the rest stay at the
        // low value, so both levels are far more common than the dark outliers and set the
        // measured range.
        for (std::uint64_t i = 0; i < 5000; ++i) image.pixels[i] = c.hi;
        // One percent of darker pixels stays below the 2 % point.
        for (std::uint64_t i = 9900; i < 10000; ++i) image.pixels[i] = 50;
        Detector d;
        ASSERT_FALSE(this->prepare(d, image));
        // A 100 x 100 image is under the limit, so raster and source indices agree: 0 lies in the
        // bright half, 6000 in the low half and 9950 in the darker strip.
        const float at_hi = d.gray[0];
        const float at_lo = d.gray[6000];
        const float below = d.gray[9950];
        if (c.stretched) {
            EXPECT_EQ(at_lo, 0.0f) << int(c.hi);
            // The outliers lie below the range's lower point, where the stretch would go negative,
            // (50 - 100) * 4.8 = -240. They are clamped to 0 and so merge with the low level.
            EXPECT_EQ(below, 0.0f);
            // The range's top lands at 192 unless the gain of 8 caps it: 40 → 192, 8 → 64, 20 → 160.
            EXPECT_FLOAT_EQ(at_hi, static_cast<float>(c.hi - c.lo) * c.gain);
            if (c.hi - c.lo == 40) {
                EXPECT_FLOAT_EQ(at_hi, 192.0f);
            } else {
                EXPECT_EQ(at_hi, 8.0f * static_cast<float>(c.hi - c.lo));
            }
        } else {
            EXPECT_EQ(at_lo, c.lo) << int(c.hi);
            EXPECT_EQ(at_hi, c.hi);
            EXPECT_EQ(below, 50.0f);
        }
    }
}

TYPED_TEST(StripeRaster, SmallestImageHasOneCellAndOneGradient) {
    TestImage image(3, 3, 20);
    // Only the right column is bright. The rows are equal, so the vertical gradient cancels, and
    // the spread of 230 is too wide for a stretch to change the values.
    image.set(2, 0, 250);
    image.set(2, 1, 250);
    image.set(2, 2, 250);
    Detector d;
    ASSERT_FALSE(this->prepare(d, image));
    ASSERT_EQ(d.cells.size(), 1u);
    for (std::size_t i = 0; i < 9; ++i) {
        // Index 4 is the centre, the only pixel of a 3 x 3 raster with neighbours on all sides.
        // Border pixels must hold an explicit 0.
        if (i == 4) continue;
        EXPECT_EQ(d.gradient_x[i], 0.0f);
        EXPECT_EQ(d.gradient_y[i], 0.0f);
    }
    EXPECT_EQ(d.gradient_x[4], 230.0f);  // (3 + 10 + 3) * 230 / 16
    EXPECT_EQ(d.gradient_y[4], 0.0f);
    // One pixel feeds the cell, so sxx is its squared gradient, 52900, well over the energy floor.
    // With sxy and syy at 0 the cell is fully coherent and its angle is 0.
    EXPECT_EQ(d.cells[0].sxx, 230.0 * 230.0);
    EXPECT_EQ(d.cells[0].angle, 0.0);
    EXPECT_TRUE(d.cells[0].stripe);
}

TYPED_TEST(StripeRaster, UniformImageHasNoStripeCells) {
    Detector d;
    // A flat image has a contrast range of 0, under the smallest stretched range, so no gradient
    // can arise. The sums stay at 0 and the energy floor refuses the cells, leaving the angle at
    // 0.
    ASSERT_FALSE(this->prepare(d, TestImage(200, 120, 77)));
    EXPECT_FALSE(d.sparse);
    for (float g : d.gradient_x) ASSERT_EQ(g, 0.0f);
    for (float g : d.gradient_y) ASSERT_EQ(g, 0.0f);
    for (const Cell& c : d.cells) {
        ASSERT_FALSE(c.stripe);
        ASSERT_EQ(c.angle, 0.0);
    }
}

TYPED_TEST(StripeRaster, TurnedBarsMakeStripeCellsAlongTheirGradient) {
    constexpr Mode M = TestFixture::M;
    // The 600 x 400 raster is above 512 and unstretched, so the low core samples sparsely here.
    for (const double degrees : {0.0, 30.0, -60.0, 90.0}) {
        const double angle = degrees * std::numbers::pi / 180.0;
        TestImage image(600, 400, 220);
        testing::draw_bars(image, 200, 120, 400, 280, 9.0, angle);
        Detector d;
        ASSERT_FALSE(this->prepare(d, image));
        EXPECT_EQ(d.sparse, M.sparse_gradients);
        const std::uint64_t cols = d.cell_columns();
        std::uint64_t inside = 0, stripes_inside = 0;
        for (std::uint64_t i = 0; i < d.cells.size(); ++i) {
            const std::uint64_t cx = i % cols, cy = i / cols;
            // The bars fill x 200 to 400 and y 120 to 280, which is cell columns 25 to 49 and rows
            // 15 to 34. The interior leaves out the outermost ring of these, where the cut ends of
            // the bars add gradients in other directions. A ring just beyond the bars is also left
            // unjudged, since a gradient reaches one pixel past an edge.
            const bool interior = cx >= 26 && cx < 49 && cy >= 16 && cy < 34;
            const bool outside = cx < 24 || cx > 50 || cy < 14 || cy > 35;
            if (outside) {
                ASSERT_FALSE(d.cells[i].stripe) << i;
            }
            if (!interior) continue;
            ++inside;
            if (!d.cells[i].stripe) continue;
            ++stripes_inside;
            // Axes repeat after half a turn, so angles are compared with axis_difference: -60 and
            // 120 degrees are the same orientation, and a plain subtraction would report 180.
            EXPECT_LT(axis_difference(d.cells[i].angle, angle), 3.0 * std::numbers::pi / 180.0) << degrees;
        }
        // The interior has 23 * 18 = 414 cells, so more than 372 of them must be stripes. A few
        // may fail, for instance where a cell holds little edge.
        EXPECT_GT(stripes_inside, inside * 9 / 10) << degrees;
    }
}

// With equal channels the weighted sum is 256 * g / 256 = g, without rounding, so gray and color
// input must agree bit for bit. The limit of 150 halves the image, which makes both resampling
// methods do real work. The fourth channel must not affect the result.
TYPED_TEST(StripeRaster, OneChannelAndThreeEqualChannelsGiveOneRaster) {
    TestImage gray(300, 200, 200);
    testing::draw_bars(gray, 50, 40, 250, 160, 7.0, 0.4);
    for (const Resampling mode : {Resampling::Nearest, Resampling::Bilinear}) {
        Detector a, b, c;
        ASSERT_FALSE(this->prepare(a, gray, mode, 150.0));
        ASSERT_FALSE(this->prepare(b, gray.with_channels(3), mode, 150.0));
        ASSERT_FALSE(this->prepare(c, gray.with_channels(4), mode, 150.0));
        expect_same_detector(a, b);
        expect_same_detector(a, c);
    }
}

TYPED_TEST(StripeRaster, ReusedDetectorMatchesAFreshOne) {
    TestImage large(1600, 1000, 210);
    testing::draw_bars(large, 300, 300, 1200, 700, 12.0, 0.2);
    TestImage small(120, 90, 180);
    testing::draw_bars(small, 20, 20, 100, 70, 6.0, 1.1, 100, 130);  // low contrast: stretched
    Detector reused;
    // Order matters in this test: large, then small and stretched, then large again. Shrinking
    // shows values left over from the bigger raster, growing shows buffers or settings kept from
    // the smaller one.
    ASSERT_FALSE(this->prepare(reused, large));
    ASSERT_FALSE(this->prepare(reused, small, Resampling::Bilinear));
    Detector fresh;
    ASSERT_FALSE(this->prepare(fresh, small, Resampling::Bilinear));
    expect_same_detector(reused, fresh);
    ASSERT_FALSE(this->prepare(reused, large));
    Detector fresh_large;
    ASSERT_FALSE(this->prepare(fresh_large, large));
    expect_same_detector(reused, fresh_large);
    // Dense rasters of noise, gradients everywhere: a smaller one's border lies where the larger
    // one's interior was, in buffers that are not cleared whole.
    for (auto [w, h] : {std::pair{300, 200}, std::pair{97, 61}, std::pair{3, 3}, std::pair{140, 90}}) {
        const TestImage image = testing::noise(w, h, 7);
        // The detector is carried from one size to the next. Buffers are row by row, so a position
        // changes its meaning with the width: index 387 is column 87 of row 1 at width 300, an
        // interior pixel, but column 96 of row 3 at width 97, a border pixel that must become 0
        // again.
        ASSERT_FALSE(this->prepare(reused, image));
        Detector fresh_noise;
        ASSERT_FALSE(this->prepare(fresh_noise, image));
        ASSERT_FALSE(fresh_noise.sparse);
        expect_same_detector(reused, fresh_noise);
    }
}

TYPED_TEST(StripeRaster, CellDecisionThresholds) {
    constexpr Mode M = TestFixture::M;
    struct Case {
        double sxx, sxy, syy;
        bool stripe;
        double angle;
    };
    // Energy is sxx + syy and must exceed 5120. Coherence is the root of (sxx - syy)² + (2 sxy)²
    // divided by the energy plus 1; 0.62 passes and 0.25 does not. The angle is half of atan2(2
    // sxy, sxx - syy), so 2500 between equal sums gives pi / 4. It is written for refused cells
    // too.
    const Case cases[] = {
        {6000, 0, 0, true, 0.0},                              // vertical bars
        {0, 0, 6000, true, std::numbers::pi / 2},             // horizontal bars
        {3000, 0, 3000, false, 0.0},                          // no coherence
        {5120, 0, 0, false, 0.0},                             // energy exactly at the floor
        {5121, 0, 0, true, 0.0},
        {4000, 2500, 4000, true, std::numbers::pi / 4},       // coherence 5000 / 8001
        {4000, 1000, 4000, false, std::numbers::pi / 4},      // coherence 2000 / 8001
    };
    for (const Case& c : cases) {
        Detector d;
        d.width = d.height = 8;
        // The cell starts with an impossible angle of 9 and the opposite of the expected flag, so
        // a field that decide_cells fails to write makes the test fail. A raster of 8 x 8 has just
        // this one cell.
        d.cells.assign(1, Cell{c.sxx, c.sxy, c.syy, 9.0, !c.stripe});
        raster::decide_cells<M>(d);
        EXPECT_EQ(d.cells[0].stripe, c.stripe) << c.sxx << " " << c.sxy << " " << c.syy;
        EXPECT_DOUBLE_EQ(d.cells[0].angle, c.angle);
    }
}

TYPED_TEST(StripeRaster, CoherenceNumeratorIsFormedTheCoresWay) {
    constexpr Mode M = TestFixture::M;
    // The medium and high cores form sqrt(d² + (2 sxy)²) without overflow or underflow of the
    // squares (hypot); the low and very-high cores square first. Inputs where the two differ, by
    // hand: d = 1e200 squares to infinity; 2 sxy = 2e-170 squares below the smallest double.
    const bool hypot_form = M.effort == sampling::Effort::Medium || M.effort == sampling::Effort::High;
    EXPECT_EQ(M.hypot_coherence, hypot_form);
    // The arguments are sxx, sxy, syy. Here d = 1e200, whose square exceeds the range of a double,
    // so only the hypot form returns a finite value.
    EXPECT_EQ(coherence_numerator<M>(1e200, 0.0, 0.0),
              hypot_form ? 1e200 : std::numeric_limits<double>::infinity());
    EXPECT_EQ(coherence_numerator<M>(1.0, 1e-170, 1.0), hypot_form ? 2e-170 : 0.0);
    // 3-4-5 and 5-12-13 triangles are exact either way.
    EXPECT_EQ(coherence_numerator<M>(7.0, 2.0, 4.0), 5.0);
    // Here d = -5 and 2 sxy = -12, so the signs must vanish and 13 remains.
    EXPECT_EQ(coherence_numerator<M>(0.0, -6.0, 5.0), 13.0);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> v(0.0, 1e7);
    int differing = 0;
    for (int i = 0; i < 20000; ++i) {
        const double sxx = v(rng), sxy = v(rng) - 5e6, syy = v(rng);
        const double d = sxx - syy;
        const double root = std::sqrt(d * d + 4.0 * sxy * sxy);
        const double hyp = std::hypot(d, 2.0 * sxy);
        differing += root != hyp;
        // The two forms usually differ in the last bits at most, so a tolerance would accept
        // either one. Only exact equality shows which form the mode uses.
        ASSERT_EQ(coherence_numerator<M>(sxx, sxy, syy), M.hypot_coherence ? hyp : root);
    }
    EXPECT_GT(differing, 0);  // the two forms really differ somewhere
}

// The low core's sparse sums are four times the dense gradients of the chosen pixels.
TEST(StripeRasterSparse, SparseSumsTakeTheChosenPixelsFourTimes) {
    // At 600 x 400 the image is not reduced, is longer than 512 and has full contrast, which are
    // the conditions for sparse sampling in the low mode. Both detectors therefore start from the
    // same gray values.
    const TestImage image = testing::noise(600, 400, 21);
    Detector sparse, dense;
    ASSERT_FALSE(raster::Raster::prepare<kLow>(sparse, image.view(), Resampling::Nearest, 768.0));
    ASSERT_FALSE(raster::Raster::prepare<kHigh>(dense, image.view(), Resampling::Nearest, 768.0));
    ASSERT_TRUE(sparse.sparse);
    ASSERT_FALSE(dense.sparse);
    ASSERT_EQ(sparse.gray, dense.gray);
    const std::uint64_t w = dense.width, h = dense.height, cols = dense.cell_columns();
    std::vector<Cell> expected(dense.cells.size());
    std::uint64_t taken = 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        const auto offsets = sparse_offsets(y);
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t i = y * w + x;
            // A pixel is chosen when its column within the cell is one of the two offsets for its
            // row. Border pixels are never chosen, even if their column matches.
            const bool chosen = y >= 1 && y + 1 < h && x >= 1 && x + 1 < w &&
                                (x % 8 == offsets[0] || x % 8 == offsets[1]);
            if (!chosen) {
                ASSERT_EQ(sparse.gradient_x[i], 0.0f) << x << "," << y;
                ASSERT_EQ(sparse.gradient_y[i], 0.0f) << x << "," << y;
                continue;
            }
            ++taken;
            ASSERT_EQ(sparse.gradient_x[i], dense.gradient_x[i]);
            ASSERT_EQ(sparse.gradient_y[i], dense.gradient_y[i]);
        }
    }
    // Two of eight columns per row make a quarter. The tolerance allows for the interior width of
    // 598, which is not a multiple of 8.
    EXPECT_NEAR(static_cast<double>(taken) / static_cast<double>((w - 2) * (h - 2)), 0.25, 0.01);
    // Re-derive the sums from the dense gradients, which are the same doubles rounded; compare
    // with a relative tolerance.
    for (std::uint64_t y = 1; y + 1 < h; ++y) {
        const auto offsets = sparse_offsets(y);
        for (std::uint64_t x = 1; x + 1 < w; ++x) {
            if (x % 8 != offsets[0] && x % 8 != offsets[1]) continue;
            const double gx = dense.gradient_x[y * w + x], gy = dense.gradient_y[y * w + x];
            Cell& c = expected[(y / 8) * cols + x / 8];
            // A quarter of the pixels is taken, so the factor of 4 keeps the sums on the scale of
            // a dense cell, and the same energy floor can serve both.
            c.sxx += 4 * gx * gx;
            c.syy += 4 * gy * gy;
        }
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The absolute part of the tolerance matters for cells whose expected sum is very small,
        // where the relative part shrinks to nothing.
        EXPECT_NEAR(sparse.cells[i].sxx, expected[i].sxx, 1e-3 * expected[i].sxx + 1e-6);
        EXPECT_NEAR(sparse.cells[i].syy, expected[i].syy, 1e-3 * expected[i].syy + 1e-6);
    }
}

TEST(StripeRasterSparse, OnlyLargeUnstretchedRastersOfTheLowCoreAreSparse) {
    struct Case {
        std::uint64_t w, h;
        int lo, hi;
        bool sparse;
    };
    // The longer side must exceed 512 strictly, and either axis can supply it: 400 x 513 is
    // sparse, 512 x 400 is not.
    const Case cases[] = {
        {600, 400, 0, 255, true},    // unstretched, longer side 600
        {600, 400, 100, 150, false}, // contrast range about 50: stretched
        {512, 400, 0, 255, false},   // longer side exactly 512
        {400, 513, 0, 255, true},
    };
    for (const Case& c : cases) {
        const TestImage image = testing::noise(c.w, c.h, 4, c.lo, c.hi);
        Detector low, medium;
        ASSERT_FALSE(raster::Raster::prepare<kLow>(low, image.view(), Resampling::Nearest, 768.0));
        ASSERT_FALSE(raster::Raster::prepare<kMedium>(medium, image.view(), Resampling::Nearest, 768.0));
        EXPECT_EQ(low.sparse, c.sparse) << c.w << "x" << c.h << " " << c.hi - c.lo;
        EXPECT_FALSE(medium.sparse);
    }
}

TEST(StripeRasterSparse, EachCellColumnIsTakenTwiceInEightRows) {
    // Each pair occurs in two of the eight rows, for example 0 and 3 in rows 0 and 3. Testing 64
    // rows also shows that the pattern repeats every eight.
    const std::array<std::array<std::uint64_t, 2>, 8> rows{{{0, 3}, {2, 5}, {1, 6}, {0, 3}, {4, 7}, {1, 6}, {2, 5}, {4, 7}}};
    for (std::uint64_t y = 0; y < 64; ++y) EXPECT_EQ(sparse_offsets(y), rows[y % 8]) << y;
    // Over the eight rows of every cell row, the sampled offsets take each of the cell's eight
    // columns exactly twice, two different columns in each row.
    for (std::uint64_t cell_row = 0; cell_row < 64; ++cell_row) {
        std::array<int, 8> uses{};
        for (std::uint64_t y = 8 * cell_row; y < 8 * cell_row + 8; ++y) {
            const auto pair = sparse_offsets(y);
            ASSERT_LT(pair[0], 8u);
            ASSERT_LT(pair[1], 8u);
            EXPECT_NE(pair[0], pair[1]) << y;
            ++uses[pair[0]];
            ++uses[pair[1]];
        }
        for (int u : uses) EXPECT_EQ(u, 2) << "cell row " << cell_row;
    }
}

TEST(StripeRecords, OrientationHelpers) {
    // The plain difference is 3, more than a quarter turn, so the shorter way round is pi - 3. The
    // next check needs an exact 0 for angles half a turn apart.
    EXPECT_NEAR(axis_difference(1.5, -1.5), std::numbers::pi - 3.0, 1e-15);
    EXPECT_EQ(axis_difference(0.25, 0.25 + std::numbers::pi), 0.0);
    EXPECT_DOUBLE_EQ(axis_difference(-0.1, 0.2), 0.3);
    EXPECT_DOUBLE_EQ(axis_difference(0.2, -0.1), 0.3);

    const Frame f = Frame::of(0.7);
    const Point p{12.5, -3.25};
    // The along and across values are coordinates in the turned frame, and point must undo them.
    // The tolerance covers the rounding of sine and cosine.
    const Point back = f.point(f.along(p.x, p.y), f.across(p.x, p.y));
    EXPECT_NEAR(back.x, p.x, 1e-12);
    EXPECT_NEAR(back.y, p.y, 1e-12);
    const Frame straight = Frame::of(0.0);
    EXPECT_EQ(straight.along(3, 4), 3.0);
    EXPECT_EQ(straight.across(3, 4), 4.0);

    // Each axis is scaled by its own ratio of source to raster: 384 * 4000 / 768 = 2000 and 288 *
    // 3000 / 576 = 1500.
    const Point s = to_source(Point{384, 288}, 4000, 3000, 768, 576);
    EXPECT_DOUBLE_EQ(s.x, 2000.0);
    EXPECT_DOUBLE_EQ(s.y, 1500.0);
}

TEST(StripeRecords, EmptyDetectorHasNoCells) {
    const Detector d;
    EXPECT_TRUE(d.cells.empty());
    EXPECT_EQ(d.cell_columns(), 0u);
    EXPECT_EQ(d.cell_rows(), 0u);
    EXPECT_EQ(d.scale, 0.0);
    EXPECT_FALSE(d.sparse);
    // A side of 0 gives no cells at all; any other side is cut into cells of eight pixels, the
    // last one partial: 1 … 8 pixels make one cell, 9 make two.
    struct Side {
        std::uint64_t pixels, cells;
    };
    for (const Side& side : {Side{0, 0}, Side{1, 1}, Side{8, 1}, Side{9, 2}, Side{16, 2}, Side{17, 3}}) {
        Detector wide;
        wide.width = side.pixels;
        wide.height = 100;
        EXPECT_EQ(wide.cell_columns(), side.cells) << side.pixels;
        // The other side stays at 100 pixels, which makes 13 cells, the last of them four pixels
        // wide. A width of 0 must not disturb this count.
        EXPECT_EQ(wide.cell_rows(), 13u);
        Detector tall;
        tall.width = 100;
        tall.height = side.pixels;
        EXPECT_EQ(tall.cell_rows(), side.cells) << side.pixels;
        EXPECT_EQ(tall.cell_columns() * tall.cell_rows(), 13u * side.cells);
    }
    // A refused image leaves a fresh detector empty.
    Detector refused;
    ASSERT_TRUE((Raster::prepare<kLow>(refused, TestImage(2, 50).view(), Resampling::Nearest, 768.0)));
    EXPECT_TRUE(refused.cells.empty());
    EXPECT_EQ(refused.cell_columns(), 0u);
}

}  // namespace
}  // namespace brontive::stripes
