// The localizer's stages on hand-made inputs: the reduced plane, direction bins, segments, outlines,
// voting, merging, pairing and the final selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "core/stripes/stripe_images.h"
#include "engine/segment_voting/segment_voting.h"

namespace brontive::segment_voting {
namespace {

using stripes::testing::TestImage;

constexpr double kPi = std::numbers::pi;

// ---- reduced plane ----

TEST(SegmentVotingReduce, SizesScalesAndSamples) {
    // 800 x 400: scale 0.96, plane 768 x 384, samples at trunc((i + 0.25) / 0.96) and
    // trunc((i + 0.75) / 0.96) in both directions.
    TestImage image(800, 400);
    for (std::uint64_t y = 0; y < 400; ++y)
        for (std::uint64_t x = 0; x < 800; ++x) image.set(x, y, static_cast<std::uint8_t>((x * 7 + y * 3) % 256));
    ReducedGray plane;
    reduce_gray(image.view(), plane);
    EXPECT_EQ(plane.width, 768u);
    EXPECT_EQ(plane.height, 384u);
    EXPECT_EQ(plane.scale, 0.96);
    for (std::uint64_t i : {0u, 23u, 24u, 500u, 767u}) {
        for (std::uint64_t j : {0u, 11u, 383u}) {
            const auto at = [](std::uint64_t r, double off, std::uint64_t n) {
                return std::min<std::uint64_t>(static_cast<std::uint64_t>((static_cast<double>(r) + off) / 0.96), n - 1);
            };
            const std::uint64_t x0 = at(i, 0.25, 800), x1 = at(i, 0.75, 800), y0 = at(j, 0.25, 400),
                                y1 = at(j, 0.75, 400);
            const float expected =
                static_cast<float>(image.at(x0, y0) + image.at(x1, y0) + image.at(x0, y1) + image.at(x1, y1)) / 4.0f;
            EXPECT_EQ(plane.values[j * 768 + i], expected) << i << "," << j;
        }
    }

    // 768 x 100 is copied: scale 1, gray byte per pixel.
    TestImage copy(768, 100);
    copy.set(767, 99, 17);
    reduce_gray(copy.view(), plane);
    EXPECT_EQ(plane.width, 768u);
    EXPECT_EQ(plane.height, 100u);
    EXPECT_EQ(plane.scale, 1.0);
    EXPECT_EQ(plane.values[99 * 768 + 767], 17.0f);

    // 2000 x 3: three rows all the same, every sample row clamped inside the image.
    TestImage thin(2000, 3, 50);
    for (std::uint64_t x = 0; x < 2000; ++x) thin.set(x, 2, 250);
    reduce_gray(thin.view(), plane);
    EXPECT_EQ(plane.width, 768u);
    EXPECT_EQ(plane.height, 3u);
    EXPECT_EQ(plane.values[2 * 768 + 767], 250.0f);
}

TEST(SegmentVotingReduce, ColourWeightsAreTheRawByteLuma) {
    // Pure red 255: 77 * 255 / 256 at scale 1, and the same from four samples when reduced.
    for (std::uint64_t side : {100u, 1000u}) {
        TestImage image(side, side, 0, 3);
        for (std::uint64_t i = 0; i < side * side; ++i) image.pixels[i * 3] = 255;
        ReducedGray plane;
        reduce_gray(image.view(), plane);
        EXPECT_EQ(plane.values[5], static_cast<float>(77 * 255) / 256.0f) << side;
    }
}

TEST(SegmentVotingReduce, EveryReducedPixelIsItsFourSamples) {
    // Gray, RGB and RGBA frames reduced from 1000 x 300 to 768 x 230, and copied at 700 x 300:
    // every plane value is the four samples' raw-byte luma, or the first bytes' mean where the
    // view says its colours are equal (here they are not, so only the first byte may be read).
    std::uint32_t state = 99;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    struct Case {
        std::uint64_t width, channels;
        bool equal_colours;
    };
    const Case cases[] = {{1000, 1, false}, {1000, 3, false}, {1000, 4, false}, {1000, 3, true}, {1000, 4, true},
                          {700, 1, false},  {700, 3, false},  {700, 4, false},  {700, 3, true},  {700, 4, true}};
    ReducedGray plane;  // reused, larger and smaller
    for (const Case& c : cases) {
        const std::uint64_t channels = c.channels;
        TestImage image(c.width, 300, 0, channels);
        for (auto& b : image.pixels) b = static_cast<std::uint8_t>(next() >> 24);
        sampling::ImageView view = image.view();
        view.equal_colours = c.equal_colours;
        reduce_gray(view, plane);
        ASSERT_EQ(plane.width, c.width == 1000 ? 768u : 700u);
        ASSERT_EQ(plane.height, c.width == 1000 ? 230u : 300u);
        const auto index = [&](std::uint64_t r, double off, std::uint64_t n) {
            return std::min<std::uint64_t>(static_cast<std::uint64_t>((static_cast<double>(r) + off) / plane.scale), n - 1);
        };
        const bool one_value = channels == 1 || c.equal_colours;
        std::uint64_t wrong = 0;
        for (std::uint64_t j = 0; j < plane.height; ++j)
            for (std::uint64_t i = 0; i < plane.width; ++i) {
                const auto byte = [&](std::uint64_t x, std::uint64_t y, std::uint64_t k) {
                    return std::uint32_t{image.pixels[(y * c.width + x) * channels + k]};
                };
                float expected = 0;
                if (plane.scale == 1.0) {
                    expected = one_value ? static_cast<float>(byte(i, j, 0))
                                         : (77.0f * static_cast<float>(byte(i, j, 0)) + 150.0f * static_cast<float>(byte(i, j, 1)) +
                                            29.0f * static_cast<float>(byte(i, j, 2))) *
                                               0.00390625f;
                } else {
                    const std::uint64_t xs[2] = {index(i, 0.25, c.width), index(i, 0.75, c.width)};
                    const std::uint64_t ys[2] = {index(j, 0.25, 300), index(j, 0.75, 300)};
                    std::uint32_t sums[3] = {0, 0, 0};
                    for (const std::uint64_t y : ys)
                        for (const std::uint64_t x : xs)
                            for (std::uint64_t k = 0; k < (one_value ? 1 : 3); ++k) sums[k] += byte(x, y, k);
                    expected = one_value ? static_cast<float>(sums[0]) / 4.0f
                                         : static_cast<float>(77 * sums[0] + 150 * sums[1] + 29 * sums[2]) / 1024.0f;
                }
                wrong += plane.values[j * plane.width + i] != expected;
            }
        EXPECT_EQ(wrong, 0u) << c.width << " wide, " << channels << " channels" << (c.equal_colours ? ", equal" : "");
    }
}

// ---- orientation field ----

TEST(SegmentVotingField, StepEdgesGetTheirBins) {
    struct Case {
        const char* name;
        bool vertical;  // a vertical step (dark / light left to right) or a horizontal one
        bool light_first;
        std::uint8_t bin;
    };
    const Case cases[] = {{"black left", true, false, 8},
                          {"white left", true, true, 0},
                          {"white below", false, false, 12},
                          {"white above", false, true, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReducedGray plane{20, 20, 1.0, std::vector<float>(400)};
        for (std::uint64_t y = 0; y < 20; ++y)
            for (std::uint64_t x = 0; x < 20; ++x) {
                const bool second = c.vertical ? x >= 10 : y >= 10;
                plane.values[y * 20 + x] = (second != c.light_first) ? 255.0f : 0.0f;
            }
        Workspace work;
        OrientationField field;
        orientation_field(plane, work, field);
        // Only the two pixel lines beside the step are strong, outer rows and columns excepted.
        EXPECT_EQ(field.strong.size(), 2u * 18u);
        for (const std::uint64_t p : field.strong) EXPECT_EQ(field.bins[p], c.bin);
        for (std::uint64_t i = 0; i < 20; ++i) {
            EXPECT_EQ(field.bins[i], kNotStrong);
            EXPECT_EQ(field.bins[i * 20], kNotStrong);
        }
    }
    ReducedGray flat{10, 10, 1.0, std::vector<float>(100, 77.0f)};
    Workspace work;
    OrientationField field;
    orientation_field(flat, work, field);
    EXPECT_TRUE(field.strong.empty());
}

TEST(SegmentVotingField, StrongPixelsOfEveryRowWidth) {
    // Sparse strong pixels on planes of every width from 3 up, some magnitudes NaN or on the
    // threshold: the field lists exactly the interior pixels whose magnitude passes, in order.
    std::uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (std::uint64_t w = 3; w <= 14; ++w) {
        const std::uint64_t h = 5;
        ReducedGray plane{w, h, 1.0, std::vector<float>(w * h)};
        for (float& v : plane.values) {
            const std::uint32_t r = next() >> 8;
            v = r % 7 == 0 ? static_cast<float>(r % 256) : 100.0f;
        }
        plane.values[w + 1] = std::numeric_limits<float>::quiet_NaN();
        Workspace work;
        OrientationField field;
        orientation_field(plane, work, field);
        std::vector<std::uint64_t> expected;
        const auto at = [&](std::uint64_t x, std::uint64_t y) { return plane.values[y * w + x]; };
        for (std::uint64_t y = 1; y + 1 < h; ++y)
            for (std::uint64_t x = 1; x + 1 < w; ++x) {
                const float gx = 3.0f * (at(x + 1, y - 1) - at(x - 1, y - 1)) + 10.0f * (at(x + 1, y) - at(x - 1, y)) +
                                 3.0f * (at(x + 1, y + 1) - at(x - 1, y + 1));
                const float gy = 3.0f * (at(x - 1, y + 1) - at(x - 1, y - 1)) + 10.0f * (at(x, y + 1) - at(x, y - 1)) +
                                 3.0f * (at(x + 1, y + 1) - at(x + 1, y - 1));
                if (gx * gx + gy * gy > 62500.0f) expected.push_back(y * w + x);
            }
        EXPECT_EQ(field.strong, expected) << w;
        for (std::uint64_t p = 0; p < w * h; ++p)
            EXPECT_EQ(field.bins[p] != kNotStrong, std::binary_search(expected.begin(), expected.end(), p)) << w << " " << p;
    }
}

// ---- segments ----

// A field of 30 x 30 pixels with the given strong pixels and bins.
OrientationField field_with(std::initializer_list<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>> pixels) {
    OrientationField f{30, 30, std::vector<std::uint8_t>(900, kNotStrong), {}};
    for (auto [x, y, bin] : pixels) f.bins[y * 30 + x] = bin;
    for (std::uint64_t p = 0; p < 900; ++p)
        if (f.bins[p] != kNotStrong) f.strong.push_back(p);
    return f;
}

std::vector<Segment> segments_of(const OrientationField& f) {
    Workspace work;
    std::vector<Segment> out;
    extract_segments(f, work, out);
    return out;
}

TEST(SegmentVotingSegments, RegionsBecomeSegmentsOnlyWhenLongAndThin) {
    // A vertical run of 5 is too short; of 6 it has L = 4 sqrt(35 / 12) and angle pi / 2.
    EXPECT_TRUE(segments_of(field_with({{5, 5, 8}, {5, 6, 8}, {5, 7, 8}, {5, 8, 8}, {5, 9, 8}})).empty());
    const auto six = segments_of(field_with({{5, 5, 8}, {5, 6, 8}, {5, 7, 8}, {5, 8, 8}, {5, 9, 8}, {5, 10, 8}}));
    ASSERT_EQ(six.size(), 1u);
    EXPECT_NEAR(six[0].length, 4 * std::sqrt(35.0 / 12.0), 1e-12);
    EXPECT_NEAR(six[0].angle, kPi / 2, 1e-12);
    EXPECT_DOUBLE_EQ(six[0].x, 5.0);
    EXPECT_DOUBLE_EQ(six[0].y, 7.5);

    // A horizontal run has angle 0.
    const auto level = segments_of(field_with({{3, 4, 4}, {4, 4, 4}, {5, 4, 4}, {6, 4, 4}, {7, 4, 4}, {8, 4, 4}, {9, 4, 4}}));
    ASSERT_EQ(level.size(), 1u);
    EXPECT_NEAR(level[0].angle, 0.0, 1e-12);

    // A 3 x 3 block has equal axes.
    EXPECT_TRUE(segments_of(field_with({{5, 5, 2}, {6, 5, 2}, {7, 5, 2}, {5, 6, 2}, {6, 6, 2}, {7, 6, 2}, {5, 7, 2},
                                        {6, 7, 2}, {7, 7, 2}}))
                    .empty());
}

TEST(SegmentVotingSegments, BinsJoinWithinOneStepOfTheSeed) {
    // Seed bin 4 (first in row order) joins 3 and 5; seed bin 3 leaves the 5s for a later region.
    const auto joined = segments_of(field_with({{5, 2, 4}, {5, 3, 3}, {5, 4, 5}, {5, 5, 3}, {5, 6, 5}, {5, 7, 4}}));
    ASSERT_EQ(joined.size(), 1u);
    const auto split = segments_of(field_with({{5, 2, 3}, {5, 3, 4}, {5, 4, 5}, {5, 5, 4}, {5, 6, 5}, {5, 7, 4}}));
    EXPECT_TRUE(split.empty());  // the 3 with its 4, and the rest from the first 5: two regions under six
    // Bins 15 and 0 are neighbours; bins eight apart never join even when touching.
    EXPECT_EQ(segments_of(field_with({{5, 2, 15}, {5, 3, 0}, {5, 4, 15}, {5, 5, 0}, {5, 6, 15}, {5, 7, 0}})).size(), 1u);
    const auto bar = segments_of(field_with({{5, 2, 0}, {5, 3, 0}, {5, 4, 0}, {5, 5, 0}, {5, 6, 0}, {5, 7, 0},
                                             {6, 2, 8}, {6, 3, 8}, {6, 4, 8}, {6, 5, 8}, {6, 6, 8}, {6, 7, 8}}));
    ASSERT_EQ(bar.size(), 2u);
    EXPECT_DOUBLE_EQ(bar[0].x, 5.0);
    EXPECT_DOUBLE_EQ(bar[1].x, 6.0);
}

// The segments of a field by the plain definition: a region grows from each free strong pixel in
// row order through the 8-connected free pixels whose bins are within a step of the seed's (ring
// pixels never take part), breadth first, with its moments summed as doubles as it goes.
std::vector<Segment> plain_segments(const OrientationField& f) {
    const std::uint64_t w = f.width, h = f.height;
    const auto inside = [&](std::uint64_t p) { return p % w != 0 && p % w != w - 1 && p >= w && p < w * (h - 1); };
    std::vector<bool> taken(w * h, false);
    std::vector<Segment> out;
    for (const std::uint64_t p : f.strong) {
        if (taken[p] || !inside(p)) continue;
        const int seed = f.bins[p];
        std::vector<std::uint64_t> region{p};
        taken[p] = true;
        double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        for (std::size_t at = 0; at < region.size(); ++at) {
            const auto x = static_cast<double>(region[at] % w), y = static_cast<double>(region[at] / w);
            n += 1, sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
            for (const std::int64_t step : {-static_cast<std::int64_t>(w) - 1, -static_cast<std::int64_t>(w),
                                            -static_cast<std::int64_t>(w) + 1, std::int64_t{-1}, std::int64_t{1},
                                            static_cast<std::int64_t>(w) - 1, static_cast<std::int64_t>(w),
                                            static_cast<std::int64_t>(w) + 1}) {
                const std::uint64_t r = region[at] + static_cast<std::uint64_t>(step);
                const int bin = f.bins[r];
                if (taken[r] || !inside(r) || bin == kNotStrong || ((bin - seed + 17) % 16) > 2) continue;
                taken[r] = true;
                region.push_back(r);
            }
        }
        if (n < 6) continue;
        const double mx = sx / n, my = sy / n;
        const double vx = sxx / n - mx * mx, vy = syy / n - my * my, c = sxy / n - mx * my;
        const double d = std::sqrt(std::fmax((vx + vy) * (vx + vy) * 0.25 - (vx * vy - c * c), 0.0));
        const double length = 4.0 * std::sqrt((vx + vy) * 0.5 + d);
        const double width = 4.0 * std::sqrt(std::fmax((vx + vy) * 0.5 - d, 1e-6));
        if (!(length >= 6.0) || !(length >= 3.0 * width)) continue;
        double angle = std::fmod(0.5 * std::atan2(2.0 * c, vx - vy), kPi);
        if (angle < 0) angle += kPi;
        out.push_back(Segment{mx, my, angle, length});
    }
    return out;
}

TEST(SegmentVotingSegments, RandomStrokesGiveThePlainSegments) {
    // Strokes of wavering bins in every direction, crossing and touching, some over the outer
    // ring (a field keeps it clear; one that does not has its ring pixels left out). One
    // workspace serves every field, larger and smaller, so nothing a fill leaves may show.
    std::mt19937 random(7);
    Workspace work;
    std::size_t found = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint64_t w = 3 + random() % 60, h = 3 + random() % 40;
        OrientationField f{w, h, std::vector<std::uint8_t>(w * h, kNotStrong), {}};
        const bool ring_clear = trial % 4 != 0;
        for (int stroke = 0; stroke < 25; ++stroke) {
            const int steps[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
            const int* step = steps[random() % 4];
            auto x = static_cast<std::int64_t>(random() % w), y = static_cast<std::int64_t>(random() % h);
            const auto bin = static_cast<int>(random() % 16);
            for (std::uint64_t k = 0, length = 3 + random() % 20; k < length; ++k, x += step[0], y += step[1]) {
                if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(w) || y >= static_cast<std::int64_t>(h)) break;
                const bool ring = x == 0 || y == 0 || x + 1 == static_cast<std::int64_t>(w) || y + 1 == static_cast<std::int64_t>(h);
                if (ring && ring_clear) continue;
                f.bins[static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)] =
                    static_cast<std::uint8_t>((bin + 16 + static_cast<int>(random() % 3) - 1) % 16);
            }
        }
        for (std::uint64_t p = 0; p < w * h; ++p)
            if (f.bins[p] != kNotStrong) f.strong.push_back(p);
        std::vector<Segment> got;
        extract_segments(f, work, got);
        const std::vector<Segment> expected = plain_segments(f);
        ASSERT_EQ(got.size(), expected.size()) << "trial " << trial;
        found += got.size();
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, expected[i].x) << "trial " << trial << " segment " << i;
            EXPECT_EQ(got[i].y, expected[i].y) << "trial " << trial << " segment " << i;
            EXPECT_EQ(got[i].angle, expected[i].angle) << "trial " << trial << " segment " << i;
            EXPECT_EQ(got[i].length, expected[i].length) << "trial " << trial << " segment " << i;
        }
    }
    EXPECT_GT(found, 500u);  // the strokes do make segments
}

