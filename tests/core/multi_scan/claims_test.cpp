// Claims from tracks, their conflicts and stretching, and plans cut by them.
#include "core/multi_scan/claims.h"

#include <gtest/gtest.h>

#include <vector>

#include "../candidate_scanner/modes.h"
#include "../candidate_scanner/retail_images.h"
#include "core/candidate_scanner/scan.h"

namespace brontive::multi_scan {
namespace {

using candidate_scanner::Candidate;
using candidate_scanner::Digits;
using candidate_scanner::Mode;
using candidate_scanner::Track;
using candidate_scanner::Work;

template <class C>
class ClaimsTest : public ::testing::Test {};
TYPED_TEST_SUITE(ClaimsTest, candidate_scanner::testing::AllCores);

Quad box(double x0, double y0, double x1, double y1) {
    return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

Track track(const Quad& polygon, std::uint64_t support, std::uint8_t first = 4) {
    Track t;
    t.polygon = polygon;
    t.support = support;
    t.digits = Digits{first, 0, 0, 6, 3, 8, 9, 1, 2, 3, 4, 5, 6};
    return t;
}

TYPED_TEST(ClaimsTest, SupportedTracksWithoutRivalsBecomeClaims) {
    constexpr Mode M = TypeParam::mode;
    std::vector<std::uint8_t> pixels(300 * 100, 200);
    const sampling::ImageView view{pixels.data(), pixels.size(), 300, 100, 1, 300};
    // Tracks 50 pixels wide are claimed as they are, without looking at the image.
    std::vector<Candidate<M>> candidates(2);
    candidates[0].coverage = candidates[1].coverage = Quad::full_frame(300, 100);
    candidates[0].tracks = {track(box(10, 10, 60, 90), 2), track(box(100, 10, 150, 90), 1),
                            track(box(200, 10, 250, 90), 2)};
    candidates[1].tracks = {track(box(55, 10, 105, 90), 1, 7)};  // other digits, overlapping the first
    ClaimContext context{{}, 1000, 262144};
    auto claims = execution::claims<M>(view, candidates, context);
    // The first is rejected by the rival, the one-line track is no source, the last is claimed.
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0], box(200, 10, 250, 90));
    EXPECT_EQ(candidates[0].work.reuse_claims, 1u);
    EXPECT_EQ(candidates[0].work.reuse_claims_rejected, 1u);
    EXPECT_EQ(candidates[0].work.reuse_checks, 2u);  // each source against the one rival
    EXPECT_EQ(candidates[0].work.extension_samples, 0u);
    EXPECT_TRUE(context.cache.empty());  // too narrow to stretch: neither cached nor counted

    // A truncated association makes a candidate's tracks rivals only.
    candidates[0].work.association_truncated = 1;
    EXPECT_TRUE(execution::claims<M>(view, candidates, context).empty());
    candidates[0].work.association_truncated = 0;

