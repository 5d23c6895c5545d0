#include "core/run_ean/evidence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/run_ean/ean_widths.h"

namespace brontive::run_ean {
namespace {

using testing::Digits;
using testing::ideal_widths;
using testing::kExample;
using testing::scaled;
using testing::spread;

TEST(RunEanEvidence, ZintSymbolsAtSeveralScales) {
    for (const auto& symbol : testing::zint_ean13_symbols()) {
        for (const float f : {0.81F, 1.0F, 2.5F, 7.3F}) {
            SCOPED_TRACE(::testing::Message() << symbol.id << " x" << f);
            const auto w = scaled(symbol.widths, f);
            const auto e = decode_evidence(w);
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->digits, symbol.digits);
            EXPECT_NEAR(e->mean_error, 0.0F, 1e-9F);
            EXPECT_NEAR(e->min_margin, 0.5F, 1e-5F);
        }
    }
}

TEST(RunEanEvidence, ModuleFloor) {
    EXPECT_FALSE(decode_visual_evidence(scaled(ideal_widths(kExample), 0.79F)).has_value());
    EXPECT_TRUE(decode_visual_evidence(scaled(ideal_widths(kExample), 0.81F)).has_value());
}

TEST(RunEanEvidence, CheckDigitOnlyInTheCheckedDecoder) {
    Digits wrong = kExample;
    wrong[12] = 8;
    const auto w = ideal_widths(wrong);
    const auto visual = decode_visual_evidence(w);
    ASSERT_TRUE(visual.has_value());
    EXPECT_EQ(visual->digits, wrong);
    EXPECT_EQ(visual->mean_error, 0.0F);
    EXPECT_FALSE(decode_evidence(w).has_value());
    EXPECT_FALSE(check_digit_holds(wrong));
    EXPECT_TRUE(check_digit_holds(kExample));
}

TEST(RunEanEvidence, WrongLengths) {
    auto w = ideal_widths(kExample);
    EXPECT_FALSE(decode_visual_evidence(std::span<const float>(w).first(58)).has_value());
    w.push_back(1.0F);
    EXPECT_FALSE(decode_visual_evidence(w).has_value());
    EXPECT_FALSE(decode_visual_evidence({}).has_value());
}

TEST(RunEanEvidence, InvalidWidthAnywhere) {
    const float values[] = {0.0F, -1.0F, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::nanf("")};
    for (const std::size_t at : {0UL, 1UL, 13UL, 29UL, 44UL, 58UL}) {
        for (const float v : values) {
            auto w = ideal_widths(kExample);
            w[at] = v;
            EXPECT_FALSE(decode_evidence(w).has_value()) << at << " " << v;
        }
    }
}

TEST(RunEanEvidence, GuardTolerance) {
    auto w = ideal_widths(kExample);
    w[0] = 1.7F;
    EXPECT_FALSE(decode_evidence(w).has_value());
    w[0] = 1.6F;
    EXPECT_TRUE(decode_evidence(w).has_value());
    w = ideal_widths(kExample);
    w[29] = 0.3F;  // centre guard space at 30 % of a module
    EXPECT_FALSE(decode_evidence(w).has_value());
}

// Ink spread shifts every character's normalised widths alike: 0.3 of a module still reads,
// 0.35 passes the guard test but not the mean-error limit.
TEST(RunEanEvidence, UniformInkSpread) {
    const auto ok = decode_evidence(spread(ideal_widths(kExample), 0.3F));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->digits, kExample);
    EXPECT_NEAR(ok->mean_error, 0.09F, 1e-5F);
    EXPECT_NEAR(ok->min_margin, 0.4F, 1e-5F);
    EXPECT_FALSE(decode_evidence(spread(ideal_widths(kExample), 0.35F)).has_value());
}

// A character scaled as a whole keeps its pattern exactly; only its size against the symbol's
// module can reject it.
TEST(RunEanEvidence, CharacterSizeAgainstTheSymbol) {
    struct Case {
        std::size_t character;
        float factor;
        bool decodes;
    };
    const Case cases[] = {{3, 1.9F, true}, {3, 2.2F, false}, {9, 0.6F, true}, {9, 0.5F, false}};
    for (const auto& c : cases) {
        auto w = ideal_widths(kExample);
        const std::size_t start = c.character < 6 ? 3 + 4 * c.character : 32 + 4 * (c.character - 6);
        for (std::size_t e = 0; e < 4; ++e) w[start + e] *= c.factor;
        const auto r = decode_evidence(w);
        EXPECT_EQ(r.has_value(), c.decodes) << c.character << " x" << c.factor;
        if (r) {
            EXPECT_EQ(r->digits, kExample);
        }
    }
}

