#include "multiformat/qr_detect/alignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/numeric.h"

#include "qr_detect_support.h"

namespace brontive::multiformat::qr_detect {
namespace {

using testing::Canvas;

// An axis-aligned alignment pattern of m-pixel modules centred on pixel corner (cx, cy).
void draw_alignment(Canvas& c, std::int64_t cx, std::int64_t cy, std::int64_t m) {
    c.fill(cx - 5 * m / 2, cy - 5 * m / 2, 5 * m, 5 * m, 1);
    c.fill(cx - 3 * m / 2, cy - 3 * m / 2, 3 * m, 3 * m, 0);
    c.fill(cx - m / 2, cy - m / 2, m, m, 1);
}

TEST(QrAlignment, CleanPatternAtThePredictionComesFirst) {
    Canvas c(100, 100);
    draw_alignment(c, 50, 50, 4);
    const auto found = alignment(c.px, c.width, c.height, {50, 50}, {4, 0}, {0, 4});
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].x, 50.0f);
    EXPECT_EQ(found[0].y, 50.0f);
    EXPECT_LE(found.size(), kMaxAlignmentCentres);
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (std::size_t j = i + 1; j < found.size(); ++j) {
            EXPECT_GT(std::hypot(found[i].x - found[j].x, found[i].y - found[j].y), 4.0f);
        }
    }
}

TEST(QrAlignment, ShiftedPatternWinsOverItsNeighbours) {
    // m = 2 (step 1): the pattern whose centre module covers pixels 52 and 53 is first met two
    // pixels right of the prediction (score 0.04); the other passing positions within one
    // module of it are not returned.
    Canvas c(100, 100);
    draw_alignment(c, 53, 51, 2);
    const auto found = alignment(c.px, c.width, c.height, {50, 50}, {2, 0}, {0, 2});
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].x, 52.0f);
    EXPECT_EQ(found[0].y, 50.0f);
    ASSERT_GE(found.size(), 1u);
    for (std::size_t i = 1; i < found.size(); ++i) {
        EXPECT_GT(std::hypot(found[i].x - 52.0f, found[i].y - 50.0f), 2.0f);
    }
}

// The search point by point: every offset reads its 25 template points through pixel_index.
std::vector<Point> direct_alignment(const Canvas& c, Point predicted, Point row, Point col) {
    const float m = (std::hypot(row.x, row.y) + std::hypot(col.x, col.y)) / 2.0f;
    const auto step = std::max<std::int64_t>(saturate_cast<std::int64_t>(std::round(0.4f * m)), 1);
    const auto reach = saturate_cast<std::int64_t>(std::ceil(8.0f * m));
    struct Found {
        float score, x, y;
    };
    std::vector<Found> found;
    for (std::int64_t dy = -reach; dy <= reach; dy += step) {
        for (std::int64_t dx = -reach; dx <= reach; dx += step) {
            const float X = predicted.x + static_cast<float>(dx), Y = predicted.y + static_cast<float>(dy);
            int mismatches = 0;
            for (int r = -2; r <= 2; ++r) {
                for (int k = -2; k <= 2; ++k) {
                    const float fk = static_cast<float>(k), fr = static_cast<float>(r);
                    const Point p{X + fk * row.x + fr * col.x, Y + fk * row.y + fr * col.y};
                    const auto i = pixel_index(p, c.width, c.height);
                    const int expected = std::max(std::abs(r), std::abs(k)) == 1 ? 0 : 1;
                    if (!i || c.px[*i] != expected) ++mismatches;
                }
            }
            if (mismatches > 3) continue;
            const float score = static_cast<float>(dx * dx + dy * dy) / (m * m) * 0.04f +
                                3.0f * static_cast<float>(mismatches);
            found.push_back({score, X, Y});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return total_order_less(a.score, b.score); });
    std::vector<Point> kept;
    for (const Found& f : found) {
        if (kept.size() >= kMaxAlignmentCentres) break;
        if (std::all_of(kept.begin(), kept.end(),
                        [&](const Point& k) { return std::hypot(f.x - k.x, f.y - k.y) > m; })) {
            kept.push_back({f.x, f.y});
        }
    }
    return kept;
}

