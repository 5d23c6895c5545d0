// Deblur recovery: the upright raster's geometry, the echo and blur inversions, the blur measure
// and the pass's choice of crop and admission, the core scan replaced by a recording stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/fast_linear/images.h"
#include "engine/pipeline/deblur.h"

namespace brontive::deblur {
namespace {

using fast_linear::testing::TestImage;

Quad box(double x0, double y0, double x1, double y1) {
    return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

TEST(Deblur, RasterGeometryFollowsTheCropsReadingEdge) {
    struct Case {
        double t;
        bool planned;
        std::uint64_t width;
        double scale;
        double module;
    };
    const Case cases[] = {
        {39, false, 0, 0, 0},
        {40, true, 64, 1.0, 40.0 / 95.0},
        {100, true, 160, 1.0, 100.0 / 95.0},
        {500, true, 456, 500.0 / 285.0, 3.0},
        {3000, true, 456, 3000.0 / 285.0, 3.0},
    };
    for (const Case& c : cases) {
        Upright r;
        EXPECT_EQ(plan(r, box(10, 10, 10 + c.t, 60)), c.planned) << c.t;
        if (!c.planned) continue;
        EXPECT_EQ(r.width, c.width) << c.t;
        EXPECT_DOUBLE_EQ(r.scale, c.scale) << c.t;
        EXPECT_NEAR(r.module, c.module, 1e-12) << c.t;
        EXPECT_EQ(r.values.size(), r.width * r.height);
    }
    Upright r;
    // A crop far taller than long is capped at 1600 rows.
    ASSERT_TRUE(plan(r, box(0, 0, 300, 4000)));
    EXPECT_EQ(r.height, kMaxSide);
    // Too flat for 8 rows: 1.6 x max(2, 0.3 t) / scale rounds below 8 only for short crops.
    EXPECT_FALSE(plan(r, box(0, 0, 4, 0.5)));
    EXPECT_FALSE(plan(r, box(0, 0, NAN, 50)));

    // A turned crop: the raster's centre falls on the crop's centre, and corners map both ways.
    const Quad turned{{Point{100, 50}, Point{180, 110}, Point{150, 150}, Point{70, 90}}};
    ASSERT_TRUE(plan(r, turned));
    const Point centre = r.to_image(Point{r.width / 2.0, r.height / 2.0});
    EXPECT_NEAR(centre.x, 125, 1e-9);
    EXPECT_NEAR(centre.y, 100, 1e-9);
    const Quad back = r.to_image(r.to_raster(turned));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(back[i].x, turned[i].x, 1e-9);
        EXPECT_NEAR(back[i].y, turned[i].y, 1e-9);
    }
    // Columns run from P0 towards P1.
    EXPECT_LT(r.to_raster(turned[0]).x, r.to_raster(turned[1]).x);
}

TEST(Deblur, DeghostInvertsAnEchoOnEitherSide) {
    // A true row x; the observation is 2/3 x plus 1/3 x shifted by two samples.
    Upright r;
    r.width = 12;
    r.height = 2;
    const std::vector<double> truth{10, 200, 30, 40, 250, 60, 0, 80, 90, 255, 110, 120};
    std::vector<double> forward = truth, backward = truth;
    for (std::size_t j = 2; j < truth.size(); ++j) forward[j] = (2 * truth[j] + truth[j - 2]) / 3;
    for (std::size_t j = 0; j + 2 < truth.size(); ++j) backward[j] = (2 * truth[j] + truth[j + 2]) / 3;
    r.values = forward;
    r.values.insert(r.values.end(), backward.begin(), backward.end());
    std::vector<double> out;
    deghost(r, false, 2.3, out);  // k = 2, frac 0.3 mixes in the sample one further away
    EXPECT_NE(out[5], truth[5]);
    deghost(r, false, 2.0, out);
    for (std::size_t j = 0; j < 12; ++j) EXPECT_NEAR(out[j], truth[j], 1e-9) << j;
    deghost(r, true, 2.0, out);
    for (std::size_t j = 0; j < 12; ++j) EXPECT_NEAR(out[12 + j], truth[j], 1e-9) << j;
    // A shift below one sample still removes a one-sample echo, and the raster is not changed.
    const std::vector<double> before = r.values;
    deghost(r, false, 0.842, out);
    EXPECT_EQ(r.values, before);
    EXPECT_EQ(out[0], r.values[0]);
}

TEST(Deblur, DeconvolutionSharpensAGaussianBlurAndKeepsFlatRows) {
    EXPECT_EQ(row_gradients(std::vector<double>{1, 4, 2}), (std::vector<double>{3, 2}));
    const std::vector<double> taps = gaussian_taps(2, 1.0);
    ASSERT_EQ(taps.size(), 5u);
    EXPECT_DOUBLE_EQ(taps[2], 1.0);
    EXPECT_DOUBLE_EQ(taps[0], std::exp(-2.0));

    Upright r;
    r.width = 40;
    r.height = 1;
    r.module = 1.0;  // sigma 0.7 samples, three taps each side
    std::vector<double> truth(40);
    for (std::size_t j = 0; j < 40; ++j) truth[j] = (j / 4) % 2 ? 20.0 : 230.0;
    const std::vector<double> t = gaussian_taps(3, 0.7);
    double sum = 0;
    for (double v : t) sum += v;
    r.values.assign(40, 0.0);
    for (int c = 0; c < 40; ++c)
        for (int i = 0; i < 7; ++i) r.values[c] += t[i] * truth[std::clamp(c + i - 3, 0, 39)] / sum;
    std::vector<double> out, scratch;
    deconvolve(r, out, scratch);
    double before = 0, after = 0;
    for (std::size_t j = 5; j < 35; ++j) {
        before += std::fabs(r.values[j] - truth[j]);
        after += std::fabs(out[j] - truth[j]);
    }
    EXPECT_LT(after, 0.6 * before);

    r.values.assign(40, 77.0);
    deconvolve(r, out, scratch);
    for (double v : out) EXPECT_NEAR(v, 77.0, 1e-9);

    std::vector<std::uint8_t> bytes;
    to_bytes(std::vector<double>{-3, 0.5, 254.5, 300, NAN, 0.49999999999999994, 2.5, 17.499999999999996, 99.5000001,
                                 -0.0, 254.49999999999997},
             bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 1, 255, 255, 0, 0, 3, 17, 100, 0, 254}));
}

