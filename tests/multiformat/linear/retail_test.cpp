// EAN-13, UPC-A, EAN-8 and UPC-E: digit matching with spread correction, the format chosen for
// a leading zero, the add-on policies, failed checks and the gain tries.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

#include "multiformat/linear/builders.h"
#include "multiformat/linear/detail.h"
#include "multiformat/linear/symbols.h"
#include "multiformat/linear/tables.h"

namespace brontive::multiformat::linear {
namespace {

using testing::line_of;
using testing::symbol;

std::vector<float> scaled(const std::array<std::uint8_t, 4>& modules, float scale) {
    std::vector<float> w;
    for (auto m : modules) w.push_back(static_cast<float>(m) * scale);
    return w;
}

TEST(LinearRetail, DigitMatchesEveryPatternOfItsSetOnly) {
    for (int d = 0; d < 10; ++d) {
        for (int parity : {0, 1}) {
            const auto& own = parity == 0 ? tables::kEanL : tables::kEanG;
            const auto runs = scaled(own[static_cast<std::size_t>(d)], 3.0f);
            const auto r = digit(runs, parity, 0.0f);
            ASSERT_TRUE(r.has_value()) << d << "/" << parity;
            EXPECT_EQ(r->value, d);
            EXPECT_FLOAT_EQ(r->error, 0.0f);
            // Read against the other set it is no clean match of anything.
            const auto other = digit(runs, 1 - parity, 0.0f);
            if (other) {
                EXPECT_GT(other->error, 0.0f);
            }
        }
    }
    // A module under 0.65 samples is refused.
    EXPECT_FALSE(digit(scaled(tables::kEanL[0], 0.6f), 0, 0.0f).has_value());
}

TEST(LinearRetail, DigitGainTakesBarSpreadBackOut) {
    const float spread = 0.45f;  // modules added to each bar (runs 1 and 3 of a set A digit)
    for (int d = 0; d < 10; ++d) {
        auto runs = scaled(tables::kEanL[static_cast<std::size_t>(d)], 4.0f);
        for (std::size_t i = 0; i < 4; ++i) runs[i] += (i % 2 == 1 ? spread : -spread) * 4.0f;
        const auto plain = digit(runs, 0, 0.0f);
        EXPECT_TRUE(!plain || plain->value != d) << d;
        const auto corrected = digit(runs, 0, -spread);
        ASSERT_TRUE(corrected.has_value()) << d;
        EXPECT_EQ(corrected->value, d);
        EXPECT_LT(corrected->error, 1e-5f);
    }
}

// digit scores only the digits whose every run lies within a module of its count; it must pick
// what scoring all ten and picking the best does, on clean, spread, shifted and broken runs.
TEST(LinearRetail, DigitAgreesWithScoringEveryPattern) {
    const auto full = [](std::span<const float> runs, int parity, float gain) {
        const float total = runs[0] + runs[1] + runs[2] + runs[3];
        const float x = gain * (total / 7.0f);
        const std::array<float, 4> adj = {runs[0] - x, runs[1] + x, runs[2] - x, runs[3] + x};
        const float adj_total = adj[0] + adj[1] + adj[2] + adj[3];
        const float m = adj_total / 7.0f;
        std::optional<Match> none;
        if (!(m >= kMinModule)) return none;
        std::array<float, 10> errors{};
        for (std::size_t d = 0; d < 10; ++d)
            errors[d] = pattern_error(adj, (parity == 0 ? tables::kEanL : tables::kEanG)[d], m, adj_total);
        return pick_best(errors, 0);
    };
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;  // [0, 1)
    };
    std::size_t matched = 0;
    for (int k = 0; k < 20000; ++k) {
        const auto& pattern = tables::kEanL[static_cast<std::size_t>(k % 10)];
        const float scale = 1.0f + 4.0f * next();
        std::array<float, 4> runs{};
        for (std::size_t i = 0; i < 4; ++i) {
            // Runs a module count apart, near the edges of a module's tolerance, and integer ones.
            const float noise = (next() - 0.5f) * (k % 3 == 0 ? 2.2f : 0.6f) * scale;
            runs[i] = static_cast<float>(pattern[k % 7 == 0 ? 3 - i : i]) * scale + noise;
            if (k % 5 == 0) runs[i] = std::round(runs[i]);
        }
        const float gain = k % 4 == 0 ? 0.0f : (next() - 0.5f);
        for (int parity : {0, 1}) {
            const auto got = digit(runs, parity, gain);
            const auto want = full(runs, parity, gain);
            ASSERT_EQ(got.has_value(), want.has_value()) << k;
            if (!got) continue;
            ++matched;
            EXPECT_EQ(got->value, want->value) << k;
            EXPECT_EQ(got->error, want->error) << k;
        }
    }
    EXPECT_GT(matched, 5000u);
}

TEST(LinearRetail, FormatForALeadingZero) {
    struct Case {
        const char* id;
        std::uint32_t mask;
        const char* format;  // nullptr: no read
        const char* text;
    };
    const Case cases[] = {
        {"ean13_lead0", format::EAN13 | format::UPCA, "UPCA", "123456789012"},
        {"ean13_lead0", format::EAN13, "EAN13", "0123456789012"},
        {"ean13_lead0", format::UPCA, "UPCA", "123456789012"},
        {"ean13_lead5", format::UPCA, nullptr, ""},
        {"ean13_lead5", format::EAN13 | format::UPCA, "EAN13", "5678901234562"},
        {"upca", format::EAN13, "EAN13", "0036000291452"},
    };
    for (const Case& c : cases) {
        const auto reads = testing::decode(line_of(symbol(c.id).modules), c.mask, true);
        if (!c.format) {
            EXPECT_TRUE(reads.empty()) << c.id;
            continue;
        }
        ASSERT_EQ(reads.size(), 1u) << c.id;
        EXPECT_EQ(reads[0].format, c.format) << c.id;
        EXPECT_EQ(reads[0].text, c.text) << c.id;
    }
}

TEST(LinearRetail, AddOnPolicies) {
    struct Case {
        const char* id;
        std::uint32_t mask;
        bool emit;
        int reads;  // 0 or 1
        bool confirmed;
        const char* add_on;  // nullptr: none
    };
    const Case cases[] = {
        {"ean13_addon5_sum3", format::EAN13, false, 1, true, nullptr},  // no search without the policy
        {"ean13_addon5_sum3", format::EAN13 | format::kAddOnSearch, false, 1, true, "00001"},
        {"ean13_addon5_sum3", format::EAN13 | format::kAddOnRequired, false, 1, true, "00001"},
        {"ean13_addon2_15", format::EAN13 | format::kAddOnSearch, false, 1, true, "15"},
        {"ean13_example", format::EAN13 | format::kAddOnSearch, false, 1, true, nullptr},
        {"ean13_example", format::EAN13 | format::kAddOnRequired, false, 0, false, nullptr},
        {"ean13_example", format::EAN13 | format::kAddOnSearch | format::kAddOnRequired, true, 1, false, nullptr},
        {"upce_addon2", format::UPCE | format::kAddOnRequired, false, 1, true, "24"},
    };
    for (const Case& c : cases) {
        const auto reads = testing::decode(line_of(symbol(c.id).modules), c.mask, c.emit);
        ASSERT_EQ(static_cast<int>(reads.size()), c.reads) << c.id << " mask " << c.mask;
        if (reads.empty()) continue;
        EXPECT_EQ(reads[0].confirmed, c.confirmed) << c.id;
        EXPECT_EQ(reads[0].text.empty(), !c.confirmed) << c.id;
        EXPECT_EQ(reads[0].add_on.has_value(), c.add_on != nullptr) << c.id;
        if (c.add_on && reads[0].add_on) {
            EXPECT_EQ(*reads[0].add_on, c.add_on) << c.id;
        }
    }
}

// The gap between symbol and add-on: 4 to 30 modules of the main symbol.
TEST(LinearRetail, AddOnGapLimits) {
    const float scale = 3.0f;
    auto line = line_of(symbol("ean13_addon2_12").modules, {scale});
    const std::size_t gap = 60;  // run 0 is the leading quiet zone, the symbol has 59 runs
    for (const auto& [modules, found] : {std::pair{30.0f, true}, std::pair{30.5f, false},
                                         std::pair{4.0f, true}}) {
        line[gap] = modules * scale;
        const auto reads = testing::decode(line, format::EAN13 | format::kAddOnSearch);
        ASSERT_EQ(reads.size(), 1u) << modules;
        EXPECT_TRUE(reads[0].confirmed);
        EXPECT_EQ(reads[0].add_on.has_value(), found) << modules;
    }
}

// A two-digit add-on "64" (sets A, A) whose 6 was seen with its first space half a module too
// wide and its last bar half a module too narrow, as at about 1.3 pixels per module: a slightly
// better set B 9, and "94" (sets B, A) passes the parity check too. Such a digit is refused.
TEST(LinearRetail, AddOnDigitOfEitherSetIsRefused) {
    const float scale = 3.0f;
    auto line = line_of(symbol("ean13_addon2_12").modules, {scale});
    const std::size_t first = 60 + 4;  // gap at run 60, then the 3 guard runs
    const std::array<float, 4> six = {1.55f, 1.0f, 1.0f, 3.45f};
    for (std::size_t i = 0; i < 4; ++i) line[first + i] = six[i] * scale;
    for (std::size_t i = 0; i < 4; ++i) line[first + 6 + i] = static_cast<float>(tables::kEanL[4][i]) * scale;
    const auto a = digit(std::span<const float>(line).subspan(first, 4), 0, 0.0f);
    const auto b = digit(std::span<const float>(line).subspan(first, 4), 1, 0.0f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value, 6);
    EXPECT_EQ(b->value, 9);
    auto reads = testing::decode(line, format::EAN13 | format::kAddOnSearch);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(reads[0].confirmed);
    EXPECT_FALSE(reads[0].add_on.has_value()) << *reads[0].add_on;
    // Drawn true, the same add-on reads.
    for (std::size_t i = 0; i < 4; ++i) line[first + i] = static_cast<float>(tables::kEanL[6][i]) * scale;
    reads = testing::decode(line, format::EAN13 | format::kAddOnSearch);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].add_on, "64");
}