// Whether the search found what the point-by-point one finds; counts the cases with centres.
::testing::AssertionResult same_as_direct(const std::vector<Point>& got, const std::vector<Point>& want,
                                          int& with_centres) {
    with_centres += want.empty() ? 0 : 1;
    if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " centres, not " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].x != want[i].x || got[i].y != want[i].y) return ::testing::AssertionFailure() << "centre " << i;
    }
    return ::testing::AssertionSuccess();
}

TEST(QrAlignment, SameCentresAsThePointByPointSearch) {
    // Noisy patterns, slanted and fractional steps, predictions near and beyond every edge.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int compared_with_centres = 0;
    for (int trial = 0; trial < 300; ++trial) {
        Canvas c(60 + rng() % 40, 60 + rng() % 40);
        const auto m = static_cast<std::int64_t>(1 + rng() % 5);
        draw_alignment(c, static_cast<std::int64_t>(rng() % c.width), static_cast<std::int64_t>(rng() % c.height), m);
        for (auto& v : c.px) {
            if (rng() % 25 == 0) v ^= 1;
        }
        const float module = static_cast<float>(m) * (0.9f + 0.2f * unit(rng));
        const float slant = 0.3f * (unit(rng) - 0.5f);
        const Point row{module, slant * module}, col{-slant * module, module};
        const Point predicted{-20.0f + (static_cast<float>(c.width) + 40.0f) * unit(rng),
                              -20.0f + (static_cast<float>(c.height) + 40.0f) * unit(rng)};
        const auto got = alignment(c.px, c.width, c.height, predicted, row, col);
        ASSERT_TRUE(same_as_direct(got, direct_alignment(c, predicted, row, col), compared_with_centres)) << trial;
    }
    EXPECT_GT(compared_with_centres, 30);
}

TEST(QrAlignment, SameCentresAsThePointByPointSearchAtEveryStep) {
    // Offset steps from 1 to 18 pixels (the run-wise count takes up to 16), over sparse and
    // dense noise where many offsets come close to passing, with predictions anywhere from
    // well inside the image to past its edges; rows and columns of the template fall outside.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int compared_with_centres = 0;
    for (int trial = 0; trial < 240; ++trial) {
        const float module = 0.6f + 45.0f * unit(rng) * unit(rng);
        const auto side = [&] { return static_cast<std::uint64_t>(20.0f + 14.0f * module * (0.5f + unit(rng))); };
        Canvas c(side(), side());
        const auto m = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::lround(module)));
        for (int k = 0; k < 3; ++k) {
            draw_alignment(c, static_cast<std::int64_t>(rng() % c.width), static_cast<std::int64_t>(rng() % c.height), m);
        }
        const unsigned flip = 1 + rng() % 40;
        for (auto& v : c.px) {
            if (rng() % flip == 0) v ^= 1;
        }
        const float slant = trial % 3 == 0 ? 0.0f : 0.2f * (unit(rng) - 0.5f);
        const Point row{module, slant * module}, col{-slant * module, module};
        const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
        const Point predicted{-0.2f * w + 1.4f * w * unit(rng), -0.2f * h + 1.4f * h * unit(rng)};
        const auto got = alignment(c.px, c.width, c.height, predicted, row, col);
        ASSERT_TRUE(same_as_direct(got, direct_alignment(c, predicted, row, col), compared_with_centres)) << trial;
    }
    EXPECT_GT(compared_with_centres, 40);
}

TEST(QrAlignment, NothingToFind) {
    Canvas blank(100, 100);
    EXPECT_TRUE(alignment(blank.px, 100, 100, {50, 50}, {3, 0}, {0, 3}).empty());
    // At the corner of the image most template points fall outside.
    Canvas c(100, 100);
    draw_alignment(c, 50, 50, 4);
    EXPECT_TRUE(alignment(c.px, 100, 100, {-60, -60}, {4, 0}, {0, 4}).empty());
    // Bytes short of width × height, or absurd steps: nothing, and nothing read.
    EXPECT_TRUE(alignment(c.px, 100, 101, {50, 50}, {4, 0}, {0, 4}).empty());
    EXPECT_TRUE(alignment(c.px, 100, 100, {50, 50}, {INFINITY, 0}, {0, 4}).empty());
    EXPECT_TRUE(alignment(c.px, 100, 100, {50, 50}, {NAN, 0}, {0, 4}).empty());
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
