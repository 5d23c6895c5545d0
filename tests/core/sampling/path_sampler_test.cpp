#include "core/sampling/path_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "bar_images.h"
#include "support/error.h"

namespace brontive::sampling {
namespace {

using testing::GrayImage;

// The quad whose unit square covers pixel coordinates (x, y) of the given corners: the
// transform's users subtract half a pixel, so the corners are shifted by +0.5.
Quad pixel_quad(const std::array<Point, 4>& corners) {
    Quad q;
    for (int i = 0; i < 4; ++i) q[i] = {corners[i].x + 0.5, corners[i].y + 0.5};
    return q;
}

Transform make_transform(const Quad& q) {
    auto t = scan::transform(q);
    EXPECT_TRUE(t);
    return *t;
}

TEST(SamplingPathSampler, RotatedBarsGiveTheirDarkRuns) {
    const std::vector<int> modules = testing::sample_modules();
    const double module = 3.0;
    const double length = testing::pattern_length(modules, module);
    const auto runs = testing::bar_runs(modules, module);
    const double angle = 0.35;  // about 20 degrees
    const Point dir{std::cos(angle), std::sin(angle)};
    const Point across{-dir.y, dir.x};
    const Point origin{60, 40};
    const double height = 80;

    GrayImage image(420, 260);
    testing::paint(image, [&](double x, double y) {
        const double a = (x - origin.x) * dir.x + (y - origin.y) * dir.y;
        const double b = (x - origin.x) * across.x + (y - origin.y) * across.y;
        return b >= 0 && b <= height && testing::in_runs(runs, a);
    });
    const auto corner = [&](double a, double b) {
        return Point{origin.x + a * dir.x + b * across.x, origin.y + a * dir.y + b * across.y};
    };
    const Quad q = pixel_quad({corner(0, 0), corner(length, 0), corner(length, height), corner(0, height)});
    const Transform t = make_transform(q);

    Sampler sampler;
    for (double offset : {0.2, 0.5, 0.8}) {
        const auto profile = sampler.sample(image.view(), t, Path{0, offset, 0, 0});
        ASSERT_TRUE(profile);
        ASSERT_TRUE(profile->has_value());
        const Profile p = **profile;
        int checked = 0;
        for (std::size_t i = 0; i < kPathSamples; ++i) {
            const double along = length * (i + 0.5) / 512.0;
            // Samples next to an edge are blended by the bilinear read; the rest must agree.
            bool near_edge = false;
            for (const auto& [a, b] : runs) near_edge |= std::fabs(along - a) < 1.2 || std::fabs(along - b) < 1.2;
            if (near_edge) continue;
            ++checked;
            EXPECT_EQ(p[i] >= 0.5f, testing::in_runs(runs, along)) << "sample " << i << " offset " << offset;
            EXPECT_GE(p[i], 0.0f);
            EXPECT_LE(p[i], 1.0f);
        }
        EXPECT_GT(checked, 250);
    }

    // Across the bars (axis 1) the line stays inside one bar or one space.
    const double first_bar_centre = (runs[0].first + runs[0].second) / 2 / length;
    const auto inside_bar = sampler.sample(image.view(), t, Path{1, first_bar_centre, 0, 0});
    ASSERT_TRUE(inside_bar);
    EXPECT_FALSE(inside_bar->has_value());  // one gray level all along: no contrast
}

TEST(SamplingPathSampler, StepProfileAndExtension) {
    // Left half black, right half white; the quad spans the whole image.
    GrayImage image(64, 16);
    for (std::uint64_t r = 0; r < 16; ++r)
        for (std::uint64_t c = 0; c < 64; ++c) image.at(c, r) = c < 32 ? 0 : 255;
    const Transform t = make_transform(pixel_quad({Point{-0.5, 0}, Point{63.5, 0}, Point{63.5, 15}, Point{-0.5, 15}}));
    Sampler sampler;
    const auto profile = sampler.sample(image.view(), t, Path{0, 0.5, 0, 0});
    ASSERT_TRUE(profile && profile->has_value());
    const Profile p = **profile;
    for (std::size_t i = 0; i < 512; ++i) {
        if (i >= 252 && i < 260) continue;  // the blended step
        EXPECT_EQ(p[i], i < 256 ? 1.0f : 0.0f) << i;
    }

    // An extended path reaches outside the image, where reads clamp to the border pixels.
    const auto extended = sampler.sample(image.view(), t, Path{0, 0.5, 0, 0.15});
    ASSERT_TRUE(extended && extended->has_value());
    EXPECT_EQ((**extended)[0], 1.0f);
    EXPECT_EQ((**extended)[511], 0.0f);
}

TEST(SamplingPathSampler, BowedPathPassesItsApex) {
    // A dark horizontal band at rows 13..16 of the cross coordinate 0.7 (the apex of a bow
    // of 0.2 at offset 0.5), so only the middle of the bowed path is dark.
    GrayImage image(101, 21);
    for (std::uint64_t r = 13; r <= 15; ++r)
        for (std::uint64_t c = 0; c < 101; ++c) image.at(c, r) = 0;
    // Axis 1 runs along v, so the cross coordinate u maps to y here.
    const Transform t = make_transform(pixel_quad({Point{0, 0}, Point{0, 20}, Point{100, 20}, Point{100, 0}}));
    Sampler sampler;
    const auto straight = sampler.sample(image.view(), t, Path{1, 0.5, 0, 0});
    ASSERT_TRUE(straight);
    EXPECT_FALSE(straight->has_value());  // row 10 throughout
    const auto bowed = sampler.sample(image.view(), t, Path{1, 0.5, 0.2, 0});
    ASSERT_TRUE(bowed && bowed->has_value());
    const Profile p = **bowed;
    EXPECT_EQ(p[256], 1.0f);  // cross coordinate about 0.7: row 14
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[511], 0.0f);
}

TEST(SamplingPathSampler, ContrastFloorIsEightLevels) {
    // Halves of two colours: the percentile spread is their gray difference.
    struct Case {
        std::uint8_t r, g, b;
        bool profile;
    };
    const Case cases[] = {
        {100, 100, 100, false},  // flat
        {100, 113, 102, false},  // 7.859 levels darker
        {101, 113, 101, true},   // 8.044 levels
        {108, 108, 108, true},   // exactly 8
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgb(32 * 8 * 3, 100);
        for (std::size_t y = 0; y < 8; ++y)
            for (std::size_t x = 16; x < 32; ++x) {
                std::uint8_t* p = &rgb[(y * 32 + x) * 3];
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            }
        const ImageView view{rgb.data(), rgb.size(), 32, 8, 3, 96};
        const Transform t = make_transform(pixel_quad({Point{0, 0}, Point{31, 0}, Point{31, 7}, Point{0, 7}}));
        Sampler sampler;
        const auto profile = sampler.sample(view, t, Path{0, 0.5, 0, 0});
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->has_value(), c.profile) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    }
}