// Runs of a two-digit add-on that reach a five-digit add-on's length (47 modules) are one that
// blur changed: motion blur across the bars merges its narrow elements into a wide guard and
// wide digits, each of which the digit matching scales to its own width (cam7102's runs of
// "37229" read "68"), and blur that loses a narrow bar leaves a space as wide as a quiet zone
// before its last digits. Neither is read as a two-digit add-on.
TEST(LinearRetail, TwoDigitAddOnReachingFiveDigitsLengthIsRefused) {
    const float scale = 3.0f;
    const std::size_t gap = 60;      // run 0 is the leading quiet zone, the symbol has 59 runs
    const std::size_t quiet = gap + 14;  // behind the guard and the two digits with their separator
    const auto with = [&](std::size_t from, const std::vector<float>& modules) {
        auto line = line_of(symbol("ean13_addon2_12").modules, {scale});
        line.resize(from);
        for (float m : modules) line.push_back(m * scale);
        return line;
    };
    const std::vector<float> merged = {6.3f, 7.0f, 3.2f, 13.1f, 1.3f, 1.8f, 1.4f, 4.8f, 1.3f, 1.8f,
                                       1.4f, 4.7f, 1.4f, 5.8f, 16.5f};
    struct Case {
        const char* id;
        std::vector<float> tail;  // from the space behind the add-on's last bar, in modules
        bool read;
    };
    const std::vector<float> bars_to_47 = {5, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 10};
    const std::vector<float> bars_to_55 = {5, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 3, 10};
    for (const Case& c : {Case{"quiet zone", {10}, true}, Case{"bars to 47 modules", bars_to_47, false},
                          Case{"bars past 52 modules", bars_to_55, true}}) {
        const auto line = with(quiet, c.tail);
        const auto reads = testing::decode(line, format::EAN13 | format::kAddOnSearch);
        ASSERT_EQ(reads.size(), 1u) << c.id;
        EXPECT_EQ(reads[0].add_on.has_value(), c.read) << c.id;
        if (reads[0].add_on) {
            EXPECT_EQ(*reads[0].add_on, "12") << c.id;
        }
        EXPECT_EQ(reaches_five_digits(line, gap + 1, quiet, scale), !c.read) << c.id;
    }
    const auto line = with(gap, merged);
    EXPECT_TRUE(reaches_five_digits(line, gap + 1, gap + 14, scale));
    const auto reads = testing::decode(line, format::EAN13 | format::kAddOnSearch);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].add_on.has_value()) << *reads[0].add_on;
}

