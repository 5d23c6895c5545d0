// Code 128: the code-set text rules, value matching, the check character and the length cap.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "multiformat/linear/builders.h"
#include "multiformat/linear/detail.h"
#include "multiformat/linear/symbols.h"
#include "support/widths.h"

namespace brontive::multiformat::linear {
namespace {

using testing::code128_modules;
using testing::line_of;

constexpr int kA = 103, kB = 104, kC = 105;
constexpr int kFnc1 = 102, kFnc4B = 100, kFnc4A = 101, kShift = 98, kToC = 99;

TEST(LinearCode128, TextRules) {
    struct Case {
        std::vector<int> values;
        std::optional<std::string> text;  // none: the symbol fails
        bool gs1;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {{kC, 12, 34, 100, 21}, "12345", false},
        {{kB, kFnc1, 33}, "A", true},                      // FNC1 first: GS1, no byte
        {{kB, 33, kFnc1, 34}, "A\x1D" "B", false},          // FNC1 later: group separator
        {{kC, kFnc1, 1, 23}, "0123", true},
        {{kB, kFnc1}, std::nullopt, false},                // nothing but FNC1: empty
        {{kB, 96, 33}, std::nullopt, false},               // FNC3
        {{kB, 97, 33}, std::nullopt, false},               // FNC2
        {{kA, 96}, std::nullopt, false},
        {{kC, 96, 97}, "9697", false},                      // in set C these are digits
        {{kB, kFnc4B, 33, 34}, "\xC3\x81" "B", false},      // one FNC4: next character only
        {{kB, kFnc4B, kFnc4B, 33, 34}, "\xC3\x81\xC3\x82", false},  // two: extended mode
        {{kB, kFnc4B, kFnc4B, 33, kFnc4B, 34, kFnc4B, kFnc4B, 35}, "\xC3\x81" "BC", false},
        {{kA, kFnc4A, 33}, "\xC3\x81", false},
        {{kB, kFnc4B}, std::nullopt, false},               // FNC4 left pending
        {{kB, 33, kShift}, std::nullopt, false},           // shift left pending
        {{kB, 33, kShift, 73, 73}, "A\ti", false},          // shift: one character from set A
        {{kA, 64, 33, 95}, "\0A\x1F"s, false},              // set A control characters
        {{kB, 95}, "\x7F", false},
        {{kB, kFnc4A, 64}, "\0"s, false},                   // 101 in set B switches to A
        {{kA, kFnc4B, 64}, "`", false},                     // 100 in set A switches to B
        {{kB, kToC, 5}, "05", false},
        {{kC, 99}, "99", false},
        {{kC, kFnc4A, 64}, "\0"s, false},
        {{kC, kA}, std::nullopt, false},
        {{kB, kC}, std::nullopt, false},
        {{33, 34}, std::nullopt, false},                   // no start value
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto r = c128_text(cases[i].values);
        ASSERT_EQ(r.has_value(), cases[i].text.has_value()) << i;
        if (!r) continue;
        EXPECT_EQ(r->text, *cases[i].text) << i;
        EXPECT_EQ(r->gs1, cases[i].gs1) << i;
    }
}

TEST(LinearCode128, MatchFindsEveryValueAndRespectsTheRange) {
    for (int v = 0; v <= 106; ++v) {
        std::vector<float> runs;
        for (auto m : tables::kCode128[static_cast<std::size_t>(v)]) runs.push_back(2.0f * m);
        const auto r = c128_match(runs, 0, 107);
        ASSERT_TRUE(r.has_value()) << v;
        EXPECT_EQ(r->value, v);
        EXPECT_FLOAT_EQ(r->error, 0.0f);
        const auto starts = c128_match(runs, 103, 106);
        EXPECT_EQ(starts.has_value() && starts->value == v, v >= 103 && v <= 105) << v;
    }
    // Module under 0.65 samples.
    EXPECT_FALSE(c128_match(std::vector<float>{1.2f, 0.6f, 1.2f, 1.2f, 1.2f, 1.2f}, 0, 107).has_value());
    EXPECT_FALSE(c128_match(std::vector<float>{2, 2, 2, 2, 2}, 0, 107).has_value());
}

// The matcher scores only the values whose every run is within a module of its count; it must
// pick what scoring every value in the range and picking the best of all those errors picks,
// to the bit.
std::optional<Match> scoring_every_value(std::span<const float> runs, int lo, int hi) {
    if (runs.size() < 6 || lo < 0 || hi > 107 || lo >= hi) return std::nullopt;
    float total = 0.0f;
    for (std::size_t i = 0; i < 6; ++i) total += runs[i];
    const float u = total / 11.0f;
    if (!(u >= kMinModule)) return std::nullopt;
    std::vector<float> errors;
    for (int v = lo; v < hi; ++v)
        errors.push_back(pattern_error(runs, tables::kCode128[static_cast<std::size_t>(v)], u, total));
    return pick_best(errors, lo);
}

TEST(LinearCode128, MatchAgreesWithScoringEveryValue) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> inputs = {
        {2, 2, 2, 2, 2, 2},           // a module of 12/11: every run on a boundary
        {1, 1, 1, 1, 1, 1},           // module under the minimum
        {2, 1, 2, 2, 2, 2, 7, 9},     // runs past the sixth are not looked at
        {2, 1, 2, 2, 2},              // too few runs
        {nan, 2, 4, 4, 4, 4},
        {4, 2, 4, 4, 4, nan},
        {inf, 2, 4, 4, 4, 4},
        {-0.0f, 2, 4, 4, 4, 8},
        {0.0f, 2, 4, 4, 4, 8},
        {-2, 4, 4, 4, 4, 8},
        {3e38f, 3e38f, 1, 1, 1, 1},   // the total overflows
        {2.5f, 1.5f, 2.5f, 2.5f, 1.5f, 3.5f},
    };
    // Every value's pattern at two scales, as it is and with a run moved; noise.
    for (const auto& pattern : tables::kCode128) {
        const std::vector<float> modules(pattern.begin(), pattern.end());
        for (const float scale : {2.0f, 3.3f}) test::add_pattern_widths(inputs, modules, scale);
    }
    test::add_noise_widths(inputs, 3000, 6, 9, 11);
    const std::array<std::pair<int, int>, 8> ranges{
        {{0, 107}, {103, 106}, {0, 1}, {106, 107}, {63, 65}, {64, 107}, {0, 64}, {5, 5}}};
    std::size_t matched = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (const auto& [lo, hi] : ranges) {
            const auto fast = c128_match(inputs[i], lo, hi);
            const auto plain = scoring_every_value(inputs[i], lo, hi);
            ASSERT_EQ(fast.has_value(), plain.has_value()) << i << " [" << lo << ", " << hi << ")";
            if (!fast) continue;
            ++matched;
            EXPECT_EQ(fast->value, plain->value) << i;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(fast->error), std::bit_cast<std::uint32_t>(plain->error)) << i;
        }
    }
    EXPECT_GT(matched, 500u);  // the table reaches the acceptance, not only the refusals
}