// ---- outline and variants ----

// Six vertical segments of length `length` at x = 10, 15, ..., 35, y = 50 (or spaced `gap` apart).
std::vector<Segment> row_of_segments(double length, double gap = 5.0, std::size_t count = 6) {
    std::vector<Segment> s;
    for (std::size_t i = 0; i < count; ++i) s.push_back(Segment{10 + gap * static_cast<double>(i), 50, kPi / 2, length});
    return s;
}

TEST(SegmentVotingOutline, SpansTheCentresWithMarginsAndMedianLength) {
    const auto segments = row_of_segments(20);
    const std::vector<std::size_t> members{0, 1, 2, 3, 4, 5};
    for (double scale : {1.0, 0.5}) {
        const GroupEnvelope g = group_outline(segments, 2, members, scale);
        const Quad expected{{{{8, 40}, {37, 40}, {37, 60}, {8, 60}}}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(g.quad[i].x, expected[i].x / scale, 1e-9) << scale << " corner " << i;
            EXPECT_NEAR(g.quad[i].y, expected[i].y / scale, 1e-9) << scale << " corner " << i;
        }
        EXPECT_GT(shoelace(g.quad), 0.0);
        EXPECT_EQ(g.members, 6u);
        EXPECT_DOUBLE_EQ(g.score, 0.62);
    }
    // Centres on a line far from the seed's normal: the normal is taken instead.
    std::vector<Segment> diagonal;
    for (int i = 0; i < 6; ++i) diagonal.push_back(Segment{10.0 + i, 50.0 + 3 * i, kPi / 2, 20});
    const GroupEnvelope d = group_outline(diagonal, 0, members, 1.0);
    EXPECT_NEAR(d.quad[1].y - d.quad[0].y, 0.0, 1e-9);  // first edge along x, the seed's normal
}