TEST(LinearRetail, AddOnParityMustMatchItsDigits) {
    // 12 is written in sets A, A (12 mod 4 = 0); writing the 2 in set B breaks the parity.
    std::string m = symbol("ean13_addon2_12").modules;
    std::string l2, g2;
    testing::append_elements(l2, tables::kEanL[2], false);
    testing::append_elements(g2, tables::kEanG[2], false);
    const std::size_t at = m.size() - 7;
    ASSERT_EQ(m.substr(at), l2);
    m.replace(at, 7, g2);
    const auto line = line_of(m);
    auto reads = testing::decode(line, format::EAN13 | format::kAddOnSearch);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].add_on.has_value());
    reads = testing::decode(line, format::EAN13 | format::kAddOnRequired, true);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].confirmed);
}

// UPC-E 01234565 with its digit 1 replaced by 7 in the same set: the parity still says check
// digit 5, which the expanded number no longer satisfies.
std::string upce_with_wrong_check() {
    std::string m = symbol("upce_ns0_check5").modules;
    std::string g1, g7;  // the first digit is in set B (check 5: B A A B B A)
    testing::append_elements(g1, tables::kEanG[1], false);
    testing::append_elements(g7, tables::kEanG[7], false);
    EXPECT_EQ(m.substr(3, 7), g1);
    m.replace(3, 7, g7);
    return m;
}