TEST(RunEanEvidence, ElementRatioBounds) {
    // The first right character becomes a 6 (1, 1, 1, 4), whose four-module element can be
    // pushed past 4.6 character modules while the character still matches well.
    Digits d = kExample;
    d[7] = 6;
    for (const auto& [widths, decodes] :
         std::initializer_list<std::pair<std::array<float, 4>, bool>>{
             {{0.85F, 0.8F, 0.8F, 4.55F}, true}, {{0.75F, 0.75F, 0.8F, 4.7F}, false}}) {
        auto w = ideal_widths(d);
        std::copy(widths.begin(), widths.end(), w.begin() + 32);
        const auto r = decode_visual_evidence(w);
        EXPECT_EQ(r.has_value(), decodes) << widths[3];
        if (r) {
            EXPECT_EQ(r->digits[7], 6);
        }
    }
}

// Read backwards, the right half looks like G characters, and nine parity patterns explain the
// widths equally well: no leading digit, no read.
TEST(RunEanEvidence, ReversedWidthsAreNotRead) {
    auto w = ideal_widths(kExample);
    std::reverse(w.begin(), w.end());
    EXPECT_FALSE(decode_visual_evidence(w).has_value());
    for (const auto& symbol : testing::zint_ean13_symbols()) {
        auto r = symbol.widths;
        std::reverse(r.begin(), r.end());
        const auto e = decode_evidence(r);
        EXPECT_TRUE(!e || e->digits != symbol.digits) << symbol.id;
    }
}

// A character as near to its L pattern as to its G pattern fits both parities equally well. The
// parity patterns of leading digits 2 (LLGGLG) and 5 (LGGLLG) differ at positions 1 and 3 only:
// with both of those characters ambiguous the two patterns tie and the leading digit stays open.
TEST(RunEanEvidence, ParityTieLeavesTheLeadingDigitOpen) {
    const Digits d = {2, 3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};
    const std::array<float, 4> either = {1.5F, 2.0F, 2.0F, 1.5F};  // 0.125 from L1 and from G1
    auto one = ideal_widths(d);
    std::copy(either.begin(), either.end(), one.begin() + 3 + 4 * 1);
    const auto read = decode_visual_evidence(one);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->digits, d);
    EXPECT_NEAR(read->mean_error, 0.125F / 12.0F, 1e-6F);
    EXPECT_NEAR(read->min_margin, 0.25F, 1e-6F);

    auto both = one;
    std::copy(either.begin(), either.end(), both.begin() + 3 + 4 * 3);
    EXPECT_FALSE(decode_visual_evidence(both).has_value());
}

// One poor character among good ones: the mean stays small, so only the per-character limits
// (its error, its margin over the runner-up) can refuse the read.
TEST(RunEanEvidence, OnePoorCharacter) {
    struct Case {
        std::array<float, 4> widths;  // first right character, a 1 or a 0 (2221 or 3211)
        std::uint8_t digit;
        bool decodes;
    };
    const Case cases[] = {
        {{2.0F, 1.6F, 2.0F, 1.4F}, 1, true},    // 0.08 from a 1, margin 0.1 over a 2
        {{2.0F, 1.52F, 2.0F, 1.48F}, 1, false},  // margin 0.02
        {{3.8F, 1.4F, 0.9F, 0.9F}, 0, true},    // 0.255 from a 0
        {{4.0F, 1.2F, 0.9F, 0.9F}, 0, false},   // 0.415 from a 0, still 0.15 ahead of a 9
    };
    for (const auto& c : cases) {
        Digits d = kExample;
        d[7] = c.digit;
        auto w = ideal_widths(d);
        std::copy(c.widths.begin(), c.widths.end(), w.begin() + 32);
        const auto r = decode_visual_evidence(w);
        EXPECT_EQ(r.has_value(), c.decodes) << c.widths[1];
        if (r) {
            EXPECT_EQ(r->digits, d);
        }
    }
}

// Edges jittered by up to a fifth of a module still read right; the quality figures stay within
// the decoder's limits and reflect the noise.
TEST(RunEanEvidence, JitteredEdges) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> jitter(-0.2F, 0.2F);
    int read = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const float module = 1.5F + 0.01F * static_cast<float>(trial);
        const auto ideal = ideal_widths(kExample);
        std::vector<float> edges(ideal.size() + 1, 0.0F);
        for (std::size_t i = 0; i < ideal.size(); ++i) edges[i + 1] = edges[i] + ideal[i] * module;
        for (std::size_t i = 1; i + 1 < edges.size(); ++i) edges[i] += jitter(rng) * module;
        std::vector<float> w(ideal.size());
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = edges[i + 1] - edges[i];
        const auto e = decode_evidence(w);
        if (!e) continue;
        ++read;
        EXPECT_EQ(e->digits, kExample);
        EXPECT_GT(e->mean_error, 0.0F);
        EXPECT_LE(e->mean_error, 0.12F);
        EXPECT_GE(e->min_margin, 0.05F);
    }
    EXPECT_GE(read, 190);
}

}  // namespace
}  // namespace brontive::run_ean