TEST(LinearCode128, FailedCheckCharacter) {
    const std::vector<int> values = {kB, 33, 34, 35};
    const int good = (kB + 33 + 2 * 34 + 3 * 35) % 103;
    const auto line = line_of(code128_modules(values, (good + 1) % 103));
    EXPECT_TRUE(testing::decode(line, format::Code128, false).empty());
    const auto reads = testing::decode(line, format::Code128, true);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].confirmed);
    EXPECT_TRUE(reads[0].text.empty());
    EXPECT_EQ(reads[0].format, "Code128");
    EXPECT_EQ(reads[0].first, 1u);
    EXPECT_EQ(reads[0].end, 1u + 6 * 5 + 7);
    EXPECT_EQ(testing::decode(line_of(code128_modules(values, good)), format::Code128)[0].text, "ABC");
}

// Symbols whose check character is right but that still fail: nothing is reported at their
// start, not even a located symbol.
TEST(LinearCode128, SymbolsThatFailWhole) {
    const std::vector<std::vector<int>> failing = {
        {kB, 97, 33},      // FNC2
        {kB, 33, kA, 34},  // start value inside the data
        {kB},              // start and check only
        {kB, kFnc1},       // empty text
    };
    for (std::size_t i = 0; i < failing.size(); ++i) {
        for (const Read& r : testing::decode(line_of(code128_modules(failing[i])), testing::kAllLinear, true))
            EXPECT_NE(r.first, 1u) << i << ": " << r.format;
    }
}

TEST(LinearCode128, CapOf256SymbolCharacters) {
    // Start, data and check count; the stop does not.
    for (const auto& [data, read] : {std::pair{253, true}, std::pair{254, false}}) {
        std::vector<int> values{kB};
        values.insert(values.end(), static_cast<std::size_t>(data), 33);
        bool truncated = false;
        const auto reads = decode_impl(line_of(code128_modules(values), {2.0f}), false, format::Code128, true, truncated);
        EXPECT_EQ(truncated, !read) << data;
        ASSERT_EQ(reads.size(), read ? 1u : 0u) << data;
        if (read) {
            EXPECT_EQ(reads[0].text, std::string(static_cast<std::size_t>(data), 'A'));
        }
    }
}

}  // namespace
}  // namespace brontive::multiformat::linear
