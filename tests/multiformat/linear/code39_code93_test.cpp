// Code 39 (wide/narrow classification, gaps, spread estimate, cap) and Code 93 (checks, full
// ASCII, termination bar, cap).
#include <gtest/gtest.h>

#include <algorithm>

#include "multiformat/linear/builders.h"
#include "multiformat/linear/detail.h"
#include "multiformat/linear/symbols.h"

namespace brontive::multiformat::linear {
namespace {

using testing::line_of;
using testing::symbol;

std::optional<WidePattern> classify(std::vector<float> runs, int k) {
    auto sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    return wide_bits_sorted(runs, sorted, k);
}

TEST(LinearWideBits, Classification) {
    // The Code 39 start character at a ratio of 2.5.
    auto r = classify({2, 5, 2, 2, 5, 2, 5, 2, 2}, 3);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bits, 0x094u);
    EXPECT_FLOAT_EQ(r->error, 0.0f);
    // Deviations count against the class means: narrow mean 2, wide mean 5.
    r = classify({2.5f, 5, 1.5f, 2, 5, 2, 5, 2, 2}, 3);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bits, 0x094u);
    EXPECT_NEAR(r->error, 1.0f / 27.0f, 1e-6f);
    EXPECT_FALSE(classify({2, 2.8f, 2, 2, 2.8f, 2, 2.8f, 2, 2}, 3));   // ratio 1.4 < 1.45
    EXPECT_FALSE(classify({1, 3.9f, 1, 1, 3.9f, 1, 3.9f, 1, 1}, 3));   // ratio 3.9 > 3.8
    EXPECT_FALSE(classify({0.6f, 1.5f, 0.6f, 0.6f, 1.5f, 0.6f, 1.5f, 0.6f, 0.6f}, 3));  // narrow < 0.65
    EXPECT_FALSE(classify({2, 5, 2, 2, 5, 2, 9, 2, 2}, 3));  // a wide run 2.7 from its mean > 0.9 N
    // Two wide of five (ITF).
    r = classify({1, 1, 2, 2, 1}, 2);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bits, 0b00110u);
}

// Runs of the Code 39 fixture "CODE39": the gap after its second data character is run 29 of
// the symbol, run 30 of the line.
TEST(LinearCode39, WideGapFailsTheWholeSymbol) {
    const float scale = 4.0f;
    auto line = line_of(symbol("c39_code39").modules, {scale});
    for (const auto& [gap, read] : {std::pair{3.0f, true}, std::pair{3.2f, false}}) {
        line[30] = gap * scale;
        const auto reads = testing::decode(line, format::Code39);
        ASSERT_EQ(reads.size(), read ? 1u : 0u) << gap;
        if (read) {
            EXPECT_EQ(reads[0].text, "CODE39");
        }
    }
}

// Bars 0.6 modules too wide: a narrow bar of the start character is now wider than its wide
// space, so only the spread estimated from the start character can read the symbol.
TEST(LinearCode39, SpreadEstimateReadsWhatGainZeroCannot) {
    const auto line = line_of(symbol("c39_code39").modules, {4.0f, 0.6f});
    bool truncated = false;
    EXPECT_FALSE(code39_with_gain(line, 1, 0.0f, truncated).has_value());
    const auto reads = testing::decode(line, format::Code39);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "CODE39");
    EXPECT_EQ(reads[0].end, 80u);
}

TEST(LinearCode39, TextIsReturnedAsPrinted) {
    const auto reads = testing::decode(line_of(testing::code39_modules("+A$B%C/D")), format::Code39);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "+A$B%C/D");
}

TEST(LinearCode39, CapOf128DataCharacters) {
    for (const auto& [count, read] : {std::pair{127, true}, std::pair{128, false}}) {
        const auto line = line_of(testing::code39_modules(std::string(static_cast<std::size_t>(count), 'A')), {2.0f});
        bool truncated = false;
        const auto reads = decode_impl(line, false, format::Code39, false, truncated);
        EXPECT_EQ(truncated, !read) << count;
        EXPECT_EQ(reads.size(), read ? 1u : 0u) << count;
    }
}

