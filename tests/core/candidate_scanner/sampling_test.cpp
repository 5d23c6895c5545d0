/*
 * Checks how a line across a quadrilateral becomes a darkness profile: mapping line coordinates to
 * pixels, choosing the sample count, reading grays and normalising them. Results come in three
 * kinds that the tests keep apart: an error for bad arguments or geometry, false for a line with
 * too little contrast, and true for a usable profile. The typed fixture supplies one scanner and
 * one work record per test, so buffers and counters carry over between calls within a test. Images
 * are synthetic stripes, ramps or flat grays, which lets the expected numbers be worked out by
 * hand.
 */
#include "core/candidate_scanner/sampling.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/modes.h"
#include "modes.h"

namespace brontive::candidate_scanner {
namespace {

using testing::AllCores;

// Owns the pixels that view() only points to, so it must outlive the views taken from it. Rows are
// packed without padding, which is why the width is also passed as the last view argument.
struct Gray {
    std::uint64_t width, height;
    std::vector<std::uint8_t> pixels;
    sampling::ImageView view() const { return {pixels.data(), pixels.size(), width, height, 1, width}; }
};

template <class F>
Gray make_gray(std::uint64_t w, std::uint64_t h, F&& value) {
    Gray g{w, h, std::vector<std::uint8_t>(w * h)};
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) g.pixels[y * w + x] = static_cast<std::uint8_t>(value(x, y));
    return g;
}

// The affine map u -> x = a u + c, v -> y = b v + d (before the half-pixel shift).
sampling::Transform affine(double a, double c, double b, double d) {
    return sampling::Transform::create({a, 0, c, 0, b, d, 0, 0, 1}).value();
}

template <class C>
class CandidateSampling : public ::testing::Test {
protected:
    // The tests are templates derived from this class, so they must reach these members through
    // this-> and the mode through TestFixture::M.
    static constexpr Mode M = C::mode;
    CandidateScanner<M> scanner;
    Work<M> work;
};
TYPED_TEST_SUITE(CandidateSampling, AllCores);

TYPED_TEST(CandidateSampling, NativeLineGetsOneSamplePerPixelWithinLimits) {
    const Gray img = make_gray(64, 8, [](auto x, auto) { return (x / 3) % 2 ? 30 : 220; });
    // A whole line spans 1.3 unit widths, so a width of 4096 / 1.3 pixels is a 4096-pixel line;
    // step below it until the mapped ends lie no more than 4096 pixels apart.
    double exact = 4096.0 / 1.3;
    for (;;) {
        const auto a = map_line_point(affine(exact, 0, 1, 0), 0, kLineFrom, 0.5);
        const auto b = map_line_point(affine(exact, 0, 1, 0), 0, kLineTo, 0.5);
        if (b->x - a->x <= 4096.0) break;
        exact = std::nextafter(exact, 0.0);
    }
    struct Case {
        double width;
        std::uint64_t samples;
        std::uint64_t capped;
    };
    // The mapped lengths are 30, 130, at most 4096 and 5000 pixels. The first is raised to the
    // minimum of 64 samples, the second gets one per pixel, the third just fits, and only the last
    // is cut to 4096 and counted as capped.
    for (const Case c : {Case{30.0 / 1.3, 64, 0}, Case{100.0, 130, 0}, Case{exact, 4096, 0},
                         Case{5000.0 / 1.3, 4096, 1}}) {
        // Hides the fixture's record, so the counters start at zero for each width.
        Work<TestFixture::M> work;
        const SampleResult r = this->scanner.native_sample(img.view(), affine(c.width, 0, 8, 0), 0, work, 0.5);
        ASSERT_TRUE(r.has_value()) << c.width;
        EXPECT_EQ(this->scanner.profile.size(), c.samples) << c.width;
        EXPECT_EQ(work.samples, c.samples);
        EXPECT_EQ(work.capped_paths, c.capped);
    }
}

TYPED_TEST(CandidateSampling, NativeLineFollowsItsAxis) {
    // Stripes across x only: a line along u crosses them, a line along v sees one gray.
    const Gray img = make_gray(100, 100, [](auto x, auto) { return (x / 5) % 2 ? 20 : 230; });
    // The map is 80 pixels wide, so a whole line has 80 * 1.3 = 104 samples. The second line
    // returns false for lack of contrast but still counts its samples, hence 208 in total.
    const auto t = affine(80, 10, 80, 10);
    ASSERT_TRUE(this->scanner.native_sample(img.view(), t, 0, this->work, 0.5).value());
    EXPECT_EQ(this->scanner.profile.size(), 104U);
    for (float v : this->scanner.profile) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
    EXPECT_FALSE(this->scanner.native_sample(img.view(), t, 1, this->work, 0.52).value());
    EXPECT_EQ(this->work.samples, 208U);
}

TYPED_TEST(CandidateSampling, LinesAcrossTheHorizonOrOffThePlaneFail) {
    const Gray img = make_gray(16, 16, [](auto x, auto) { return x * 10; });
    // w = 1 - 2u changes sign inside the line.
    const auto horizon = sampling::Transform::create({10, 0, 0, 0, 10, 0, -2, 0, 1}).value();
    EXPECT_EQ(this->scanner.native_sample(img.view(), horizon, 0, this->work, 0.5).error(),
              sampling::Error::Geometry);
    EXPECT_EQ(this->scanner.sample_segment(img.view(), horizon, 0, 100, false, this->work, 0.5, 0.0, 1.0).error(),
              sampling::Error::Geometry);
    // Both failures come before any counting, so a rejected line leaves no trace in the work
    // record.
    EXPECT_EQ(this->work, Work<TestFixture::M>{});
    // On one side of the horizon the same map samples fine.
    EXPECT_TRUE(this->scanner.sample_segment(img.view(), horizon, 0, 100, false, this->work, 0.5, 0.0, 0.4));
    EXPECT_EQ(this->work.samples, 100U);
}

// Each case breaks one rule: axis 0 or 1, a count from 64 to 4096, a finite offset within 0 to 1,
// and finite ends with the start strictly below the end. The arguments must be checked before any
// buffer or counter is touched.
TYPED_TEST(CandidateSampling, SegmentArgumentsOutOfRangeChangeNothing) {
    const Gray img = make_gray(16, 16, [](auto x, auto) { return x * 10; });
    const auto t = affine(12, 1, 12, 1);
    // Recognisable old contents, so that clearing or resizing the profile before the argument
    // check would show.
    this->scanner.profile.assign(70, 0.25f);
    struct Case {
        std::uint64_t axis, count;
        double offset, from, to;
    };
    const double nan = std::nan("");
    for (const Case c : {Case{0, 100, 0.5, 0.3, 0.3}, Case{0, 100, 1.0000001, 0, 1}, Case{0, 63, 0.5, 0, 1},
                         Case{0, 4097, 0.5, 0, 1}, Case{2, 100, 0.5, 0, 1}, Case{1, 100, -0.01, 0, 1},
                         Case{0, 100, nan, 0, 1}, Case{0, 100, 0.5, nan, 1}, Case{0, 100, 0.5, 0.6, 0.2},
                         Case{0, 100, 0.5, 0, INFINITY}}) {
        const SampleResult r =
            this->scanner.sample_segment(img.view(), t, c.axis, c.count, true, this->work, c.offset, c.from, c.to);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), sampling::Error::Path);
    }
    EXPECT_EQ(this->work, Work<TestFixture::M>{});
    EXPECT_EQ(this->scanner.profile, std::vector<float>(70, 0.25f));
    EXPECT_TRUE(this->scanner.raw_profile.empty());
}

