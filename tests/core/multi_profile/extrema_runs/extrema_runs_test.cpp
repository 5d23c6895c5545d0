#include "core/multi_profile/extrema_runs/extrema_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/local_signal/profiles.h"
#include "core/modes.h"
#include "core/multi_profile/runs.h"
#include "core/multi_profile/window_search.h"

namespace brontive::multi_profile::extrema_runs {
namespace {

using local_test::digits_of;
using local_test::has_read;
using local_test::modules_of;
using local_test::Print;
using local_test::render;

// Alternating plateaus of `width` samples, light first, with exactly `crossings` crossings of
// 0.5.
std::vector<float> square(std::size_t crossings, std::size_t width, float light = 0.2f, float dark = 0.8f) {
    std::vector<float> out;
    for (std::size_t k = 0; k <= crossings; ++k) out.insert(out.end(), width, k % 2 == 0 ? light : dark);
    return out;
}

std::vector<float> joined(std::vector<float> head, const std::vector<float>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Reads run(const std::vector<float>& profile, ExtremaScratch& state, bool bias = false) {
    return decode_extrema_validated(profile, 64, bias, state);
}

const Digits kExample = digits_of("5901234123457");

TEST(ExtremaRunsGate, RunsOnlyForCrossingCountsAnEan13CanHave) {
    struct Case {
        std::size_t crossings;
        bool runs;
    };
    for (const Case c : {Case{43, false}, Case{44, true}, Case{511, true}, Case{512, false}}) {
        ExtremaScratch state;
        const Reads reads = run(square(c.crossings, 3), state);
        EXPECT_EQ(state.ran, c.runs) << c.crossings;
        EXPECT_EQ(state.examined > 0, c.runs) << c.crossings;
        EXPECT_TRUE(reads.reads.empty()) << c.crossings;
        if (!c.runs) {
            EXPECT_EQ(reads, Reads{}) << c.crossings;
        }
    }
    ExtremaScratch state;
    EXPECT_EQ(run({}, state), Reads{});
    EXPECT_EQ(run({0.3f}, state), Reads{});
    EXPECT_FALSE(state.ran);
}

TEST(ExtremaRunsSearch, UndecidedStartMeasuresRiseFromLowestSample) {
    ExtremaScratch state;
    run(joined({0.5f, 0.52f, 0.54f}, square(60, 4, 0.0f, 1.0f)), state);
    ASSERT_TRUE(state.ran);
    ASSERT_FALSE(state.extrema.empty());
    EXPECT_EQ(state.extrema[0], (Extremum{0, false}));
}

TEST(ExtremaRunsSearch, FlatTopsGiveTheirMiddleRoundedDown) {
    for (const std::size_t top : {4u, 5u}) {
        std::vector<float> head{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.3f, 0.5f, 0.7f, 0.8f, 0.85f};
        head.insert(head.end(), top, 0.9f);  // samples 10 ... 9 + top
        head.insert(head.end(), 3, 0.1f);
        ExtremaScratch state;
        run(joined(head, square(60, 4, 0.0f, 1.0f)), state);
        ASSERT_GE(state.extrema.size(), 2u);
        EXPECT_EQ(state.extrema[0], (Extremum{0, false}));
        EXPECT_EQ(state.extrema[1], (Extremum{top == 4 ? 11u : 12u, true}));
    }
}

TEST(ExtremaRunsSearch, ConfirmsOnExactlyTheHysteresis) {
    // 0.54f - 0.5f is just above the 32-bit 0.04; 0.5390625f - 0.5f is just below.
    for (const float peak : {0.54f, 0.5390625f}) {
        ExtremaScratch state;
        run(joined({0.5f, peak, peak}, square(60, 4, 0.0f, 1.0f)), state);
        ASSERT_FALSE(state.extrema.empty());
        // Without the rise the first extremum is confirmed by the fall into the first plateau.
        EXPECT_EQ(state.extrema[0].is_max, peak < 0.54f) << peak;
    }
}

TEST(ExtremaRunsSearch, RecordsTheLastExtremumUnconfirmed) {
    // Ends in the middle of a rise: the final maximum is the last sample.
    std::vector<float> profile = square(50, 4, 0.0f, 1.0f);  // ends on a light plateau
    profile.push_back(0.3f);
    profile.push_back(0.6f);
    ExtremaScratch state;
    run(profile, state);
    ASSERT_FALSE(state.extrema.empty());
    EXPECT_EQ(state.extrema.back(), (Extremum{profile.size() - 1, true}));
    ASSERT_FALSE(state.edge_runs.empty());
    EXPECT_EQ(state.edge_runs.back().end, static_cast<double>(profile.size()));
    EXPECT_TRUE(state.edge_runs.back().dark);
}

TEST(ExtremaRunsEdges, SitHalfWayBetweenNeighbouringExtremaInterpolated) {
    // A dark plateau ending in 0.75, 0.25 crosses the mid-level 0.5 half-way: edge exactly at the
    // boundary of the two samples; 0.625, 0.125 crosses a quarter of the way in.
    std::vector<float> profile(6, 0.0f);                // 0-5
    profile.insert(profile.end(), 6, 1.0f);             // 6-11
    profile.insert(profile.end(), {0.75f, 0.25f});      // 12, 13
    profile.insert(profile.end(), 6, 0.0f);             // 14-19
    profile.insert(profile.end(), 6, 1.0f);             // 20-25
    profile.insert(profile.end(), {0.625f, 0.125f});    // 26, 27
    profile.insert(profile.end(), 6, 0.0f);             // 28-33
    profile = joined(profile, square(50, 4, 0.0f, 1.0f));
    ExtremaScratch state;
    run(profile, state);
    ASSERT_GE(state.edge_runs.size(), 5u);
    EXPECT_EQ(state.edge_runs[0], (SubsampleRun{0.0, 6.0, false}));
    EXPECT_EQ(state.edge_runs[1], (SubsampleRun{6.0, 13.0, true}));
    EXPECT_EQ(state.edge_runs[2], (SubsampleRun{13.0, 20.0, false}));
    EXPECT_EQ(state.edge_runs[3], (SubsampleRun{20.0, 26.75, true}));
    EXPECT_FALSE(state.ambiguous);
}

TEST(ExtremaRunsEdges, ASampleJustBelowAMidLevelNoFloatHoldsStaysOnItsSide) {
    // Extrema of 1 and 2^-24 have the mid-level 0.5 + 2^-25, half-way between the floats 0.5
    // and the next one up: a sample of 0.5 lies below it, so the falling edge is crossed from
    // 1 to that sample, not from it to the light plateau.
    const float light = std::ldexp(1.0f, -24);
    std::vector<float> profile(6, light);           // 0-5
    profile.insert(profile.end(), 6, 1.0f);         // 6-11
    profile.push_back(0.5f);                        // 12
    profile.insert(profile.end(), 6, light);        // 13-18
    profile = joined(profile, square(50, 4, light, 1.0f));
    ExtremaScratch state;
    run(profile, state);
    ASSERT_GE(state.edge_runs.size(), 3u);
    const double level = (1.0 + static_cast<double>(light)) / 2.0;
    const double falling = 11.5 + (level - 1.0) / (0.5 - 1.0);
    EXPECT_EQ(state.edge_runs[1].end, falling);
    EXPECT_EQ(state.edge_runs[2].start, falling);
    EXPECT_FALSE(state.ambiguous);
}

TEST(ExtremaRunsDecode, ReadsCleanSymbolAndCoversTheWholeProfile) {
    Print p;
    p.module = 3.0;
    p.blur = 1.0;
    p.quiet = 20.0;
    const std::vector<float> profile = render(modules_of("ean13_example"), p);
    ExtremaScratch state;
    const Reads reads = run(profile, state);
    EXPECT_TRUE(has_read(reads, kExample));
    EXPECT_TRUE(state.ran);
    EXPECT_FALSE(state.capped);
    EXPECT_FALSE(state.ambiguous);
    EXPECT_EQ(state.decoder_calls, reads.decode_attempts);
    EXPECT_GT(state.decoder_calls, 0u);
    // The runs tile [0, n] and alternate.
    ASSERT_FALSE(state.edge_runs.empty());
    EXPECT_EQ(state.edge_runs.front().start, 0.0);
    EXPECT_EQ(state.edge_runs.back().end, static_cast<double>(profile.size()));
    for (std::size_t k = 1; k < state.edge_runs.size(); ++k) {
        EXPECT_EQ(state.edge_runs[k].start, state.edge_runs[k - 1].end);
        EXPECT_NE(state.edge_runs[k].dark, state.edge_runs[k - 1].dark);
    }
    EXPECT_EQ(reads, decode_positions_mode(std::span<const SubsampleRun>(state.edge_runs), 64, false, false));

    const Reads with_bias = run(profile, state, true);
    EXPECT_TRUE(has_read(with_bias, kExample));
    EXPECT_GT(with_bias.decode_attempts, reads.decode_attempts);
    EXPECT_EQ(state.decoder_calls, with_bias.decode_attempts);
}

TEST(ExtremaRunsDecode, ReadsWhereTheContrastDriftsAcrossTheThreshold) {
    // Spaces darken from 0 to 0.55 and bars from 0.45 to 1 along the line: at 0.5 the bars
    // vanish on the left and the spaces on the right.
    Print p;
    p.module = 3.0;
    p.blur = 1.0;
    p.quiet = 20.0;
    p.light_first = 0.0;
    p.light_last = 0.55;
    p.dark_first = 0.45;
    p.dark_last = 1.0;
    const std::vector<float> profile = render(modules_of("ean13_example"), p);
    std::vector<multi_profile::Run> runs;
    ASSERT_FALSE(sample_runs<kMedium>(profile, 64, runs));
    EXPECT_TRUE(decode_positions_mode(std::span<const multi_profile::Run>(runs), 64, false, false).reads.empty());
    ExtremaScratch state;
    EXPECT_TRUE(has_read(run(profile, state), kExample));
}

// A symbol of 3-sample modules whose bars are spread by 0.35 modules: the extrema read it, but
// with a mean error above the strict limit.
std::vector<float> weak_symbol() {
    Print p;
    p.module = 3.0;
    p.blur = 0.6;
    p.quiet = 20.0;
    p.ink = 0.35;
    return render(modules_of("ean13_example"), p);
}

// Writes into the leading quiet zone a bump whose fall wiggles across its mid-level three times,
// then a clean bump that opens the next segment 14 modules before the symbol.
void add_wiggle(std::vector<float>& profile) {
    const std::vector<float> head{1, 1, 1, 1, 1, 0.52f, 0.49f, 0.51f, 0, 0, 0, 0, 1, 1, 1, 1};
    std::copy(head.begin(), head.end(), profile.begin() + 2);
}

TEST(ExtremaRunsDecode, AmbiguousPairCutsTheProfileAndKeepsOnlyConfidentReads) {
    std::vector<float> weak = weak_symbol();
    ExtremaScratch state;
    const Reads plain = run(weak, state);
    ASSERT_TRUE(has_read(plain, kExample));
    ASSERT_GT(plain.reads.front().mean_error, kStrictMaxError);  // kept while nothing is ambiguous
    ASSERT_FALSE(state.ambiguous);

    add_wiggle(weak);
    const Reads cut = run(weak, state);
    EXPECT_TRUE(state.ambiguous);
    EXPECT_FALSE(state.capped);
    EXPECT_TRUE(cut.reads.empty());
    EXPECT_GT(cut.observations.size(), 0u);  // the weak window is still observed
    EXPECT_EQ(state.decoder_calls, cut.decode_attempts);

    Print p;
    p.module = 3.0;
    p.blur = 1.0;
    p.quiet = 20.0;
    std::vector<float> clean = render(modules_of("ean13_example"), p);
    add_wiggle(clean);
    const Reads strong = run(clean, state);
    EXPECT_TRUE(state.ambiguous);
    EXPECT_TRUE(has_read(strong, kExample));
    for (const ProfileRead& r : strong.reads) {
        EXPECT_LE(r.mean_error, kStrictMaxError);
        EXPECT_GE(r.min_margin, kStrictMinMargin);
    }
    // The last segment starts at the edge that opened it, the rising edge of the clean bump.
    ASSERT_FALSE(state.edge_runs.empty());
    EXPECT_GT(state.edge_runs.front().start, 12.0);
    EXPECT_LT(state.edge_runs.front().start, 16.0);
    EXPECT_TRUE(state.edge_runs.front().dark);
}

TEST(ExtremaRunsDecode, StopsAtTheStepLimit) {
    const std::vector<float> profile = square(299, 20);  // 6000 samples
    ExtremaScratch state;
    const Reads reads = run(profile, state);
    EXPECT_TRUE(state.capped);
    EXPECT_TRUE(state.ran);
    EXPECT_EQ(state.examined, kStepLimit);
    EXPECT_EQ(state.decoder_calls, 0u);
    Reads expected;
    expected.truncated = true;
    EXPECT_EQ(reads, expected);
}

// A square wave has one crossing between neighbouring extrema, so the edge scan walks every
// sample pair from the first extremum to the last: the steps are the search's one per sample
// after the first plus that distance, until the limit stops either phase.
TEST(ExtremaRunsDecode, CountsEveryStepUpToTheLimit) {
    struct Case {
        std::size_t crossings;
        std::size_t width;
        bool capped;
    };
    for (const Case c : {Case{199, 20, false}, Case{201, 20, false}, Case{299, 20, true}, Case{449, 20, true},
                         Case{511, 17, true}, Case{60, 3, false}}) {
        const std::vector<float> profile = square(c.crossings, c.width);
        ExtremaScratch state;
        const Reads reads = run(profile, state);
        ASSERT_TRUE(state.ran) << c.crossings;
        EXPECT_EQ(state.capped, c.capped) << c.crossings;
        EXPECT_EQ(reads.truncated, c.capped) << c.crossings;
        if (c.capped) {
            EXPECT_EQ(state.examined, kStepLimit) << c.crossings;
        } else {
            ASSERT_GE(state.extrema.size(), 2u) << c.crossings;
            const std::uint64_t span = state.extrema.back().position - state.extrema.front().position;
            EXPECT_EQ(state.examined, profile.size() - 1 + span) << c.crossings;
            EXPECT_LE(state.examined, kStepLimit) << c.crossings;
        }
    }
}

TEST(ExtremaRunsDecode, EveryCallStartsFromAClearedState) {
    ExtremaScratch state;
    run(square(299, 20), state);
    ASSERT_TRUE(state.capped);
    std::vector<float> wiggled = weak_symbol();
    add_wiggle(wiggled);
    run(wiggled, state);
    ASSERT_TRUE(state.ambiguous);
    EXPECT_FALSE(state.capped);

    run(square(10, 5), state);
    EXPECT_FALSE(state.ran);
    EXPECT_FALSE(state.capped);
    EXPECT_FALSE(state.ambiguous);
    EXPECT_EQ(state.examined, 0u);
    EXPECT_EQ(state.decoder_calls, 0u);
    EXPECT_TRUE(state.extrema.empty());
    EXPECT_TRUE(state.edge_runs.empty());
}

}  // namespace
}  // namespace brontive::multi_profile::extrema_runs
