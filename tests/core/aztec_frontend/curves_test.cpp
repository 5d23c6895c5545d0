/*
 * Checks the steps from a located Aztec candidate to its text, mostly on images drawn from known
 * modules. A candidate pairs a grid transform with a symbol size; retain scores it against the
 * grey image, lower being better, and puts it in a short sorted list. That list goes to recover,
 * which samples straight and bent grids and pays for them from one budget per bend mode. A budget
 * that runs out sets the truncated flag, which tells an unfinished search from one that found
 * nothing.
 */
#include "core/aztec_frontend/curves.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/aztec_frontend/render.h"
#include "multiformat/aztec/symbols.h"

namespace brontive::aztec_frontend::curves {
namespace {

using multiformat::aztec::testing::symbol;

TEST(AztecFrontendCurves, OrientModules) {
    const std::vector<std::uint8_t> m{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(orient_modules(m, 3, false, 0), m);
    // The flag swaps rows and columns: the first output row 1, 4, 7 is the first input column.
    EXPECT_EQ(orient_modules(m, 3, true, 0), (std::vector<std::uint8_t>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    // Output (r, c) is input (row c, column n − 1 − r).
    EXPECT_EQ(orient_modules(m, 3, false, 1), (std::vector<std::uint8_t>{3, 6, 9, 2, 5, 8, 1, 4, 7}));
    EXPECT_EQ(orient_modules(m, 3, false, 4), m);
}

TEST(AztecFrontendCurves, SampleBudgetAndThresholds) {
    std::vector<std::uint8_t> flat(40 * 40, 100);
    GrayRef image{flat, 40, 40, 0};
    // x = 2u + 5 and y = 2v + 5, so 15 modules span pixels 5 to 35 of the 40.
    const Transform grid{2, 0, 5, 0, 2, 5, 0, 0};
    std::uint64_t budget = 15 * 15;
    bool truncated = false;
    // All values equal: no split, threshold 128, so grey 100 reads dark.
    auto m = sample(image, grid, 15, Bend{}, budget, truncated);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(std::count(m->begin(), m->end(), 1), 225);
    EXPECT_EQ(budget, 0u);
    EXPECT_FALSE(truncated);
    // The first sample took all 225, one unit a module; with nothing left the refusal sets
    // truncated.
    EXPECT_FALSE(sample(image, grid, 15, Bend{}, budget, truncated).has_value());
    EXPECT_TRUE(truncated);
    // Inverted variants invert every answer; a grid leaving the frame reads nothing.
    image.variant = 3;
    budget = 1000;
    truncated = false;
    m = sample(image, grid, 15, Bend{0, 0, 0, 2, 0}, budget, truncated);
    ASSERT_TRUE(m.has_value());  // local rule: a flat window is never below its mean
    EXPECT_EQ(std::count(m->begin(), m->end(), 1), 225);
    // From 20, 15 modules of 2 pixels reach 50 in a 40-pixel frame. That is no lack of budget, so
    // truncated stays false, yet the 225 units are spent: 1000 - 450 = 550 remain.
    EXPECT_FALSE(sample(image, Transform{2, 0, 20, 0, 2, 5, 0, 0}, 15, Bend{}, budget, truncated).has_value());
    EXPECT_FALSE(truncated);
    EXPECT_EQ(budget, 1000u - 2 * 225u);
}

// Stands for an entry already in the list, which retain compares by its stored score.
Candidate scored(float score) {
    Candidate c;
    c.score = score;
    return c;
}

TEST(AztecFrontendCurves, RetainKeepsTheFourBestFits) {
    // A bull's-eye printed in 100 and 108 scores exactly −8: kept; in 100 and 107 it is dropped.
    for (std::uint8_t light : {108, 107}) {
        testing::Drawing d;
        d.module = 4;
        d.dark = 100;
        d.light = light;
        const auto f = testing::draw(symbol("compact1").modules, 15, d);
        // 15 modules of 4 pixels are 60 wide, so the corner lies 30 before the centre; the one
        // offset serves both x and y.
        const float o = static_cast<float>(f.cx) - 30.0f;
        Candidate c;
        c.transform = {4, 0, o, 0, 4, o, 0, 0};
        c.size = 15;
        std::vector<Candidate> list;
        retain(list, GrayRef{f.gray, f.width, f.height, 0}, c);
        EXPECT_EQ(list.size(), light == 108 ? 1u : 0u);
        if (!list.empty()) {
            EXPECT_FLOAT_EQ(list[0].score, -8.0f);
        }
    }
    testing::Drawing d;
    d.module = 4;
    const auto f = testing::draw(symbol("compact1").modules, 15, d);
    const GrayRef image{f.gray, f.width, f.height, 0};
    Candidate c;
    const float o = static_cast<float>(f.cx) - 30.0f;
    c.transform = {4, 0, o, 0, 4, o, 0, 0};
    c.size = 15;
    c.rotation = 3;
    std::vector<Candidate> list{scored(-100), scored(-90), scored(-80), scored(-70)};
    retain(list, image, c);  // scores −255
    // The new -255 goes in front and -70 falls off the end: -255, -100, -90, -80.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].rotation, 3u);
    EXPECT_FLOAT_EQ(list[3].score, -80.0f);
    list = {scored(-255), scored(-90)};
    retain(list, image, c);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].rotation, 3u);  // after the equal score
}

TEST(AztecFrontendCurves, BentSymbolNeedsTheBendModes) {
    const auto& s = symbol("compact3");
    testing::Drawing d;
    d.module = 5;
    d.bend = 0.2;
    const auto f = testing::draw(s.modules, s.n, d);
    // The mode is read from the symbol's own modules, not from the image, so a failure below
    // points to sampling or bending.
    const auto mode = decoder::read_mode(s.modules, s.n, true);
    ASSERT_TRUE(mode.has_value());
    Candidate c;
    const float o = static_cast<float>(f.cx) - 5.0f * static_cast<float>(s.n) / 2.0f;
    c.transform = {5, 0, o, 0, 5, o, 0, 0};
    c.size = s.n;
    c.mode = *mode;
    c.compact = 1;
    const GrayRef image{f.gray, f.width, f.height, 0};
    std::vector<Candidate> list;
    retain(list, image, c);
    ASSERT_EQ(list.size(), 1u);

    // The plain grid does not read it.
    std::uint64_t plain = 1000;
    bool truncated = false;
    const auto m = sample(image, c.transform, s.n, Bend{}, plain, truncated);
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(decoder::decode_matrix_impl(*m, s.n, 1, *mode).has_value());

    std::uint64_t b0 = 20'000, b1 = 0, b2 = 0;
    EXPECT_FALSE(recover(image, list, 7, b0, b1, b2, truncated).has_value());
    EXPECT_TRUE(truncated);  // mode 1 could not pay

    b0 = 150'000, b1 = 50'000, b2 = 50'000;
    truncated = false;
    const auto found = recover(image, list, 7, b0, b1, b2, truncated);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->text, "The quick brown fox 123");
    EXPECT_EQ(found->format, "Aztec");
    EXPECT_EQ(found->support, 7u);
    EXPECT_FALSE(truncated);
    EXPECT_LT(b1, 50'000u);
    // The polygon is the bent outline: corners bowed below the unbent ones by 0.2 (H² − 16) / H.
    const float half = static_cast<float>(s.n) / 2.0f;
    // With 23 modules half is 11.5, so drop is 5 * 0.2 * (132.25 - 16) / 11.5, about 10.1 pixels
    // or two modules; x stays at o.
    const float drop = 5.0f * 0.2f * (half * half - 16.0f) / half;
    EXPECT_NEAR(found->polygon[1], o + drop, 0.01f);
    EXPECT_NEAR(found->polygon[0], o, 0.01f);
}

}  // namespace
}  // namespace brontive::aztec_frontend::curves
