// Retry plan geometry: bisection orders, the plan layouts with and without a scale width, the
// dense fill, the unresolved probes and the projections of other reads.
#include "core/multi_scan/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../candidate_scanner/modes.h"
#include "core/modes.h"

namespace brontive::multi_scan::plan {
namespace {

using candidate_scanner::kLow;
using candidate_scanner::kMedium;
using candidate_scanner::Mode;
using candidate_scanner::Work;

// An upright rectangle in pixels, so expected values can be worked out by hand: an axis-0 line
// runs along the width, an axis-1 line along the height. A full line goes from -0.15 to 1.15 and
// is thus 1.3 times that side long. The result is dereferenced unchecked, so both sides must give
// a valid transform.
sampling::Transform rectangle(double width, double height) {
    return *scan::transform(Quad{{Point{0, 0}, Point{width, 0}, Point{width, height}, Point{0, height}}});
}

// The order takes the middle of the range, then the middles of the two remaining parts, level by
// level. For n = 8 that is 4, then 2 and 6, then 1, 3, 5 and 7, and last 0. A plan cut short after
// some entries therefore still spreads over the whole range.
TEST(SpreadOrder, VisitsEveryIndexCoarseFirst) {
    struct Case {
        std::uint64_t n;
        std::vector<std::uint64_t> order;
    };
    const Case cases[] = {{0, {}},           {1, {0}},          {2, {1, 0}},
                          {3, {1, 0, 2}},    {4, {2, 1, 3, 0}}, {5, {2, 1, 4, 0, 3}},
                          {8, {4, 2, 6, 1, 3, 5, 7, 0}}};
    for (const Case& c : cases) EXPECT_EQ(spread_order(c.n), c.order) << c.n;
    auto order = spread_order(21);
    EXPECT_EQ(std::vector<std::uint64_t>(order.begin(), order.begin() + 7),
              (std::vector<std::uint64_t>{10, 5, 16, 2, 8, 13, 19}));
    // Sorting must give back 0 to 20, which proves that no index is missing or repeated.
    std::sort(order.begin(), order.end());
    for (std::uint64_t i = 0; i < 21; ++i) EXPECT_EQ(order[i], i);
}

TEST(ScaledPlanAllowance, WorkedExampleWithoutAScaleWidth) {
    Work<kMedium> work;
    const auto plan = scaled_plan_allowance(rectangle(600, 100), 512, work, 0, true, false, 128, 0.0);
    ASSERT_TRUE(plan);
    // Each of the 21 axis-0 lines has three windows, because 780 pixels do not fit into 512; the
    // 130-pixel lines on axis 1 have none. That makes 21 + 25 + 21 * 3 = 109, below the bound of
    // 128, so nothing is cut.
    EXPECT_EQ(work.retry_paths_pending, 109u);
    EXPECT_EQ(work.sampling_plan_capped, 0u);
    ASSERT_EQ(plan->size(), 109u);
    const auto& p = *plan;
    EXPECT_EQ(p[0], (Segment{0, 0.5, -0.15, 1.15, 780, false, false}));
    EXPECT_EQ(p[1], (Segment{1, 0.5, -0.15, 1.15, 130, false, false}));
    EXPECT_EQ(p[2].axis, 0u);
    EXPECT_EQ(p[2].offset, 0.5);
    // The middle one of the three windows comes first. It is 512 / 600 = 0.8533 long and centred
    // on 0.5, hence 0.0733 to 0.9267.
    EXPECT_NEAR(p[2].start, 0.0733, 1e-4);
    EXPECT_NEAR(p[2].end, 0.9267, 1e-4);
    EXPECT_EQ(p[2].samples, 512u);
    EXPECT_EQ(p[3].axis, 0u);
    // Index 5 follows index 10 in the spread order of 21, and line i lies at (i + 0.5) / 21.
    EXPECT_NEAR(p[3].offset, 5.5 / 21, 1e-12);
    EXPECT_EQ(p[3].start, -0.15);
    // The first pass gives 21 + 25 full lines and 21 windows, the second the 42 other windows.
    EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const Segment& s) { return s.start == -0.15 && s.end == 1.15; }), 46);
    // No two segments may cover the same stretch of the same line, since the second would spend
    // budget on samples already taken.
    for (std::size_t i = 0; i < p.size(); ++i)
        for (std::size_t j = i + 1; j < p.size(); ++j)
            EXPECT_FALSE(p[i].axis == p[j].axis && p[i].offset == p[j].offset && p[i].start == p[j].start &&
                         p[i].end == p[j].end);
}

