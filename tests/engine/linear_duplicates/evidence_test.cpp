#include "engine/linear_duplicates/evidence.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/linear_duplicates/bar_scene.h"
#include "engine/modes.h"

namespace brontive::linear_duplicates {
namespace {

using testing::band;
using testing::q4;
using testing::render;
using testing::Scene;
using testing::Symbol;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Columns alternate white and black in runs of 8, white first.
Scene runs_of_eight() {
    Scene s{80, 3, std::vector<std::uint8_t>(240)};
    for (std::uint64_t r = 0; r < 3; ++r)
        for (std::uint64_t c = 0; c < 80; ++c) s.pixels[r * 80 + c] = (c / 8) % 2 == 0 ? 255 : 0;
    return s;
}

TEST(LinearDuplicatesEvidence, SmoothChargesFourUnlessItCannotStart) {
    const Scene s = runs_of_eight();
    struct Case {
        const char* name;
        std::uint64_t budget;
        Point p;
        bool value;
        std::uint64_t left;
    };
    const Case cases[] = {
        {"short budget", 3, {2, 1}, false, 3},
        {"exact budget", 4, {2, 1}, true, 0},
        {"NaN", 100, {kNaN, 1}, false, 100},
        {"infinity", 100, {INFINITY, 1}, false, 100},
        {"left of the image", 100, {-0.5, 1}, false, 96},
        {"last column", 100, {79, 1}, false, 96},
        {"last row", 100, {2, 2}, false, 96},
    };
    for (const Case& c : cases) {
        Evidence ev{s.view(), c.budget};
        EXPECT_EQ(ev.smooth(c.p).has_value(), c.value) << c.name;
        EXPECT_EQ(ev.budget, c.left) << c.name;
    }
    Evidence ev{s.view(), 100};
    EXPECT_EQ(ev.smooth({3, 1}), 255.0);
    EXPECT_EQ(ev.smooth({7.5, 1}), 127.5);  // between the last white and the first black column
}

TEST(LinearDuplicatesEvidence, ColourPixelsUseTheirOwnWeights) {
    // (255, 255, 255), (255, 0, 0) and a fourth byte that must be ignored.
    const std::vector<std::uint8_t> px{255, 255, 255, 9, 255, 0, 0, 200};
    const sampling::ImageView view{px.data(), px.size(), 2, 1, 4, 8};
    EXPECT_EQ(evidence_gray(view, 0, 0), 255.0);
    EXPECT_EQ(evidence_gray(view, 1, 0), 76.69921875);
}

TEST(LinearDuplicatesEvidence, ProfileMasksAndCharges) {
    const Scene s = runs_of_eight();
    Evidence ev{s.view(), 64};
    const auto m = ev.profile(-0.5, 1, 63.5, 1);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(ev.budget, 0u);
    const std::uint64_t dark = 0xFF00FF00FF00FF00ull;
    EXPECT_EQ(m->dark, dark);
    EXPECT_EQ(m->deep, dark);
    EXPECT_EQ(m->bright, ~dark);

    Evidence short_budget{s.view(), 63};
    EXPECT_FALSE(short_budget.profile(-0.5, 1, 63.5, 1));
    EXPECT_EQ(short_budget.budget, 63u);

    Evidence leaving{s.view(), 64};
    EXPECT_FALSE(leaving.profile(40, 1, 120, 1));
    EXPECT_EQ(leaving.budget, 0u);

    // A flat segment shows no bars.
    Evidence flat{s.view(), 64};
    EXPECT_FALSE(flat.profile(0, 1, 7, 1));

    // Non-finite ends fail the profile before any sample position is turned into an index.
    for (const auto& [x0, y0] : {std::pair{kNaN, 1.0}, std::pair{0.0, kNaN}, std::pair{-static_cast<double>(INFINITY), 1.0}}) {
        Evidence ev2{s.view(), 128};
        EXPECT_FALSE(ev2.profile(x0, y0, 60, 1));
        EXPECT_EQ(ev2.budget, 64u);
    }
}

TEST(LinearDuplicatesEvidence, BilinearProfileStopsAtTheFirstFailedSample) {
    const Scene s = runs_of_eight();
    // From x = 0.5 to 576.5 sample i lies at 5 + 9 i: index 9 is the first beyond column 78.
    Evidence ev{s.view(), 1000};
    EXPECT_FALSE(ev.fast_profile(true, 0.5, 1, 576.5, 1));
    EXPECT_EQ(ev.budget, 1000u - 40);
}

// Three bands across one tall symbol, and a second copy of the symbol below a blank strip.
struct TwoSymbols {
    Symbol upper{45, 20, 130};
    Symbol lower{45, 170, 280};
    Scene scene = render(360, 300, {upper, lower});
};

TEST(LinearDuplicatesEvidence, ConnectionTestsTieBandsOfOneSymbolOnly) {
    const TwoSymbols t;
    const Quad a = band(t.upper, 30, 40);
    const Quad same_symbol = band(t.upper, 100, 110);
    const Quad other_copy = band(t.lower, 180, 190);
    const Quad flipped{{same_symbol[2], same_symbol[3], same_symbol[0], same_symbol[1]}};
    const Quad joined = Quad{{a[0], a[1], same_symbol[2], same_symbol[3]}};

    Evidence ev{t.scene.view(), 1u << 20};
    EXPECT_EQ(ev.connected_sampling(a, same_symbol, false), joined);
    EXPECT_EQ(ev.connected_sampling(a, same_symbol, true), joined);
    EXPECT_EQ(ev.connected_sampling(a, flipped, false), joined);
    EXPECT_EQ(ev.connected_warped(a, same_symbol), a);
    EXPECT_EQ(ev.connected_traces(a, same_symbol), a);
    const Quad taller = band(t.upper, 95, 115);
    EXPECT_EQ(ev.connected_warped(a, taller), taller);
    EXPECT_EQ(ev.connected_traces(a, Quad{{taller[2], taller[3], taller[0], taller[1]}}), taller);

    EXPECT_FALSE(ev.connected_sampling(a, other_copy, false));
    EXPECT_FALSE(ev.connected_warped(a, other_copy));
    EXPECT_FALSE(ev.connected_traces(a, other_copy));
    // Equal quads have nothing between them to sweep or trace.
    EXPECT_FALSE(ev.connected_sampling(a, a, false));
    EXPECT_FALSE(ev.connected_warped(a, a));
    EXPECT_FALSE(ev.connected_traces(a, a));
}

TEST(LinearDuplicatesEvidence, SweepsRefuseWhatTheBudgetCannotPay) {
    const TwoSymbols t;
    const Quad a = band(t.upper, 30, 40);
    const Quad b = band(t.upper, 50, 60);  // 20 lines apart
    Evidence poor{t.scene.view(), 64 * 22 - 1};
    EXPECT_FALSE(poor.connected_sampling(a, b, false));
    EXPECT_EQ(poor.budget, 64u * 22 - 1);
    Evidence enough{t.scene.view(), 64 * 22};
    EXPECT_TRUE(enough.connected_sampling(a, b, false));
    EXPECT_EQ(enough.budget, 64u);  // the reference and 20 lines
}

TEST(LinearDuplicatesOwnedBars, BarsOfOneReadRunIntoTheOther) {
    const TwoSymbols t;
    const Quad a = band(t.upper, 30, 40);
    const Quad b = band(t.upper, 95, 115);
    const Quad b_flipped{{b[2], b[3], b[0], b[1]}};
    for (const Mode* mode : {&kLow, &kMedium, &kHigh, &kVeryHigh}) {
        Evidence ev{t.scene.view(), 1u << 20};
        EXPECT_EQ(ev.owned_bars(*mode, a, b, false), b);
        EXPECT_EQ(ev.owned_bars(*mode, a, b_flipped, false), b);  // turned to run like a
        EXPECT_EQ(ev.owned_bars(*mode, b, a, false), b);
        EXPECT_FALSE(ev.owned_bars(*mode, a, band(t.lower, 180, 190), false));  // blank strip between
        // A short first midline is refused before anything is sampled.
        const std::uint64_t before = ev.budget;
        const Quad shorter = q4({45, 30}, {92.9, 30}, {92.9, 40}, {45, 40});
        EXPECT_FALSE(ev.owned_bars(*mode, shorter, b, true));
        EXPECT_EQ(ev.budget, before);
    }
}

TEST(LinearDuplicatesOwnedBars, RelaxedTestAcceptsShorterReadsAndOffsets) {
    const TwoSymbols t;
    const Quad full = band(t.upper, 60, 80);
    // A read of the first 150 pixels of the bars (ratio 0.56, centres 60 pixels apart).
    const Quad part = q4({45, 65}, {195, 65}, {195, 75}, {45, 75});
    Evidence ev{t.scene.view(), 1u << 20};
    EXPECT_FALSE(ev.owned_bars(kHigh, part, full, false));
    EXPECT_EQ(ev.owned_bars(kHigh, part, full, true), full);
}

TEST(LinearDuplicatesConnectFast, ChargesAreWrittenBack) {
    const TwoSymbols t;
    const Quad a = band(t.upper, 30, 40);
    const Quad b = band(t.upper, 50, 60);
    const auto view = t.scene.view();

    std::uint64_t budget = 100000;
    EXPECT_FALSE(connect_fast(a, a, view, budget));  // no strip between them: nothing sampled
    EXPECT_EQ(budget, 100000u);

    // 41 gap lines, then the line sampling's reference and 20 lines.
    budget = 100000;
    EXPECT_TRUE(connect_fast(a, b, view, budget));
    EXPECT_EQ(budget, 100000u - 64 * 41 - 64 * 21);

    budget = 64 * 41 - 1;
    EXPECT_FALSE(connect_fast(a, b, view, budget));
    EXPECT_EQ(budget, 63u);

    // Two copies of the symbol with a blank strip between them.
    budget = 1u << 20;
    EXPECT_FALSE(connect_fast(a, band(t.lower, 180, 190), view, budget));

    // Ends more than 384 pixels apart: refused without sampling.
    budget = 1000;
    const Quad far = q4({45, 500}, {315, 500}, {315, 510}, {45, 510});
    EXPECT_FALSE(connect_fast(a, far, view, budget));
    EXPECT_EQ(budget, 1000u);
}

TEST(LinearDuplicatesConnectFast, NonFiniteOutlineFailsItsFirstLine) {
    const TwoSymbols t;
    const Quad a = band(t.upper, 30, 40);
    Quad broken = band(t.upper, 50, 60);
    broken[0].x = kNaN;  // the start of its midline is lost, its end is not
    std::uint64_t budget = 100000;
    EXPECT_FALSE(connect_fast(broken, a, t.scene.view(), budget));
    EXPECT_EQ(budget, 100000u - 64);
}

}  // namespace
}  // namespace brontive::linear_duplicates