TYPED_TEST(CandidateSampling, SegmentReadsNearestPixelsOnlyBetween76And384Samples) {
    // Columns step by 7 gray levels, so a read between two columns is not a whole gray level.
    const Gray img = make_gray(400, 4, [](auto x, auto) { return (x * 7) % 256; });
    // At u = 0 this gives x = 0.75, or 0.25 after the half-pixel shift. Blending columns 0 and 7
    // there yields 1.75, while a nearest read yields a whole level.
    const auto t = affine(300.0, 0.75, 4, 0);
    for (const std::uint64_t count : {75, 76, 200, 384, 385, 512}) {
        ASSERT_TRUE(this->scanner.sample_segment(img.view(), t, 0, count, true, this->work, 0.5, 0.0, 1.0).value());
        // The nearest flag is passed as true for each count, yet outside 76 to 384 samples the
        // reads are still blended. The raw profile is tested because the normalised one no longer
        // holds gray levels.
        const bool nearest = count >= 76 && count <= 384;
        bool all_whole = true;
        for (float v : this->scanner.raw_profile) all_whole = all_whole && v == std::floor(v);
        EXPECT_EQ(all_whole, nearest) << count;
        EXPECT_EQ(this->scanner.raw_profile.size(), count);
        EXPECT_EQ(this->scanner.profile.size(), count);
    }
    EXPECT_EQ(this->work.samples, 75U + 76 + 200 + 384 + 385 + 512);
}