TEST(Deblur, DeconvolutionReadsTheRowEndsForTapsOffTheRow) {
    // Three rounds of x += raster - blur(x), each blurred sample summing its taps in order with
    // the columns clamped into the row, compared bit for bit; rows narrower than the kernel too.
    const auto reference = [](const Upright& r) {
        const double sigma = 0.7 * r.module;
        const auto radius = static_cast<std::int64_t>(std::max(std::ceil(3.0 * sigma), 1.0));
        const std::vector<double> taps = gaussian_taps(static_cast<std::uint64_t>(radius), sigma);
        double sum = 0;
        for (double t : taps) sum += t;
        const auto w = static_cast<std::int64_t>(r.width);
        std::vector<double> x = r.values;
        std::vector<double> blurred(x.size());
        for (int round = 0; round < 3; ++round) {
            for (std::uint64_t row = 0; row < r.height; ++row) {
                for (std::int64_t c = 0; c < w; ++c) {
                    double acc = 0;
                    for (std::int64_t i = 0; i < static_cast<std::int64_t>(taps.size()); ++i) {
                        const std::int64_t col = std::clamp<std::int64_t>(c + i - radius, 0, w - 1);
                        acc += taps[static_cast<std::size_t>(i)] * x[row * r.width + static_cast<std::uint64_t>(col)];
                    }
                    blurred[row * r.width + static_cast<std::uint64_t>(c)] = acc / sum;
                }
            }
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = x[i] + (r.values[i] - blurred[i]);
        }
        return x;
    };
    struct Case {
        std::uint64_t width;
        double module;  // 1.0: three taps each side; 4.0: nine
    };
    const Case cases[] = {{1, 1.0}, {2, 1.0}, {3, 4.0}, {7, 1.0}, {8, 4.0}, {17, 4.0}, {40, 1.0}, {64, 4.0}};
    for (const Case& c : cases) {
        Upright r;
        r.width = c.width;
        r.height = 2;
        r.module = c.module;
        r.values.resize(2 * c.width);
        for (std::size_t j = 0; j < r.values.size(); ++j) r.values[j] = static_cast<double>((j * 97 + 13) % 256);
        std::vector<double> out, scratch;
        deconvolve(r, out, scratch);
        const std::vector<double> expected = reference(r);
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t j = 0; j < out.size(); ++j)
            EXPECT_EQ(out[j], expected[j]) << c.width << " " << c.module << " " << j;
    }
}