TEST(SegmentVotingOutline, VariantsEnlargeAndTurn) {
    const Quad q{{{{0, 0}, {100, 0}, {100, 40}, {0, 40}}}};
    const auto v = group_variants(q);
    EXPECT_NEAR(v[0][0].x, -7.5, 1e-12);
    EXPECT_NEAR(v[0][0].y, -8.0, 1e-12);
    EXPECT_NEAR(v[0][2].x, 107.5, 1e-12);
    EXPECT_NEAR(v[0][2].y, 48.0, 1e-12);
    const double turns[4] = {-1.5, 1.5, -3, 3};
    for (std::size_t i = 1; i < 5; ++i) {
        const double e = std::atan2(v[i][1].y - v[i][0].y, v[i][1].x - v[i][0].x) * 180 / kPi;
        EXPECT_NEAR(e, turns[i - 1], 1e-9) << i;  // + is clockwise on the screen (y down)
        EXPECT_NEAR(std::hypot(v[i][1].x - v[i][0].x, v[i][1].y - v[i][0].y), 105, 1e-9);
        EXPECT_NEAR(std::hypot(v[i][3].x - v[i][0].x, v[i][3].y - v[i][0].y), 40, 1e-9);
        EXPECT_NEAR((v[i][0].x + v[i][2].x) / 2, 50, 1e-9);
    }
}