    // No check left: no claims, one capped check.
    ClaimContext spent{{}, 0, 262144};
    ClaimCounters counters;
    EXPECT_TRUE(verified_coverage::verified_claims<M>(view, candidates, spent, counters).empty());
    EXPECT_EQ(counters.reuse_checks_capped, 1u);
}

TYPED_TEST(ClaimsTest, AClaimStretchesAlongTheBarsOfARenderedSymbol) {
    constexpr Mode M = TypeParam::mode;
    const auto symbol = candidate_scanner::testing::retail_symbol("ean13_example");
    candidate_scanner::testing::Layout layout;
    layout.module = 2.0;
    layout.height = 160;
    layout.quiet = 10;
    layout.supersample = 3;
    const auto image = candidate_scanner::testing::render_symbol(symbol, layout);
    // A track of the middle lines only: its polygon spans 40 % of the bar height.
    const Quad& s = image.symbol;
    const auto at = [&](double u, double v) {
        return Point{s[0].x + u * (s[1].x - s[0].x) + v * (s[3].x - s[0].x),
                     s[0].y + u * (s[1].y - s[0].y) + v * (s[3].y - s[0].y)};
    };
    std::vector<Candidate<M>> candidates(1);
    candidates[0].coverage = Quad::full_frame(image.width, image.height);
    candidates[0].tracks = {track(Quad{{at(0, 0.3), at(1, 0.3), at(1, 0.7), at(0, 0.7)}}, 3)};
    candidates[0].tracks[0].digits = symbol.digits();
    ClaimContext context{{}, 1000, 262144};
    const auto claims = execution::claims<M>(image.view(), candidates, context);
    ASSERT_EQ(claims.size(), 1u);
    const Work<M>& work = candidates[0].work;
    EXPECT_EQ(work.extension_claims, 1u);
    EXPECT_GT(work.extension_samples, 0u);
    // Grown towards both ends of the bars, by about 0.3 of their height, never past them.
    const double top = claims[0][0].y, bottom = claims[0][3].y;
    EXPECT_LT(top, at(0, 0.3).y - 30);
    EXPECT_GT(bottom, at(0, 0.7).y + 30);
    EXPECT_GE(top, s[0].y - 2);
    EXPECT_LE(bottom, s[3].y + 2);
    EXPECT_EQ(context.cache.size(), 1u);

    // The second call of the frame answers from the cache.
    const auto again = execution::claims<M>(image.view(), candidates, context);
    EXPECT_EQ(again, claims);
    EXPECT_EQ(candidates[0].work.extension_cache_hits, 1u);
}

TYPED_TEST(ClaimsTest, PlansAreCutWhereClaimsCover) {
    constexpr Mode M = TypeParam::mode;
    // 400 x 100 pixels: unit u lies at pixel 400 u - 0.5, so a full line starts at pixel -60.5.
    const auto t = *scan::transform(box(0, 0, 400, 100));
    const Segment line{0, 0.5, -0.15, 1.15, 520, false, false};
    struct Case {
        const char* name;
        Quad claim;
        std::size_t pieces;
        std::uint64_t removed, split, short_pieces;
    };
    const Case cases[] = {
        {"covers the whole line", box(-100, -10, 500, 110), 0, 1, 0, 0},
        {"splits it in two", box(100, -10, 200, 110), 2, 0, 1, 0},
        {"leaves 74.5 px before it", box(14, -10, 500, 110), 0, 1, 0, 1},
        {"leaves 76.5 px before it", box(16, -10, 500, 110), 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Work<M> work;
        work.retry_paths_pending = 1;
        ClaimContext context{{}, 100, 0};
        const std::vector<Quad> claims{c.claim};
        const auto plan = verified_coverage::reuse_plan<M>(t, {line}, claims, context, work);
        ASSERT_EQ(plan.size(), c.pieces);
        for (const Segment& piece : plan) {
            EXPECT_TRUE(piece.unresolved);
            EXPECT_EQ(piece.axis, 0u);
        }
        EXPECT_EQ(work.reuse_paths_changed, 1u);
        EXPECT_EQ(work.reuse_paths_removed, c.removed);
        EXPECT_EQ(work.reuse_paths_split, c.split);
        EXPECT_EQ(work.reuse_short_pieces, c.short_pieces);
        EXPECT_EQ(work.retry_paths_pending, c.pieces);
        EXPECT_EQ(work.reuse_checks, 1u);
        EXPECT_EQ(context.checks, 99u);
    }
    // Ground outside the stretch leaves it whole but still costs a check; without checks left
    // every segment stays whole.
    Work<M> work;
    ClaimContext context{{}, 1, 0};
    const std::vector<Quad> beside{box(100, 200, 200, 300)};
    const auto plan = verified_coverage::reuse_plan<M>(t, {line, line}, beside, context, work);
    EXPECT_EQ(plan, (plan::Plan{line, line}));
    EXPECT_EQ(work.reuse_checks, 1u);
    EXPECT_EQ(work.reuse_checks_capped, 1u);
    EXPECT_EQ(work.reuse_paths_changed, 0u);
    EXPECT_EQ(verified_coverage::reuse_plan<M>(t, {line}, {}, context, work), plan::Plan{line});
}

}  // namespace
}  // namespace brontive::multi_scan