// Bars of two pixels per module over columns 100..289, and the outline whose raster samples fall
// on pixel centres, so that the sharp edges stay one sample wide.
struct Scene {
    TestImage sharp = bars();
    TestImage blurred = fast_linear::testing::blur_rows(sharp, 3.0);
    struct {
        Quad outline() const { return box(99.5, 40, 289.5, 120); }
    } d;

    static TestImage bars() {
        TestImage image(400, 160, 235);
        const std::string pattern = "1010011001001101111010001101101000101010011100110110110011101001000101100101";
        for (std::uint64_t x = 100; x < 290; ++x)
            if (pattern[((x - 100) / 2) % pattern.size()] == '1')
                for (std::uint64_t y = 40; y < 120; ++y) image.set(x, y, 25);
        return image;
    }
};

TEST(Deblur, BlurMeasureFillsTheRestOnlyForABlurredCrop) {
    const Scene s;
    Upright r;
    std::vector<double> scratch;
    ASSERT_TRUE(plan(r, s.d.outline()));
    EXPECT_FALSE(measure_and_fill_blurred(r, s.sharp.view(), scratch));
    EXPECT_EQ(r.values.front(), 0.0);  // only the middle rows were filled
    EXPECT_NE(r.values[(r.height / 2) * r.width + r.width / 2], 0.0);

    ASSERT_TRUE(plan(r, s.d.outline()));
    EXPECT_TRUE(measure_and_fill_blurred(r, s.blurred.view(), scratch));
    EXPECT_NE(r.values.front(), 0.0);
    EXPECT_NE(r.values.back(), 0.0);

    // No middle row spans more than 20 gray levels: nothing to measure.
    const TestImage flat(420, 160, 120);
    ASSERT_TRUE(plan(r, s.d.outline()));
    EXPECT_FALSE(measure_and_fill_blurred(r, flat.view(), scratch));
}

frame::Barcode found(const Quad& polygon, std::uint64_t support, std::uint8_t lead) {
    frame::Barcode b;
    b.polygon = polygon;
    b.support = support;
    b.digits.fill(1);
    b.digits[0] = lead;
    return b;
}

TEST(Deblur, PassTriesTheBestConfidentCropAndAdmitsTheFirstSoundBarcode) {
    const Scene s;
    const Quad crop = s.d.outline();
    const Quad other = box(5, 5, 100, 40);
    Workspace work;
    std::vector<Envelope> regions_seen;
    std::vector<std::vector<frame::Barcode>> answers;
    const Rescan rescan = [&](const sampling::ImageView& raster, const Envelope& region)
        -> Expected<std::vector<frame::Barcode>, sampling::Error> {
        EXPECT_EQ(raster.width * raster.height, raster.length);
        regions_seen.push_back(region);
        if (regions_seen.size() > answers.size()) return std::vector<frame::Barcode>{};
        return answers[regions_seen.size() - 1];
    };
    const Contradiction never = [](const Quad&, const auto&) -> Expected<bool, sampling::Error> { return false; };

    // Only the 0.95 envelope is tried (0.89 never is), three variants, nothing admitted.
    std::vector<frame::Barcode> primary;
    const std::vector<Envelope> envelopes{{other, 0.89}, {other, 0.92}, {crop, 0.95}};
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, primary, rescan, never), 9);
    ASSERT_EQ(regions_seen.size(), 3u);
    EXPECT_EQ(regions_seen[0].score, 0.95);
    EXPECT_TRUE(primary.empty());

    // A sharp crop, or one already read, is not rescanned.
    regions_seen.clear();
    EXPECT_EQ(recover_deblurred_crops(work, s.sharp.view(), envelopes, primary, rescan, never), 9);
    std::vector<frame::Barcode> read{found(crop, 9, 7)};
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, read, rescan, never), 9);
    EXPECT_TRUE(regions_seen.empty());

    regions_seen.clear();
    // The forward variant's barcodes: support 3, outside the crop, digits already read, then one
    // that is admitted mapped to the image; no further variant is scanned.
    Upright r;
    ASSERT_TRUE(plan(r, crop));
    const Quad inside = r.to_raster(crop);
    primary = {found(other, 5, 4)};
    answers = {{found(inside, 3, 2), found(box(0, 0, 10, 10), 8, 2), found(inside, 8, 4), found(inside, 4, 2)}};
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, primary, rescan, never), 9);
    EXPECT_EQ(regions_seen.size(), 1u);
    ASSERT_EQ(primary.size(), 2u);
    EXPECT_EQ(primary[1].digits[0], 2);
    EXPECT_EQ(primary[1].support, 4u);
    EXPECT_TRUE(primary[1].candidate_indices.empty());
    EXPECT_NEAR(primary[1].polygon[2].x, crop[2].x, 1e-9);

    // A contradicted barcode is passed over; an error of the test ends the pass unchanged.
    regions_seen.clear();
    primary.clear();
    answers = {{found(inside, 6, 3)}};
    const Contradiction always = [](const Quad&, const auto&) -> Expected<bool, sampling::Error> { return true; };
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, primary, rescan, always), 9);
    EXPECT_TRUE(primary.empty());
    EXPECT_EQ(regions_seen.size(), 3u);
    regions_seen.clear();
    const Contradiction fails = [](const Quad&, const auto&) -> Expected<bool, sampling::Error> {
        return unexpected(sampling::Error::BufferLength);
    };
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, primary, rescan, fails), 3);
    EXPECT_TRUE(primary.empty());
}

