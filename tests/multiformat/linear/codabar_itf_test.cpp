// Codabar (characters, whole-symbol width consistency, cap) and ITF (stop forms, whole-symbol
// width consistency, cap).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "multiformat/linear/builders.h"
#include "multiformat/linear/detail.h"
#include "multiformat/linear/symbols.h"

namespace brontive::multiformat::linear {
namespace {

using testing::line_of;
using testing::symbol;

TEST(LinearCodabar, EveryCharacterAtRatiosTwoAndThree) {
    for (std::size_t v = 0; v < tables::kCodabar.size(); ++v) {
        for (int wide : {2, 3}) {
            std::vector<float> runs;
            for (int m : testing::pattern_widths(tables::kCodabar[v], 7, wide)) runs.push_back(2.0f * m);
            const auto r = codabar_one(runs);
            ASSERT_TRUE(r.has_value()) << v << " at " << wide;
            EXPECT_EQ(r->value, static_cast<int>(v));
            EXPECT_FLOAT_EQ(r->error, 0.0f);
        }
    }
    EXPECT_FALSE(codabar_one(std::vector<float>{2, 2, 2, 2, 4, 4}).has_value());
}

// sort_total_order must give the array std::sort with total_order_less gives, for the five,
// seven and nine runs the matchers sort: NaNs of either sign, signed zeros, infinities, tiny
// values and ties included.
template <std::size_t N>
void expect_sorted_as_std_sort() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {nan, -nan, 0.0f, -0.0f, inf, -inf, 1e-45f, -1e-45f, 0.5f, 2.0f, 2.0f, 3.0f, -7.0f};
    std::uint32_t state = 99;
    for (int k = 0; k < 20000; ++k) {
        std::array<float, N> runs{};
        for (float& r : runs) {
            state = state * 1664525u + 1013904223u;
            r = values[(state >> 8) % values.size()];
        }
        auto want = runs;
        std::sort(want.begin(), want.end(), total_order_less<float>);
        sort_total_order(runs);
        for (std::size_t i = 0; i < N; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(runs[i]), std::bit_cast<std::uint32_t>(want[i])) << k << " " << i;
    }
}

TEST(LinearSort, TotalOrderAsStdSort) {
    expect_sorted_as_std_sort<5>();
    expect_sorted_as_std_sort<7>();
    expect_sorted_as_std_sort<9>();
}

// decode_codabar refuses a start where a run that every start/stop it could be has wide is not
// above four of the others, before it classifies the runs: in a start/stop reading every wide run
// must be above four others, on clean, noisy or integer runs.
TEST(LinearCodabar, StartStopWideRunsAreAboveFourOthers) {
    std::uint32_t state = 7;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    std::size_t start_stops = 0;
    for (int k = 0; k < 40000; ++k) {
        std::array<float, 7> runs{};
        const unsigned bits = tables::kCodabar[16 + static_cast<std::size_t>(k % 4)];
        for (std::size_t j = 0; j < 7; ++j) {
            const bool wide = ((bits >> (6 - j)) & 1u) != 0;
            runs[j] = (wide ? 2.0f + 2.0f * next() : 1.0f) * 3.0f + (next() - 0.5f) * 3.0f;
            if (k % 3 == 0) runs[j] = std::round(runs[j]);
        }
        // Some runs of other characters and of no character at all.
        if (k % 5 == 0) runs[static_cast<std::size_t>(k % 7)] = 3.0f * (1.0f + 3.0f * next());
        const auto r = codabar_one(runs);
        if (!r || r->value < 16) continue;
        ++start_stops;
        const unsigned read = tables::kCodabar[static_cast<std::size_t>(r->value)];
        for (std::size_t wide = 0; wide < 7; ++wide) {
            if (((read >> (6 - wide)) & 1u) == 0) continue;
            int below = 0;
            for (std::size_t j = 0; j < 7; ++j) below += j != wide && runs[j] < runs[wide] ? 1 : 0;
            EXPECT_GE(below, 4) << k << " run " << wide;
        }
    }
    EXPECT_GT(start_stops, 10000u);
}

// The quiet test compares with the narrowest run without ordering the runs; it must answer
// as comparing with the least run in total order does, NaNs of either sign and signed zeros
// included.
TEST(LinearCodabar, QuietTestAgreesWithTheTotalOrderLeast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> special = {nan, -nan, 0.0f, -0.0f, inf, -inf, 1e-45f, 0.4f, 2.0f, 3.5f};
    std::vector<std::array<float, 7>> inputs;
    // Two special values at every pair of places (the ends included) among ordinary runs.
    for (float a : special) {
        for (float b : special) {
            for (std::size_t i = 0; i < 7; ++i) {
                for (std::size_t j = i; j < 7; ++j) {
                    std::array<float, 7> runs{3, 2, 4, 2.5f, 6, 2, 3};
                    runs[i] = a;
                    runs[j] = b;
                    inputs.push_back(runs);
                }
            }
        }
    }
    for (float a : special) inputs.push_back({a, a, a, a, a, a, a});
    const std::vector<float> spaces = {0.0f, -0.0f, 1e-45f, 2.0f, 5.0f, 10.0f, 12.5f, 17.5f, inf, -inf, nan, -nan, -1.0f};
    std::size_t held = 0, refused = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const auto& runs = inputs[k];
        const float least = *std::min_element(runs.begin(), runs.end(), total_order_less<float>);
        for (float x : spaces) {
            const bool plain = x >= 5.0f * least;
            EXPECT_EQ(at_least_times_narrowest(x, 5.0f, runs), plain) << k << " " << x;
            ++(plain ? held : refused);
        }
    }
    EXPECT_GT(held, 1000u);
    EXPECT_GT(refused, 1000u);
}