TEST(ScaledPlanAllowance, WindowsFollowTheAlongLength) {
    Work<kLow> work;
    // Full lines are 1.3 * 300 = 390 pixels long here and fit into one 512-pixel window, so
    // windows would add nothing.
    const auto short_lines = scaled_plan_allowance(rectangle(300, 300), 512, work, 0, true, false, 128, 0.0);
    ASSERT_TRUE(short_lines);
    for (const Segment& s : *short_lines) EXPECT_TRUE(s.start == -0.15 && s.end == 1.15);

    // A narrow supported width keeps the default window and lists every window of every line.
    const auto long_lines = scaled_plan_allowance(rectangle(1000, 100), 4096, work, 1, true, false, 128, 100.0);
    ASSERT_TRUE(long_lines);
    std::vector<double> starts;
    for (const Segment& s : *long_lines) {
        // Keeps only the windows of the centre line on axis 0.
        if (s.axis != 0 || s.offset != 0.5 || (s.start == -0.15 && s.end == 1.15)) continue;
        starts.push_back(s.start);
        EXPECT_NEAR(s.end - s.start, 0.512, 1e-12);
        EXPECT_EQ(s.samples, 512u);
    }
    std::sort(starts.begin(), starts.end());
    // The line spans 1.3 and a window 0.512, so five windows start (1.3 - 0.512) / 4 = 0.197
    // apart. The last ends at 0.638 + 0.512 = 1.15, exactly the end of the line.
    const std::vector<double> expected{-0.15, 0.047, 0.244, 0.441, 0.638};
    ASSERT_EQ(starts.size(), expected.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], expected[i], 1e-9);
}

TEST(ScaledPlanAllowance, CapsLinesAndWindows) {
    Work<kLow> work;
    // Both limits are 4096 here, so what reduces the 167 lines is the cap of 128 lines for an
    // axis.
    const auto plan = scaled_plan_allowance(rectangle(100, 4000), 4096, work, 0, true, false, 4096, 0.0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(work.sampling_plan_capped, 1u);  // 167 lines asked for on axis 0
    const auto axis0 = std::count_if(plan->begin(), plan->end(),
                                     [](const Segment& s) { return s.axis == 0 && s.start == -0.15 && s.end == 1.15; });
    EXPECT_EQ(axis0, 128);
    // Without a scale width the plan stays within the limit; both halves are bounded by it.
    Work<kLow> limited;
    // The bound of 128 holds although the other limit is 1000, and full lines may take no more
    // than half of it, 64, which leaves room for windows.
    const auto small = scaled_plan_allowance(rectangle(1000, 1000), 1000, limited, 0, true, false, 128, 0.0);
    ASSERT_TRUE(small);
    EXPECT_LE(small->size(), 128u);
    EXPECT_LE(std::count_if(small->begin(), small->end(), [](const Segment& s) { return s.start == -0.15 && s.end == 1.15; }), 64);
}

TEST(ScaledPlanAllowance, AScaleWidthListsFullLinesFirst) {
    Work<kMedium> work;
    const auto plan = scaled_plan_allowance(rectangle(900, 300), 512, work, 1, true, false, 128, 600.0);
    ASSERT_TRUE(plan);
    // Step 50 gives 6 lines on axis 0 and 18 on axis 1; 780-pixel windows cover axis 0 in 2.
    const auto is_full = [](const Segment& s) { return s.start == -0.15 && s.end == 1.15; };
    const auto first_window = std::find_if_not(plan->begin(), plan->end(), is_full);
    EXPECT_EQ(first_window - plan->begin(), 24);
    EXPECT_TRUE(std::all_of(first_window, plan->end(), [&](const Segment& s) { return !is_full(s) && s.axis == 0; }));
    EXPECT_EQ(first_window->samples, 780u);
    // Each of the 6 axis-0 lines counts three times, once in full and once for each of its two
    // windows; the axis-1 lines are 390 pixels long and need none. 6 * 3 + 18 = 36, the size of
    // the plan.
    EXPECT_EQ(work.retry_paths_pending, 6u * 3 + 18u);
    EXPECT_EQ(plan->size(), 36u);
}

TEST(ScaledPlanAllowance, WithoutTheHintLinesKeepTheirOrder) {
    Work<candidate_scanner::kHigh> work;
    const auto plan = scaled_plan_allowance(rectangle(200, 200), 512, work, 0, false, false, 128, 0.0);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 18u);  // 9 lines per axis, at least 5, not dense
    // Lines of the two axes alternate, so entries 0 and 2 are neighbours on one axis. They come in
    // plain ascending order here, not in the spread order.
    EXPECT_EQ((*plan)[0].offset, 0.5 / 9);
    EXPECT_EQ((*plan)[2].offset, 1.5 / 9);
}