TEST(SamplingPathSampler, ContrastBoundsRanks) {
    std::vector<float> values(512);
    std::iota(values.begin(), values.end(), 0.0f);
    std::reverse(values.begin(), values.end());
    const auto [lo, hi] = contrast_bounds(values);
    EXPECT_EQ(lo, 25.0f);
    EXPECT_EQ(hi, 486.0f);
    std::vector<float> few(63, 1.0f);
    EXPECT_THROW((void)contrast_bounds(few), InternalError);
    std::vector<float> sixty_four(64);
    std::iota(sixty_four.begin(), sixty_four.end(), 0.0f);
    const auto [lo64, hi64] = contrast_bounds(sixty_four);
    EXPECT_EQ(lo64, 3.0f);   // 64 * 5 / 100
    EXPECT_EQ(hi64, 60.0f);  // 64 * 95 / 100
}

TEST(SamplingPathSampler, ContrastBoundsAreTheRanksOfTheSortedValues) {
    // Gray values are counted by integer part before the two ranks are selected; ties, fractions,
    // both ranks in one part and values outside [0, 256) must all give the sorted list's ranks.
    std::mt19937 rng(11);
    struct Case {
        const char* what;
        std::function<float()> value;
    };
    const Case cases[] = {
        {"fractional gray", [&] { return std::uniform_real_distribution<float>(0.0f, 255.0f)(rng); }},
        {"whole gray levels", [&] { return static_cast<float>(rng() % 256); }},
        {"two levels", [&] { return rng() % 2 ? 255.0f : 0.0f; }},
        {"one part", [&] { return 17.0f + std::uniform_real_distribution<float>(0.0f, 0.99f)(rng); }},
        {"just below 256", [&] { return rng() % 2 ? 255.999f : 0.001f; }},
        {"some at 256", [&] { return rng() % 50 ? 200.5f : 256.0f; }},
        {"some negative", [&] { return rng() % 50 ? 3.25f : -1.0f; }},
        {"some negative zeros", [&] { return rng() % 50 ? 0.0f : -0.0f; }},
        {"darkest part only", [&] { return std::uniform_real_distribution<float>(0.0f, 0.99f)(rng); }},
        {"lightest part only", [&] { return 255.0f + std::uniform_real_distribution<float>(0.0f, 0.99f)(rng); }},
    };
    for (const Case& c : cases)
        for (const std::size_t n : {64u, 100u, 512u, 1301u, 4096u}) {
            std::vector<float> values(n);
            for (float& v : values) v = c.value();
            std::vector<float> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            const auto [lo, hi] = contrast_bounds(values);
            EXPECT_EQ(lo, sorted[n * 5 / 100]) << c.what << " " << n;
            EXPECT_EQ(hi, sorted[n * 95 / 100]) << c.what << " " << n;
            std::sort(values.begin(), values.end());
            EXPECT_EQ(values, sorted) << c.what << " " << n << ": the values are only rearranged";
        }
}