// Every character matches on its own, but the module doubles halfway through the symbol:
// the bars and spaces no longer agree on one narrow and one wide width.
TEST(LinearCodabar, CharactersMustAgreeAcrossTheSymbol) {
    const auto runs = testing::module_runs(symbol("codabar_1234").modules);  // 6 characters
    std::vector<float> line{40.0f};
    for (std::size_t i = 0; i < runs.size(); ++i) line.push_back(static_cast<float>(runs[i]) * (i < 24 ? 2.0f : 4.0f));
    line.push_back(80.0f);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_TRUE(codabar_one(std::span<const float>(line).subspan(1 + 8 * k, 7)).has_value()) << k;
    EXPECT_TRUE(testing::decode(line, format::Codabar).empty());
    // The same symbol at one module size reads.
    EXPECT_EQ(testing::decode(line_of(symbol("codabar_1234").modules, {2.0f}), format::Codabar).size(), 1u);
}

TEST(LinearCodabar, CapOf128DataCharacters) {
    for (const auto& [count, read] : {std::pair{127, true}, std::pair{128, false}}) {
        const auto m = testing::codabar_modules('A', std::string(static_cast<std::size_t>(count), '7'), 'B');
        bool truncated = false;
        const auto reads = decode_impl(line_of(m, {2.0f}), false, format::Codabar, false, truncated);
        EXPECT_EQ(truncated, !read) << count;
        EXPECT_EQ(reads.size(), read ? 1u : 0u) << count;
    }
}

// zint draws ITF at a ratio of three with a three-module stop bar; the stop bar is also
// accepted at two modules.
TEST(LinearItf, StopBarOfTwoOrThreeModules) {
    const float scale = 3.0f;
    auto line = line_of(symbol("itf_digits").modules, {scale});
    const std::size_t stop_bar = line.size() - 4;
    for (const auto& [modules, read] : {std::pair{3.0f, true}, std::pair{2.0f, true}, std::pair{1.0f, false}}) {
        line[stop_bar] = modules * scale;
        const auto reads = testing::decode(line, format::ITF);
        ASSERT_EQ(reads.size(), read ? 1u : 0u) << modules;
        if (read) {
            EXPECT_EQ(reads[0].text, "0123456789");
            EXPECT_EQ(reads[0].end, line.size() - 1);
        }
    }
}

// Every digit pair matches on its own (each has its own narrow and wide width), but the module
// doubles after the second pair: over the symbol the bars and spaces keep to no one narrow and
// one wide width, as runs taken from a symbol of another pattern need not either.
TEST(LinearItf, DigitsMustAgreeAcrossTheSymbol) {
    const auto runs = testing::module_runs(symbol("itf_digits").modules);  // start, 5 pairs, stop
    ASSERT_EQ(runs.size(), 4u + 50u + 3u);
    for (const auto& [from, read] : {std::pair{std::size_t{24}, false}, std::pair{runs.size(), true}}) {
        std::vector<float> line{60.0f};
        for (std::size_t i = 0; i < runs.size(); ++i)
            line.push_back(static_cast<float>(runs[i]) * (i < from ? 2.0f : 4.0f));
        line.push_back(60.0f);
        const auto reads = testing::decode(line, format::ITF);
        ASSERT_EQ(reads.size(), read ? 1u : 0u) << from;
        if (read) {
            EXPECT_EQ(reads[0].text, "0123456789");
        }
    }
}

TEST(LinearItf, LengthLimits) {
    struct Case {
        const char* id;
        bool read;
        bool truncated;
    };
    for (const Case& c : {Case{"itf_two", false, false}, Case{"itf_1234", true, false},
                          Case{"itf_78", true, false}, Case{"itf_80", false, true}}) {
        bool truncated = false;
        const auto reads = decode_impl(line_of(symbol(c.id).modules), false, format::ITF, true, truncated);
        EXPECT_EQ(reads.size(), c.read ? 1u : 0u) << c.id;
        EXPECT_EQ(truncated, c.truncated) << c.id;
    }
}

}  // namespace
}  // namespace brontive::multiformat::linear