TEST(Deblur, PassOverAKnownCropRescansOnlyTheVariantsNotMadeYet) {
    const Scene s;
    const Quad crop = s.d.outline();
    Upright r;
    ASSERT_TRUE(plan(r, crop));
    const Quad inside = r.to_raster(crop);
    Workspace work;
    // Each rescan's raster bytes; the stand-in answers variant 0 with a barcode of lead digit 4.
    std::vector<std::vector<std::uint8_t>> rasters;
    const Rescan rescan = [&](const sampling::ImageView& raster, const Envelope&)
        -> Expected<std::vector<frame::Barcode>, sampling::Error> {
        rasters.emplace_back(raster.data, raster.data + raster.length);
        if (rasters.size() % kVariants == 1) return std::vector<frame::Barcode>{found(inside, 8, 4)};
        return std::vector<frame::Barcode>{};
    };
    const Contradiction never = [](const Quad&, const auto&) -> Expected<bool, sampling::Error> { return false; };
    const std::vector<Envelope> envelopes{{crop, 0.95}};

    // Without outcomes: the barcode of lead 4 is read already, so all three variants are scanned.
    std::vector<frame::Barcode> primary{found(box(5, 5, 100, 40), 5, 4)};
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, primary, rescan, never), 9);
    ASSERT_EQ(rasters.size(), kVariants);
    const std::vector<std::vector<std::uint8_t>> plain = rasters;

    // The first pass with outcomes admits the forward variant's barcode after one rescan; a
    // second pass admits it again from the outcome, rescanning nothing.
    Outcomes known;
    rasters.clear();
    std::vector<frame::Barcode> first;
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, first, rescan, never, &known), 9);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(rasters.size(), 1u);
    EXPECT_EQ(rasters[0], plain[0]);
    std::vector<frame::Barcode> again;
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, again, rescan, never, &known), 9);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].polygon, first[0].polygon);
    EXPECT_EQ(rasters.size(), 1u);

    // With lead 4 read, the pass goes on to the two variants no pass made, on the same rasters as
    // a pass without outcomes.
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), envelopes, primary, rescan, never, &known), 9);
    ASSERT_EQ(rasters.size(), kVariants);
    EXPECT_EQ(rasters[1], plain[1]);
    EXPECT_EQ(rasters[2], plain[2]);
    ASSERT_EQ(known.size(), 1u);

    // Another score is another crop's outcome; a crop found sharp is not sampled again.
    rasters.clear();
    std::vector<frame::Barcode> scored;
    const std::vector<Envelope> rescored{{crop, 0.96}};
    EXPECT_EQ(recover_deblurred_crops(work, s.blurred.view(), rescored, scored, rescan, never, &known), 9);
    EXPECT_EQ(rasters.size(), 1u);
    EXPECT_EQ(known.size(), 2u);
    Outcomes sharp;
    rasters.clear();
    std::vector<frame::Barcode> none;
    EXPECT_EQ(recover_deblurred_crops(work, s.sharp.view(), envelopes, none, rescan, never, &sharp), 9);
    EXPECT_EQ(recover_deblurred_crops(work, s.sharp.view(), envelopes, none, rescan, never, &sharp), 9);
    ASSERT_EQ(sharp.size(), 1u);
    EXPECT_FALSE(sharp[0].blurred);
    EXPECT_TRUE(rasters.empty());
}

}  // namespace
}  // namespace brontive::deblur