TEST(ScaledPlanDensity, FillsUpFromTheDenserPlan) {
    Work<kMedium> work;
    const auto plan = scaled_plan_density(rectangle(1000, 1000), 1000, work, 0, true, false, 0.0);
    ASSERT_TRUE(plan);
    // The first plan stops at 128 entries; the denser one supplies the rest up to 256.
    EXPECT_EQ(plan->size(), 256u);
    EXPECT_LE(std::count_if(plan->begin(), plan->end(), [](const Segment& s) { return s.start == -0.15 && s.end == 1.15; }), 128);
    Work<kMedium> single;
    (void)scaled_plan_allowance(rectangle(1000, 1000), 1000, single, 0, true, false, 128, 0.0);
    EXPECT_EQ(work, single);  // the denser plan's counts are not kept

    Work<kMedium> few;
    // A limit below 256 still bounds the filled plan.
    const auto limited = scaled_plan_density(rectangle(1000, 1000), 100, few, 0, true, false, 0.0);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), 100u);
}

TEST(UnresolvedPlan, ProbesUncoveredStretchesOfAtLeast76Pixels) {
    // 400 x 40 pixels: the axis-1 lines are 52 pixels long and never probed; axis 0 has 5 lines.
    const auto t = rectangle(400, 40);
    const auto track_from = [](double x) {
        candidate_scanner::Track track;
        // The polygon reaches far beyond the rectangle above, below and to the right, so the only
        // uncovered stretch of each line is the one left of x.
        track.polygon = Quad{{Point{x, -100}, Point{900, -100}, Point{900, 200}, Point{x, 200}}};
        return track;
    };
    // Gaps of 75.5 and 77.5 pixels.
    for (const auto& [x, probes] : {std::pair{15.0, 0u}, std::pair{17.0, 5u}}) {
        Work<kMedium> work;
        const std::vector<candidate_scanner::Track> tracks{track_from(x)};
        const auto plan = unresolved_plan(t, tracks, 512, work);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->size(), probes);
        EXPECT_EQ(work.retry_paths_pending, probes);
        for (const Segment& s : *plan) {
            EXPECT_TRUE(s.unresolved);
            EXPECT_EQ(s.axis, 0u);
            EXPECT_EQ(s.start, -0.15);
            EXPECT_NEAR(s.end, (x + 0.5) / 400, 1e-12);  // unit u sits at pixel 400 u - 0.5
            EXPECT_EQ(s.samples, 78u);
        }
    }
    Work<kMedium> work;
    // Without tracks each of the five axis-0 lines is one whole gap, but the limit lets only two
    // into the plan.
    const auto limited = unresolved_plan(t, std::vector<candidate_scanner::Track>{}, 2, work);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), 2u);
    EXPECT_EQ(work.retry_paths_pending, 5u);  // gaps are counted after the plan is full
}