TYPED_TEST(CandidateSampling, NormalisationByThePercentileGrays) {
    // 100 samples: 5 darker than dark, dark, light, and 4 lighter than light (ranks 5 and 95).
    auto with = [](float dark, float light) {
        std::vector<float> p;
        p.insert(p.end(), 5, dark - 10);
        p.insert(p.end(), 45, dark);
        p.insert(p.end(), 46, light);
        p.insert(p.end(), 4, light + 10);
        return p;
    };
    std::vector<float> selection;
    // A spread of 8 gray levels between the two percentiles is just enough, and 7.9 is refused
    // with the profile left as it was. The selection buffer is separate, so finding the
    // percentiles does not disturb the sample order.
    std::vector<float> p = with(100, 108);
    ASSERT_TRUE(normalize_profile(p, selection));
    EXPECT_EQ(p[0], 1.0f);    // darker than the 5th percentile: clamped
    EXPECT_EQ(p[10], 1.0f);   // the 5th percentile gray
    EXPECT_EQ(p[60], 0.0f);   // the 95th percentile gray
    EXPECT_EQ(p[99], 0.0f);   // lighter: clamped
    p = with(100, 107.9f);
    const std::vector<float> before = p;
    EXPECT_FALSE(normalize_profile(p, selection));
    EXPECT_EQ(p, before);
    std::vector<float> flat(64, 90.0f);
    EXPECT_FALSE(normalize_profile(flat, selection));
    std::vector<float> mid = with(0, 200);
    // Replaces one of the 45 dark samples, so ranks 5 and 95 still hold 0 and 200. Darkness is the
    // distance from the light gray over the spread: (200 - 50) / 200 = 0.75.
    mid[20] = 50;
    ASSERT_TRUE(normalize_profile(mid, selection));
    EXPECT_EQ(mid[20], 0.75f);
}

TYPED_TEST(CandidateSampling, UniformLineHasNoProfile) {
    const Gray img = make_gray(50, 50, [](auto, auto) { return 128; });
    const auto t = affine(40, 5, 40, 5);
    EXPECT_FALSE(this->scanner.native_sample(img.view(), t, 0, this->work, 0.3).value());
    EXPECT_FALSE(this->scanner.sample_segment(img.view(), t, 1, 128, false, this->work, 0.3, 0, 1).value());
    EXPECT_EQ(this->work.low_contrast, 0U);  // counted by the scan loop, not here
}

// The third argument runs along the line and the fourth is the offset across it, so axis 1 swaps
// their roles. For axis 0, x = 100 * 0.25 + 10 - 0.5 = 34.5; for axis 1 the 0.25 goes to y
// instead, giving 50 * 0.25 + 20 - 0.5 = 32.
TEST(CandidateSamplingPoint, MapsLineCoordinatesOfEitherAxis) {
    const auto t = affine(100, 10, 50, 20);
    const auto a = point(t, 0, 0.25, 0.5).value();
    EXPECT_DOUBLE_EQ(a.x, 34.5);
    EXPECT_DOUBLE_EQ(a.y, 44.5);
    const auto b = point(t, 1, 0.25, 0.5).value();
    EXPECT_DOUBLE_EQ(b.x, 59.5);
    EXPECT_DOUBLE_EQ(b.y, 32.0);
    const auto horizon = sampling::Transform::create({10, 0, 0, 0, 10, 0, -2, 0, 1}).value();
    EXPECT_EQ(point(horizon, 0, 0.5, 0.5).error(), sampling::Error::Geometry);
    EXPECT_EQ(point(t, 0, INFINITY, 0.5).error(), sampling::Error::Geometry);
}

TEST(CandidateSamplingDiagnostic, CopiesOneLineWithoutCounting) {
    CandidateScanner<kHigh> scanner;
    const Gray img = make_gray(120, 60, [](auto x, auto) { return (x / 4) % 2 ? 25 : 235; });
    // The quadrilateral is 100 pixels wide, so the native line has 130 samples, while the fixed
    // one has 512 whatever the width.
    const Quad quad{{Point{10, 10}, Point{110, 10}, Point{110, 50}, Point{10, 50}}};
    const auto native = scanner.diagnostic_profile(img.view(), quad, 0, true, 0.5).value();
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(native->size(), 130U);
    EXPECT_EQ(*native, scanner.profile);
    const auto fixed = scanner.diagnostic_profile(img.view(), quad, 0, false, 0.5).value();
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(fixed->size(), 512U);
    // Along the stripes there is no contrast.
    EXPECT_FALSE(scanner.diagnostic_profile(img.view(), quad, 1, true, 0.52).value().has_value());
    // Offset 0.52 puts the line at x = 10 + 52 - 0.5 = 61.5, inside the stripe of columns 60 to
    // 63. The result is an empty optional and not an error.
    EXPECT_FALSE(scanner.diagnostic_profile(img.view(), quad, 1, false, 0.52).value().has_value());
    EXPECT_EQ(scanner.diagnostic_profile(img.view(), quad, 2, true, 0.5).error(), sampling::Error::Path);
    EXPECT_EQ(scanner.diagnostic_profile(img.view(), quad, 0, true, 1.5).error(), sampling::Error::Path);
    // The second and third corners are swapped, so two sides cross and no valid map exists.
    const Quad bow_tie{{Point{10, 10}, Point{110, 50}, Point{110, 10}, Point{10, 50}}};
    EXPECT_EQ(scanner.diagnostic_profile(img.view(), bow_tie, 0, false, 0.5).error(), sampling::Error::Geometry);
}

}  // namespace
}  // namespace brontive::candidate_scanner
