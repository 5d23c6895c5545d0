// The read identity tests: overlap, crossing paths, facing edges, barriers and source rows.
#include "core/frame/identity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../candidate_scanner/retail_images.h"
#include "core/modes.h"

namespace brontive {
namespace {

Quad box(double x0, double y0, double x1, double y1) {
    return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

TEST(SameSpace, OverlapOverUnionOrMostlyInside) {
    using frame::identity::same_space;
    EXPECT_TRUE(same_space(box(0, 0, 3, 3), box(0, 0, 3, 3)));
    EXPECT_TRUE(same_space(box(0, 0, 3, 3), box(1, 0, 4, 3)));    // a third of the side: IoU 0.5
    EXPECT_FALSE(same_space(box(0, 0, 5, 5), box(2, 0, 7, 5)));   // 0.4: IoU 0.43, 0.6 of the smaller
    EXPECT_TRUE(same_space(box(0, 0, 1, 1), box(0, -1, 1, 2)));   // inside a quad of three times its area
    const Quad flat{{Point{0, 0}, Point{1, 1}, Point{2, 2}, Point{3, 3}}};
    EXPECT_FALSE(same_space(flat, flat));
    const Quad reversed{{Point{1, 0}, Point{1, 3}, Point{4, 3}, Point{4, 0}}};
    EXPECT_DOUBLE_EQ(frame::identity::intersection(box(0, 0, 3, 3), reversed),
                     frame::identity::intersection(box(0, 0, 3, 3), box(1, 0, 4, 3)));
    EXPECT_DOUBLE_EQ(frame::identity::intersection(box(0, 0, 3, 3), box(10, 10, 13, 13)), 0.0);
}

// A read quad of `length` px along direction `degrees` whose path starts at `from`.
Quad read_along(Point from, double length, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    const Point d{std::cos(a) * length, std::sin(a) * length};
    const Point n{-std::sin(a) * 5, std::cos(a) * 5};
    return Quad{{Point{from.x - n.x, from.y - n.y}, Point{from.x + d.x - n.x, from.y + d.y - n.y},
                 Point{from.x + d.x + n.x, from.y + d.y + n.y}, Point{from.x + n.x, from.y + n.y}}};
}

// The read path at `at` of its length crossing (50, 0) at `degrees`.
Quad crossing_at(double at, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return read_along(Point{50 - at * 100 * std::cos(a), -at * 100 * std::sin(a)}, 100, degrees);
}

TEST(CrossingReadPaths, SamePlaceOfTheSymbolOnCrossingPaths) {
    using frame::identity::crossing_read_paths;
    const Quad a = read_along(Point{0, 0}, 100, 0);
    EXPECT_TRUE(crossing_read_paths(a, crossing_at(0.5, 10)));
    EXPECT_TRUE(crossing_read_paths(a, crossing_at(0.5, 190)));   // the other way round
    EXPECT_FALSE(crossing_read_paths(a, crossing_at(0.6, 10)));   // at 50 % of one, 60 % of the other
    EXPECT_FALSE(crossing_read_paths(a, crossing_at(0.5, 25)));   // more than 20 degrees apart
    EXPECT_FALSE(crossing_read_paths(a, a));                      // parallel
    EXPECT_FALSE(crossing_read_paths(read_along(Point{0, 0}, 75.9, 0), read_along(Point{37.95, -30}, 75.9, 80)));
}

TEST(GapEdges, FacingEdgesOfStackedReads) {
    const auto found = identity::gap_edges(box(0, 0, 100, 20), box(0, 23, 100, 43));
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.a, (identity::Segment{Point{0, 20}, Point{100, 20}}));
    EXPECT_EQ(found.b, (identity::Segment{Point{0, 23}, Point{100, 23}}));
    // The other read reversed: its edge is turned to run like the read's.
    const Quad reversed{{Point{100, 23}, Point{0, 23}, Point{0, 43}, Point{100, 43}}};
    EXPECT_EQ(identity::gap_edges(box(0, 0, 100, 20), reversed).b, found.b);
    EXPECT_FALSE(identity::gap_edges(box(0, 0, 70, 20), box(0, 23, 70, 43)).found);  // edges under 76 px
    EXPECT_FALSE(identity::gap_edges(box(0, 0, 100, 20), box(30, 23, 130, 43)).found);  // shifted along
}

TEST(BarrierBetween, StrictlyBetweenTheMidpointsAndNearTheirLine) {
    const identity::Segment a{Point{0, 0}, Point{100, 0}};
    const identity::Segment b{Point{0, 10}, Point{100, 10}};
    EXPECT_TRUE(identity::barrier_between(a, b, Point{50, 5}));
    EXPECT_TRUE(identity::barrier_between(a, b, Point{89, 5}));
    EXPECT_FALSE(identity::barrier_between(a, b, Point{91, 5}));  // 41 px off the line
    EXPECT_FALSE(identity::barrier_between(a, b, Point{50, 0}));  // at a midpoint
    EXPECT_FALSE(identity::barrier_between(a, b, Point{50, 10}));
    EXPECT_FALSE(identity::barrier_between(a, a, Point{50, 0}));
}

// A rendered EAN-13 and the horizontal segments across it at a height v below its top.
struct Scene {
    candidate_scanner::testing::Rendered image;
    identity::Segment line(double v) const {
        const Quad& s = image.symbol;
        return identity::Segment{Point{s[0].x - 10, s[0].y + v}, Point{s[1].x + 10, s[1].y + v}};
    }
};

Scene scene(const char* id, double height) {
    candidate_scanner::testing::Layout layout;
    layout.module = 2.0;
    layout.height = height;
    layout.quiet = 10;
    layout.supersample = 2;
    return Scene{candidate_scanner::testing::render_symbol(candidate_scanner::testing::retail_symbol(id), layout)};
}

TEST(Connected, RowsAlongOneBarcodeAgree) {
    using candidate_scanner::kMedium;
    const Scene sc = scene("ean13_example", 60);
    const auto& image = sc.image;
    const auto line = [&](double v) { return sc.line(v); };
    std::uint64_t budget = 1000000;
    candidate_scanner::Work<kMedium> work;
    EXPECT_TRUE(identity::connected(image.view(), line(10), line(50), budget, work));
    EXPECT_GT(work.continuity_samples, 0u);
    EXPECT_EQ(work.association_truncated, 0u);
    // Into the blank space below the bars the pattern breaks.
    EXPECT_FALSE(identity::connected(image.view(), line(10), line(75), budget, work));

    std::vector<std::uint8_t> flat(400 * 400, 128);
    const sampling::ImageView blank{flat.data(), flat.size(), 400, 400, 1, 400};
    candidate_scanner::Work<kMedium> none;
    EXPECT_FALSE(identity::row(blank, line(10), budget, none));

    // 300 px apart is a walk of 600 steps: refused unless (600 + 1) x 96 samples are left.
    const identity::Segment top{Point{0, 10}, Point{100, 10}};
    const identity::Segment bottom{Point{0, 310}, Point{100, 310}};
    std::uint64_t short_budget = 57000;
    candidate_scanner::Work<kMedium> refused;
    EXPECT_FALSE(identity::connected(blank, top, bottom, short_budget, refused));
    EXPECT_EQ(refused.association_truncated, 1u);
    EXPECT_EQ(refused.continuity_capped_links, 1u);
    EXPECT_EQ(short_budget, 57000u);
    std::uint64_t enough = 601 * 96;
    candidate_scanner::Work<kMedium> started;
    EXPECT_FALSE(identity::connected(blank, top, bottom, enough, started));  // flat rows
    EXPECT_EQ(started.continuity_capped_links, 0u);
    EXPECT_LT(enough, 601u * 96);
}


// A segment asked again is answered from the cache without budget, a missing answer too; an
// answer refused for lack of budget is asked again; the map stops growing at its capacity.
TEST(IdentityCache, RepeatsAreFreeRefusalsAreNotKept) {
    using candidate_scanner::kVeryHigh;
    const Scene sc = scene("ean13_example", 40);
    const auto& image = sc.image;
    const auto line = [&](double v) { return sc.line(v); };
    identity::IdentityCache cache;
    candidate_scanner::Work<kVeryHigh> work;

    std::uint64_t budget = 95;
    EXPECT_FALSE(identity::cached_row(image.view(), line(10), budget, work, cache));
    EXPECT_EQ(work.association_truncated, 1u);
    EXPECT_TRUE(cache.rows.empty());

    work = {};
    budget = 1000;
    const auto first = identity::cached_row(image.view(), line(10), budget, work, cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(budget, 1000u - 96);
    EXPECT_EQ(work.continuity_samples, 96u);
    const auto again = identity::cached_row(image.view(), line(10), budget, work, cache);
    EXPECT_EQ(again, first);
    EXPECT_EQ(budget, 1000u - 96);
    EXPECT_EQ(work.continuity_samples, 96u);
    EXPECT_EQ(cache.hits, 1u);
    EXPECT_EQ(work.association_truncated, 0u);

    // Outside the image: nothing, remembered as nothing.
    const identity::Segment outside{Point{-50, -50}, Point{-10, -50}};
    budget = 1000;
    EXPECT_FALSE(identity::cached_row(image.view(), outside, budget, work, cache));
    EXPECT_FALSE(identity::cached_row(image.view(), outside, budget, work, cache));
    EXPECT_EQ(budget, 1000u - 96);
    EXPECT_EQ(cache.hits, 2u);

    // Dense rows have their own map.
    budget = 1920;
    ASSERT_TRUE(identity::cached_dense_row(image.view(), line(10), budget, work, cache));
    EXPECT_EQ(budget, 0u);
    EXPECT_TRUE(identity::cached_dense_row(image.view(), line(10), budget, work, cache));
    EXPECT_EQ(cache.hits, 3u);

    for (int i = 0; cache.rows.size() < identity::IdentityCache::kCapacity; ++i) {
        budget = 96;
        identity::cached_row(image.view(), line(11 + 0.01 * i), budget, work, cache);
    }
    budget = 192;
    identity::cached_row(image.view(), line(30), budget, work, cache);
    identity::cached_row(image.view(), line(30), budget, work, cache);
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(cache.rows.size(), identity::IdentityCache::kCapacity);
}

// The very-high reconciliation compares sources through the cache and reports its hits.
TEST(IdentityCache, ConnectedThroughTheCacheAgreesWithoutIt) {
    using candidate_scanner::kVeryHigh;
    const Scene sc = scene("ean13_lead3", 60);
    const auto& image = sc.image;
    const auto line = [&](double v) { return sc.line(v); };
    for (const double v : {50.0, 75.0}) {
        std::uint64_t plain_budget = 1000000, cached_budget = 1000000;
        candidate_scanner::Work<kVeryHigh> plain, cached;
        identity::IdentityCache cache;
        const bool expected = identity::connected(image.view(), line(10), line(v), plain_budget, plain);
        EXPECT_EQ(identity::connected(image.view(), line(10), line(v), cached_budget, cached, &cache), expected);
        EXPECT_EQ(cached_budget, plain_budget);
        EXPECT_EQ(cache.hits, 0u);
        std::uint64_t repeat = 1000000;
        EXPECT_EQ(identity::connected(image.view(), line(10), line(v), repeat, cached, &cache), expected);
        EXPECT_EQ(repeat, 1000000u);
        EXPECT_GT(cache.hits, 0u);
    }
}

}  // namespace
}  // namespace brontive