// For axis 0 the offset is a y value and the result a range of x; for axis 1 the roles are
// swapped. The lowest corner of the diamond yields a range of zero length and the highest one
// yields nothing, as when an edge includes its lower end but not its upper.
TEST(ProjectedInterval, CountsAVertexOnce) {
    const UnitQuad diamond{Point{0.5, 0}, Point{1, 0.5}, Point{0.5, 1}, Point{0, 0.5}};
    EXPECT_EQ(projected_interval(diamond, 0, 0.5), (std::pair{0.0, 1.0}));
    EXPECT_EQ(projected_interval(diamond, 0, 0.0), (std::pair{0.5, 0.5}));
    EXPECT_FALSE(projected_interval(diamond, 0, 1.0));
    EXPECT_EQ(projected_interval(diamond, 1, 0.75), (std::pair{0.25, 0.75}));
    EXPECT_FALSE(projected_interval(diamond, 1, 1.5));
}

TEST(ProjectClaim, InvertsTheTransform) {
    // The corners do not form a parallelogram, so the inverse has to handle perspective and not
    // just scaling and shifting.
    const auto t = *scan::transform(Quad{{Point{10, 5}, Point{200, 20}, Point{190, 90}, Point{0, 70}}});
    Quad pixels;
    const std::array<Point, 4> unit{Point{0.1, 0.2}, Point{0.9, 0.1}, Point{0.8, 0.7}, Point{0.2, 0.9}};
    for (std::size_t i = 0; i < 4; ++i) pixels[i] = *t.to_pixel(unit[i].x, unit[i].y);
    const auto back = project_claim(t, pixels);
    ASSERT_TRUE(back);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR((*back)[i].x, unit[i].x, 1e-9);
        EXPECT_NEAR((*back)[i].y, unit[i].y, 1e-9);
    }
    Quad bad = pixels;
    // One corner that is not a number invalidates the whole claim; no partial result comes back.
    bad[2].x = std::nan("");
    EXPECT_FALSE(project_claim(t, bad));
}

// All reads share one line and one set of digits, so the tests vary only the span and the veto
// flag.
template <Mode M>
candidate_scanner::Observation<M> read(double start, double end, bool veto = false) {
    candidate_scanner::Observation<M> o;
    o.offset = 0.5;
    o.start = start;
    o.end = end;
    o.digits = {4, 0, 0, 6, 3, 8, 9, 1, 2, 3, 4, 5, 6};
    o.veto = veto;
    return o;
}

TEST(SupportedScaleWidth, WideReadsStandAloneNarrowOnesNeedATrack) {
    constexpr Mode M = kMedium;
    // With a width of 1000 a span converts directly to pixels: 0.1 to 0.386 is 286.
    const auto t = rectangle(1000, 100);
    auto candidate = candidate_scanner::Candidate<M>::make(0, Quad{});
    EXPECT_EQ(supported_scale_width_checked(t, candidate, false), ScaleWidth{});

    // The narrowest read decides; a veto span never counts.
    candidate.observations = {read<M>(0.0, 0.5), read<M>(0.1, 0.386), read<M>(0.0, 0.1, true)};
    // The spans are 500, 286 and, vetoed, 100 pixels. Counting the vetoed one would give 100.
    const ScaleWidth wide = supported_scale_width_checked(t, candidate, false);
    EXPECT_EQ(wide.kind, 1u);
    EXPECT_NEAR(wide.width, 286, 1e-9);
    // With the last argument true the same reads are not enough without a track.
    EXPECT_EQ(supported_scale_width_checked(t, candidate, true).kind, 0u);

    // One pixel narrower, 285, and the read no longer stands alone. A track with the same digits
    // over nearly the same stretch restores the support.
    candidate.observations = {read<M>(0.1, 0.385)};
    EXPECT_EQ(supported_scale_width_checked(t, candidate, false).kind, 0u);
    candidate_scanner::Track track;
    track.digits = candidate.observations[0].digits;
    track.polygon = Quad{{Point{101, 40}, Point{383, 40}, Point{383, 60}, Point{101, 60}}};  // ends 2 px inside
    candidate.tracks = {track};
    EXPECT_EQ(supported_scale_width_checked(t, candidate, true).kind, 1u);
    // The same track on the other axis does not support the read.
    candidate.tracks[0].axis = 1;
    EXPECT_EQ(supported_scale_width_checked(t, candidate, false).kind, 0u);
}

}  // namespace
}  // namespace brontive::multi_scan::plan
