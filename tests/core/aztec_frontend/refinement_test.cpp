/*
 * Checks the bull's-eye score and the search that lowers it, on drawn symbols whose exact centre
 * and module size are known. The same score function judges the refined transform, and the budget,
 * which refine takes by reference and reduces, shows how many evaluations were paid for.
 */
#include "core/aztec_frontend/refinement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/aztec_frontend/render.h"
#include "multiformat/aztec/symbols.h"

namespace brontive::aztec_frontend::refinement {
namespace {

using multiformat::aztec::testing::symbol;

testing::Frame bullseye(double module = 4.0) {
    testing::Drawing d;
    d.module = module;
    return testing::draw(symbol("compact1").modules, 15, d);
}

// Maps module offsets from the centre to pixels: x = module × u + cx, y = module × v + cy. The
// last two entries are the perspective terms, zero here.
Transform centred(const testing::Frame& f, float module, float dx = 0.0f, float dy = 0.0f) {
    const float cx = static_cast<float>(f.cx) + dx, cy = static_cast<float>(f.cy) + dy;
    return {module, 0, cx, 0, module, cy, 0, 0};
}

TEST(AztecFrontendRefinement, ScoreComparesDarkAndLightRings) {
    const auto f = bullseye();
    const Transform exact = centred(f, 4.0f);
    struct Case {
        std::uint64_t variant;
        float expected;
    };
    // Lower is better. Dark 0 against light 255 gives 0 − 255 = −255 for a perfect fit; variants
    // 2, 3, 5 and 7 expect light on dark, so the same picture scores +255.
    for (const Case& c : {Case{0, -255.0f}, Case{1, -255.0f}, Case{2, 255.0f}, Case{3, 255.0f},
                          Case{4, -255.0f}, Case{5, 255.0f}, Case{7, 255.0f}, Case{9, -255.0f}})
        EXPECT_FLOAT_EQ(score(f.gray, f.width, f.height, exact, c.variant), c.expected) << c.variant;
    // A bull's-eye reaching the last column cannot be read.
    const Transform edge{4.0f, 0, static_cast<float>(f.width) - 16.0f, 0, 4.0f, 40.0f, 0, 0};
    EXPECT_TRUE(std::isinf(score(f.gray, f.width, f.height, edge, 0)));
}

TEST(AztecFrontendRefinement, RefineImprovesAPerturbedTransformWithinItsBudget) {
    testing::Drawing d;
    d.module = 6.0;
    auto f = testing::draw(symbol("compact1").modules, 15, d);
    const Transform off = centred(f, 5.4f, 1.7f, -1.3f);
    const float before = score(f.gray, f.width, f.height, off, 0);
    std::uint64_t budget = 100'000;
    const auto refined = refine(f.gray, f.width, f.height, off, 0, budget, 6.0f);
    ASSERT_TRUE(refined.has_value());
    EXPECT_LT(score(f.gray, f.width, f.height, *refined, 0), before - 50.0f);
    EXPECT_EQ((100'000 - budget) % kEvaluationCost, 0u);
    // A round without any gain costs 48 evaluations, so a start that was improved must have paid
    // for more.
    EXPECT_GT(100'000 - budget, 48 * kEvaluationCost);

    // Nothing to improve: 48 paid evaluations and the input back.
    const Transform exact = centred(f, 6.0f);
    budget = 10'000;
    const auto same = refine(f.gray, f.width, f.height, exact, 0, budget, 6.0f);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, exact);
    EXPECT_EQ(budget, 10'000 - 48 * kEvaluationCost);

    // A budget that cannot pay for the first trial, or that runs out on the way: nothing.
    budget = 80;
    EXPECT_FALSE(refine(f.gray, f.width, f.height, off, 0, budget, 6.0f).has_value());
    EXPECT_EQ(budget, 80u);
    budget = 30 * kEvaluationCost;
    EXPECT_FALSE(refine(f.gray, f.width, f.height, off, 0, budget, 6.0f).has_value());
    EXPECT_EQ(budget, 0u);
}

}  // namespace
}  // namespace brontive::aztec_frontend::refinement