// ---- voting ----

std::vector<GroupEnvelope> vote(const std::vector<Segment>& segments, std::vector<VotingGroup>* voting = nullptr) {
    std::vector<GroupEnvelope> groups;
    vote_groups(segments, 200, 200, 1.0, groups, voting);
    return groups;
}

TEST(SegmentVotingVote, RunsOfSixCloseLevelParallelSegments) {
    const auto close = vote(row_of_segments(20, 5));
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].members, 6u);
    EXPECT_TRUE(vote(row_of_segments(20, 12)).empty());  // a gap of 0.6 L is not below 0.6 L

    // A segment of length 45 beside them: no candidate of the others, nothing as a seed, and the
    // shorter seeds still form their group.
    auto with_long = row_of_segments(20, 5);
    with_long.push_back(Segment{40, 50, kPi / 2, 45});
    const auto g = vote(with_long);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].members, 6u);

    // Along the bars: a displacement of 8 (over 0.35 L) breaks the six, one of 6 does not.
    for (const auto& [shift, groups] : {std::pair{6.0, 1u}, std::pair{8.0, 0u}}) {
        auto shifted = row_of_segments(20, 5);
        shifted[3].y += shift;
        EXPECT_EQ(vote(shifted).size(), groups) << shift;
    }
    // 179 and 2 degrees are three degrees apart.
    auto wrapped = row_of_segments(20, 5);
    for (std::size_t i = 0; i < 6; i += 2) wrapped[i].angle = 179 * kPi / 180;
    for (std::size_t i = 1; i < 6; i += 2) wrapped[i].angle = 2 * kPi / 180;
    for (Segment& s : wrapped) std::swap(s.x, s.y);  // bars now level along x: edges near 0 / pi
    EXPECT_EQ(vote(wrapped).size(), 1u);
}