TEST(SamplingPathSampler, DarkenIsTheClampedScaleOfEveryValue) {
    // Values are taken several at a time: each must still be the scalar formula's, for lengths
    // that leave a remainder, values beyond either bound, NaN and signed zeros.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float gray[] = {0.0f, -0.0f, 255.0f, 12.5f, 300.0f, -4.0f, nan, 199.75f, 200.0f, 37.0f, 1e-30f, 128.3f, 64.0f};
    const struct {
        double high;
        double range;
    } scales[] = {{200.0, 150.0}, {255.0, 255.0}, {37.0, 8.0}, {0.0, 8.5}, {-0.0, 1e-3}};
    for (const auto& scale : scales)
        for (std::size_t n = 0; n <= std::size(gray); ++n) {
            std::vector<float> values(gray, gray + n);
            darken(values, scale.high, scale.range);
            for (std::size_t i = 0; i < n; ++i) {
                const auto expected =
                    static_cast<float>(std::clamp((scale.high - static_cast<double>(gray[i])) / scale.range, 0.0, 1.0));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(expected))
                    << gray[i] << " of " << n << " at " << scale.high << ", " << scale.range;
            }
        }
}

TEST(SamplingPathSampler, RefusesBadPaths) {
    GrayImage image(16, 16);
    const Transform t = make_transform(pixel_quad({Point{0, 0}, Point{15, 0}, Point{15, 15}, Point{0, 15}}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Path bad[] = {
        {2, 0.5, 0, 0},     {0, 1.01, 0, 0}, {0, -0.01, 0, 0}, {0, 0.5, -1.5, 0}, {0, 0.5, 0, nan},
        {0, nan, 0, 0},     {0, 0.5, nan, 0}, {0, 0.5, 0, 1.5}, {0, 0.5, 0, -0.1},
    };
    Sampler sampler;
    for (const Path& p : bad) {
        const auto r = sampler.sample(image.view(), t, p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Path);
    }
    // The range limits themselves are valid.
    EXPECT_TRUE(sampler.sample(image.view(), t, Path{1, 1.0, -1.0, 1.0}));
}

TEST(SamplingPathSampler, RefusesPathsThroughTheHorizon) {
    GrayImage image(16, 16);
    // W = 1 - 0.9 u: the horizon is at u = 1.11, inside the path extended by 0.15.
    const auto t = Transform::create({10, 0, 0, 0, 10, 0, -0.9, 0, 1});
    ASSERT_TRUE(t);
    Sampler sampler;
    EXPECT_TRUE(sampler.sample(image.view(), *t, Path{0, 0.5, 0, 0}));
    const auto crossing = sampler.sample(image.view(), *t, Path{0, 0.5, 0, 0.15});
    ASSERT_FALSE(crossing);
    EXPECT_EQ(crossing.error(), Error::Geometry);
    // Along v with a bow the apex decides: W = 1 - 0.9 (0.5 + 0.8) < 0 at t = 0.5, positive at both ends.
    EXPECT_TRUE(sampler.sample(image.view(), *t, Path{1, 0.5, 0.0, 0}));
    const auto apex = sampler.sample(image.view(), *t, Path{1, 0.5, 0.8, 0});
    ASSERT_FALSE(apex);
    EXPECT_EQ(apex.error(), Error::Geometry);
}

}  // namespace
}  // namespace brontive::sampling