TEST(LinearRetail, UpcEFailedCheckIsReportedOnlyBeforeAClearSpace) {
    const std::string m = upce_with_wrong_check();
    const float scale = 3.0f;
    struct Case {
        std::optional<float> trailing;  // modules; none: the symbol ends the line
        bool located;
    };
    for (const Case& c : {Case{12.0f, true}, Case{7.0f, true}, Case{6.5f, false}, Case{std::nullopt, false}}) {
        std::vector<float> line{12.0f * scale};
        const auto runs = testing::print_runs(testing::module_runs(m), {scale});
        line.insert(line.end(), runs.begin(), runs.end());
        if (c.trailing) line.push_back(*c.trailing * scale);
        const auto reads = testing::decode(line, format::UPCE, true);
        ASSERT_EQ(reads.size(), c.located ? 1u : 0u) << c.trailing.value_or(-1.0f);
        if (c.located) {
            EXPECT_FALSE(reads[0].confirmed);
            EXPECT_EQ(reads[0].format, "UPCE");
            EXPECT_EQ(reads[0].end, 34u);
        }
        EXPECT_TRUE(testing::decode(line, format::UPCE, false).empty());
    }
}

// Bars of the digits (not of the guards) printed 0.45 modules too wide: the guards suggest no
// correction. EAN-8 tries further gains and reads; EAN-13 tries only the guard's and none.
TEST(LinearRetail, Ean8TriesMoreGainsThanEan13) {
    struct Case {
        const char* id;
        std::uint32_t mask;
        std::vector<std::pair<std::size_t, std::size_t>> digit_runs;
        bool read;
    };
    const Case cases[] = {
        {"ean8", format::EAN8, {{3, 19}, {24, 40}}, true},
        {"ean13_example", format::EAN13, {{3, 27}, {32, 56}}, false},
    };
    const float scale = 4.0f, spread = 0.45f;
    for (const Case& c : cases) {
        auto runs = testing::print_runs(testing::module_runs(symbol(c.id).modules), {scale});
        for (const auto& [from, to] : c.digit_runs)
            for (std::size_t i = from; i < to; ++i) runs[i] += (i % 2 == 0 ? spread : -spread) * scale;
        std::vector<float> line{12.0f * scale};
        line.insert(line.end(), runs.begin(), runs.end());
        line.push_back(12.0f * scale);
        const auto reads = testing::decode(line, c.mask);
        ASSERT_EQ(reads.size(), c.read ? 1u : 0u) << c.id;
        if (c.read) {
            EXPECT_EQ(reads[0].text, symbol(c.id).text);
        }
    }
}

}  // namespace
}  // namespace brontive::multiformat::linear