TEST(SegmentVotingVote, SymbolsApartFormSeparateGroupsAndOnlyLargeOnesVote) {
    auto two = row_of_segments(20, 5, 6);
    for (std::size_t i = 0; i < 12; ++i) two.push_back(Segment{80 + 5.0 * static_cast<double>(i), 50, kPi / 2, 20});
    std::vector<VotingGroup> voting;
    const auto groups = vote(two, &voting);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].members + groups[1].members, 18u);
    ASSERT_EQ(voting.size(), 1u);  // only the run of twelve
    const GroupEnvelope& twelve = groups[0].members == 12 ? groups[0] : groups[1];
    EXPECT_EQ(voting[0].quad, twelve.quad);
    EXPECT_EQ(voting[0].variants, group_variants(twelve.quad));
}

// ---- merging, pairing, selection ----

GroupEnvelope box(double x0, double y0, double x1, double y1, std::uint64_t members, double score = 1.0) {
    return GroupEnvelope{Quad{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}}, score, members};
}

TEST(SegmentVotingMerge, ContinuedGroupsMergeAndVotingGroupsFollow) {
    struct Case {
        const char* name;
        GroupEnvelope second;
        std::size_t kept;
    };
    const Case cases[] = {
        {"gap 5 merges", box(105, 0, 160, 40, 8), 1},
        {"gap 20 stays apart", box(120, 0, 160, 40, 8), 2},
        {"stacked along the bars", box(0, 45, 100, 85, 8), 2},
        {"turned 6 degrees", GroupEnvelope{Quad{{{{105, 0}, {105 + 50 * std::cos(0.1047), 50 * std::sin(0.1047)},
                                                  {105 + 50 * std::cos(0.1047), 40 + 50 * std::sin(0.1047)},
                                                  {105, 40}}}},
                                            1.0, 8},
         2},
        {"inside", box(20, 10, 60, 30, 8), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GroupEnvelope first = box(0, 0, 100, 40, 12);
        std::vector<VotingGroup> voting{{first.quad, group_variants(first.quad)},
                                        {c.second.quad, group_variants(c.second.quad)}};
        const auto kept = merge_groups({c.second, first}, voting);  // sorted by members first
        ASSERT_EQ(kept.size(), c.kept);
        EXPECT_EQ(kept[0].members, c.kept == 1 ? 20u : 12u);
        EXPECT_EQ(voting[0].quad, kept[0].quad);
        EXPECT_EQ(voting[0].variants, group_variants(first.quad));
        if (c.kept == 1) {
            EXPECT_DOUBLE_EQ(kept[0].quad[1].x, std::max(100.0, c.second.quad[1].x));
            EXPECT_EQ(voting[1].quad, c.second.quad);  // absorbed: never updated, dropped later
        }
    }
    std::vector<GroupEnvelope> many;
    for (int i = 0; i < 25; ++i) many.push_back(box(0, 100.0 * i, 50, 100.0 * i + 40, 30 - static_cast<std::uint64_t>(i)));
    std::vector<VotingGroup> none;
    const auto capped = merge_groups(many, none);
    ASSERT_EQ(capped.size(), 24u);
    EXPECT_EQ(capped.back().members, 7u);
}

TEST(SegmentVotingPair, NearbyParallelGroupsPairUpToFour) {
    // 20 apart: no merge, but a pair once the first edges reach 66.7.
    const GroupEnvelope a = box(0, 0, 70, 40, 12, 1.0);
    const GroupEnvelope b = box(90, 0, 160, 40, 8, 0.7);
    const auto pairs = pair_groups(std::vector{a, b});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_NEAR(pairs[0].score, 0.63, 1e-12);
    EXPECT_EQ(pairs[0].members, 20u);
    EXPECT_EQ(pairs[0].quad, (Quad{{{{0, 0}, {160, 0}, {160, 40}, {0, 40}}}}));
    EXPECT_TRUE(pair_groups(std::vector{box(0, 0, 60, 40, 12), box(80, 0, 140, 40, 8)}).empty());

    // Twelve groups in a row, each pairing with its neighbour: only the first four pairs.
    std::vector<GroupEnvelope> row;
    for (int i = 0; i < 14; ++i) row.push_back(box(100.0 * i, 0, 100.0 * i + 80, 40, 20));
    const auto capped = pair_groups(row);
    ASSERT_EQ(capped.size(), 4u);
    EXPECT_DOUBLE_EQ(capped[0].quad[1].x, 180.0);  // (0, 1)
    EXPECT_DOUBLE_EQ(capped[1].quad[0].x, 100.0);  // (1, 2): (0, 2) lies too far apart
}

TEST(SegmentVotingSelect, SmallWeakGroupsAndUnmatchedVotingGroupsGo) {
    std::vector<GroupEnvelope> list{box(0, 0, 10, 10, 10), box(0, 0, 10, 10, 9), box(0, 0, 60, 50, 6),
                                    GroupEnvelope{Quad{{{{NAN, 0}, {1, 0}, {1, 1}, {0, 1}}}}, 1.0, 6}};
    retain_significant(list, 100000.0);  // 3 % is 3000
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].members, 10u);
    EXPECT_EQ(list[1].members, 6u);
    std::vector<VotingGroup> voting{{box(0, 0, 10, 10, 0).quad, {}}, {box(1, 0, 10, 10, 0).quad, {}}};
    retain_matched_groups(voting, list);
    ASSERT_EQ(voting.size(), 1u);
    EXPECT_EQ(voting[0].quad, list[0].quad);
}

}  // namespace
}  // namespace brontive::segment_voting