// A small print whose pixel grid makes C's wide first bar as wide as its narrow bars and spaces
// (runs of 1, 2 and 3 pixels at 1.5 per pixel): which run wins the third wide place is a coin
// toss between C and F, and without a check character a toss must not become a read. The same
// text printed cleanly still reads.
TEST(LinearCode39, CharacterBetweenTwoPatternsFailsTheSymbol) {
    const std::vector<float> tossed = {
        85.88f, 3.00f, 4.51f, 1.46f, 3.02f, 4.51f, 1.46f, 4.54f, 3.00f, 1.46f, 3.02f, 3.00f, 3.00f, 4.51f,
        1.46f,  3.02f, 4.51f, 1.46f, 3.02f, 1.51f, 3.00f, 4.48f, 4.51f, 1.47f, 3.01f, 1.51f, 3.00f, 4.48f,
        1.51f,  3.00f, 1.48f, 1.52f, 3.00f, 4.49f, 4.50f, 1.49f, 3.00f, 1.50f, 3.00f, 4.49f, 1.50f, 3.00f,
        1.50f,  4.50f, 3.00f, 1.50f, 3.00f, 4.50f, 4.49f, 1.51f, 1.49f, 4.50f, 3.01f, 1.48f, 4.50f, 3.01f,
        1.48f,  3.00f, 1.51f, 4.48f, 3.00f, 1.51f, 3.00f, 4.48f, 1.51f, 4.48f, 3.00f, 1.51f, 4.48f, 1.51f,
        3.02f,  1.46f, 4.51f, 3.02f, 1.46f, 4.51f, 3.00f, 4.48f, 1.52f, 3.00f, 85.86f};
    EXPECT_TRUE(testing::decode(tossed, format::Code39).empty());
    EXPECT_TRUE(testing::decode(testing::reversed(tossed), format::Code39).empty());

    // The C character alone, nudged either way, under both gain attempts.
    for (float nudge : {-0.05f, 0.05f}) {
        auto line = line_of(testing::code39_modules("C.2S1P"), {1.5f});
        const std::vector<float> c = {3.0f, 3.0f, 4.5f, 1.5f, 3.0f + nudge, 4.5f, 1.5f, 3.0f, 1.5f};
        std::copy(c.begin(), c.end(), line.begin() + 11);
        EXPECT_TRUE(testing::decode(line, format::Code39).empty()) << nudge;
    }

    for (float scale : {1.5f, 2.0f, 3.0f}) {
        const auto reads = testing::decode(line_of(testing::code39_modules("C.2S1P"), {scale}), format::Code39);
        ASSERT_EQ(reads.size(), 1u) << scale;
        EXPECT_EQ(reads[0].text, "C.2S1P");
    }
}

constexpr int kPlus = 46, kSlash = 45, kPercent = 44, kDollar = 43;
constexpr int kLetterA = 10;

TEST(LinearCode93, FullAsciiPairs) {
    struct Case {
        std::vector<int> values;
        std::optional<std::string> text;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {{kPlus, kLetterA, 1}, "a1"},
        {{kDollar, kLetterA, 2}, "\x01" "2"},
        {{kPercent, kLetterA + 20, 3}, "\0" "3"s},   // (%)U
        {{kPercent, kLetterA + 25, 3}, "\x7F" "3"},  // (%)Z
        {{kSlash, kLetterA + 25, 4}, ":4"},
        {{kSlash, kLetterA + 14, 4}, "/4"},          // (/)O
        {{kSlash, kLetterA + 15, 4}, std::nullopt},  // (/)P is not defined
        {{kPlus, 5, 4}, std::nullopt},               // a shift must be followed by a letter
        {{kLetterA, kPlus}, std::nullopt},           // a shift as the last data value
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto reads = testing::decode(line_of(testing::code93_modules(cases[i].values)), format::Code93, true);
        ASSERT_EQ(reads.size(), cases[i].text ? 1u : 0u) << i;
        if (!cases[i].text) continue;
        EXPECT_TRUE(reads[0].confirmed);
        EXPECT_EQ(reads[0].text, *cases[i].text) << i;
    }
}

TEST(LinearCode93, FailedCheckCharacters) {
    const std::vector<int> data = {12, 24, 13, 14};  // C O D E
    const auto good = line_of(testing::code93_modules(data));
    ASSERT_EQ(testing::decode(good, format::Code93).size(), 1u);
    const int k = testing::code93_weighted({12, 24, 13, 14, testing::code93_weighted(data, 20)}, 15);
    const auto bad = line_of(testing::code93_modules(data, (k + 1) % 47));
    EXPECT_TRUE(testing::decode(bad, format::Code93, false).empty());
    const auto reads = testing::decode(bad, format::Code93, true);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].confirmed);
    EXPECT_TRUE(reads[0].text.empty());
    EXPECT_EQ(reads[0].format, "Code93");
    EXPECT_EQ(reads[0].end, 1u + 6 * 8 + 1);
}

TEST(LinearCode93, NeedsItsTerminationBar) {
    const auto runs = testing::print_runs(testing::module_runs(symbol("c93_code93").modules), {3.0f});
    std::vector<float> line{36.0f};
    line.insert(line.end(), runs.begin(), runs.end());
    EXPECT_EQ(testing::decode(line, format::Code93).size(), 1u);  // ends with the termination bar
    line.back() = 6.0f;  // a termination bar of two modules
    line.push_back(36.0f);
    EXPECT_TRUE(testing::decode(line, format::Code93, true).empty());
    line.pop_back();
    line.pop_back();  // the line ends right after the stop character
    EXPECT_TRUE(testing::decode(line, format::Code93, true).empty());
}

TEST(LinearCode93, CapOf256Characters) {
    // Data, C and K count; the start and stop do not.
    for (const auto& [count, read] : {std::pair{253, true}, std::pair{254, false}}) {
        const std::vector<int> data(static_cast<std::size_t>(count), 1);
        bool truncated = false;
        const auto reads = decode_impl(line_of(testing::code93_modules(data), {2.0f}), false, format::Code93, true, truncated);
        EXPECT_EQ(truncated, !read) << count;
        EXPECT_EQ(reads.size(), read ? 1u : 0u) << count;
    }
}

}  // namespace
}  // namespace brontive::multiformat::linear
