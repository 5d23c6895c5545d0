/*
 * Checks the sharp EAN-13 model: the code tables, encoding digits to 95 modules, and fitting
 * samples back to digits. Most tests encode a number, disturb chosen modules or limits, and look
 * at which fit survives. visual_fit and decode take the same arguments, but a wrong check digit is
 * refused only by decode. The single-character matcher digit and visual_support, which reads the
 * characters under a given leading digit, are tested on their own towards the end. Errors are mean
 * squared differences per module, so the expected values can be worked out by hand.
 */
#include "core/ean/ean.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/ean/symbols.h"
#include "support/error.h"

namespace brontive::ean {
namespace {

using test::digits_of;

// Copies the fixed 95-module array into a vector, whose length and values the tests can then
// change freely.
std::vector<float> as_vector(const ModuleSamples& m) { return {m.begin(), m.end()}; }

TEST(EanModel, EncodeMatchesGeneratedSymbols) {
    for (const auto& s : test::ean13_symbols()) {
        // The expected modules were drawn by zint, so this compares encode with an independent
        // encoder and not with its own tables.
        EXPECT_EQ(encode(s.digits), s.modules) << s.id;
    }
}

TEST(EanModel, CodeTablesAreTheStandardPatterns) {
    const char* l_codes[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                               "0110001", "0101111", "0111011", "0110111", "0001011"};
    for (std::size_t d = 0; d < 10; ++d) {
        for (std::size_t k = 0; k < 7; ++k) {
            const std::uint8_t l = l_codes[d][k] == '1' ? 1 : 0;
            EXPECT_EQ(CODE_MODULES[0][d][k], l) << d;
            // Set R is the complement of L, and set G is R read backwards. For digit 0 that gives
            // L 0001101, R 1110010 and G 0100111, so the L strings alone determine all three
            // tables.
            EXPECT_EQ(CODE_MODULES[2][d][k], 1 - l) << d;
            EXPECT_EQ(CODE_MODULES[1][d][6 - k], 1 - l) << d;
        }
    }
}

TEST(EanModel, EncodeOfZerosAndFixedModules) {
    const auto m = encode(Digits{});
    const std::vector<float> zeros_expected = [] {
        std::vector<float> v;
        auto add = [&](const char* bits) {
            for (const char* c = bits; *c; ++c) v.push_back(*c == '1' ? 1.0f : 0.0f);
        };
        // Leading digit 0 puts all six left characters in L. The parts add up to 3 + 42 + 5 + 42 +
        // 3 = 95 modules.
        add("101");
        for (int i = 0; i < 6; ++i) add("0001101");
        add("01010");
        for (int i = 0; i < 6; ++i) add("1110010");
        add("101");
        return v;
    }();
    EXPECT_EQ(as_vector(m), zeros_expected);
    for (const auto& s : test::ean13_symbols()) {
        const auto e = encode(s.digits);
        // Module 3 opens the first left character and module 44 closes the sixth (3 + 6 x 7 - 1).
        // L and G codes alike start with a space and end with a bar, so these two hold for every
        // number.
        EXPECT_EQ(e[3], 0.0f) << s.id;
        EXPECT_EQ(e[44], 1.0f) << s.id;
    }
}

TEST(EanModel, EncodeRefusesDigitsOutsideRange) {
    Digits d{};
    // Index 7 is the first digit of the right half; the other twelve stay valid, so this one alone
    // must cause the throw.
    d[7] = 10;
    EXPECT_THROW(encode(d), InternalError);
}

TEST(EanModel, RenderedSymbolsFitExactlyInBothDecoders) {
    for (const auto& s : test::ean13_symbols()) {
        const auto samples = as_vector(encode(s.digits));
        for (auto* fit_fn : {&visual_fit, &decode}) {
            auto fit = fit_fn(samples, 0.1f, 0.02f);
            ASSERT_TRUE(fit) << s.id;
            EXPECT_EQ(fit->digits, s.digits) << s.id;
            EXPECT_EQ(fit->mean_error, 0.0f);
            EXPECT_EQ(fit->guard_error, 0.0f);
            // Every L code has an odd number of bars, so two different ones differ in at least two
            // modules, and the same follows for G and R. With exact samples the runner-up digit is
            // thus at least 2/7 worse.
            EXPECT_GE(fit->min_margin, 2.0f / 7.0f);
        }
    }
}

TEST(EanModel, ContrastLossShowsAsError) {
    // 0.1 / 0.9 instead of 0 / 1: every module is 0.01 off, so every error is 0.01.
    const auto s = digits_of("5901234123457");
    std::vector<float> samples = as_vector(encode(s));
    // Contrast loss also narrows the margin. A differing module now costs 0.81 against 0.01, so
    // two of them leave 2 x 0.8 / 7 = 0.229, still far above the 0.02 asked for.
    for (float& v : samples) v = 0.1f + 0.8f * v;
    auto fit = visual_fit(samples, 0.1f, 0.02f);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->digits, s);
    EXPECT_NEAR(fit->mean_error, 0.01f, 1e-6f);
    EXPECT_NEAR(fit->guard_error, 0.01f, 1e-6f);
    // The limits are inclusive: exactly the errors reached pass, just below them fail.
    EXPECT_TRUE(visual_fit(samples, std::fmax(fit->guard_error, fit->mean_error), fit->min_margin));
    // Each of these two calls tightens one limit by a single float step and leaves the other
    // loose, so the refusal can only come from the tightened one.
    EXPECT_FALSE(visual_fit(samples, std::nextafter(fit->mean_error, 0.0f), 0.0f));
    EXPECT_FALSE(visual_fit(samples, 0.1f, std::nextafter(fit->min_margin, 1.0f)));
}

TEST(EanModel, GuardErrorAboveLimitRejects) {
    const auto s = digits_of("4006381333931");
    std::vector<float> samples = as_vector(encode(s));
    // Two wrong guard modules: guard error 2/11 > 0.1 while the characters stay perfect.
    samples[0] = 0.0f;
    // The centre guard 01010 covers modules 45 to 49, so 47 is its middle space.
    samples[47] = 1.0f;
    EXPECT_FALSE(visual_fit(samples, 0.1f, 0.0f));
    auto loose = visual_fit(samples, 0.2f, 0.0f);
    ASSERT_TRUE(loose);
    EXPECT_NEAR(loose->guard_error, 2.0f / 11.0f, 1e-7f);
    EXPECT_EQ(loose->digits, s);
}

TEST(EanModel, InvalidInputGivesNoFit) {
    const auto good = as_vector(encode(digits_of("5901234123457")));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One call with a single fault in it. The remaining arguments are valid, so a refusal points
    // at the value named.
    struct Case {
        const char* name;
        std::vector<float> samples;
        float max_error;
        float min_margin;
    };
    // Returns a changed copy, so good stays intact for the cases that follow.
    auto with = [&](std::size_t i, float v) {
        auto s = good;
        s[i] = v;
        return s;
    };
    std::vector<Case> cases = {
        {"94 samples", {good.begin(), good.end() - 1}, 0.1f, 0.02f},
        {"96 samples", [&] { auto s = good; s.push_back(0.0f); return s; }(), 0.1f, 0.02f},
        {"sample above 1", with(20, 1.0000001f), 0.1f, 0.02f},
        {"negative sample", with(20, -0.0000001f), 0.1f, 0.02f},
        {"NaN sample", with(60, nan), 0.1f, 0.02f},
        {"infinite sample", with(60, inf), 0.1f, 0.02f},
        {"negative min_margin", good, 0.1f, -0.001f},
        {"NaN min_margin", good, 0.1f, nan},
        {"infinite min_margin", good, 0.1f, inf},
        {"NaN max_error", good, nan, 0.02f},
        {"infinite max_error", good, inf, 0.02f},
        {"negative max_error", good, -0.001f, 0.02f},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(visual_fit(c.samples, c.max_error, c.min_margin)) << c.name;
        EXPECT_FALSE(decode(c.samples, c.max_error, c.min_margin)) << c.name;
    }
    // Negative zero is accepted as a limit and as a sample. Module 20 is a space here, the fourth
    // module of a G-coded 1 (0110011), so the altered sample still fits with a maximum error of 0.
    EXPECT_TRUE(visual_fit(good, 0.1f, -0.0f));
    EXPECT_TRUE(visual_fit(with(20, -0.0f), 0.0f, 0.0f));
}

TEST(EanModel, EqualParityMeansAreAmbiguous) {
    // Leading digits 0 (LLLLLL) and 1 (LLGLGG) differ at left positions 2, 4 and 5. Halfway
    // samples there fit L and G equally, while the exact L codes elsewhere rule out every other
    // parity: the two leading digits tie exactly.
    std::vector<float> samples = as_vector(encode(digits_of("0000000000000")));
    // Position p shows digits[p + 1]. A sample of 0.5 is 0.25 off in squared error from a bar and
    // a space alike, so each code in each set scores 0.25 at these positions.
    for (std::size_t p : {2u, 4u, 5u})
        for (std::size_t k = 0; k < 7; ++k) samples[character_start(p) + k] = 0.5f;
    // With an error limit of 1 and a margin limit of 0 nothing but the tie between leading digits
    // can refuse the fit.
    EXPECT_FALSE(visual_fit(samples, 1.0f, 0.0f));

    // An exact L code at position 2 breaks the tie in favour of leading digit 0.
    auto untied = samples;
    // Digit 3 in L is 0111101. No G code matches it exactly, so the parity of leading digit 1 now
    // has a higher error than that of 0.
    for (std::size_t k = 0; k < 7; ++k) untied[character_start(2) + k] = CODE_MODULES[0][3][k];
    auto fit = visual_fit(untied, 1.0f, 0.0f);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->digits[0], 0);
    EXPECT_EQ(fit->digits[3], 3);
    EXPECT_EQ(fit->min_margin, 0.0f);  // the halfway characters tie between their digits
}

TEST(EanModel, WrongCheckDigitPassesTheFitButNotTheLowDecoder) {
    const auto bad = digits_of("5901234123458");
    const auto samples = as_vector(encode(bad));
    auto fit = visual_fit(samples, 0.1f, 0.02f);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->digits, bad);
    // The weighted sum is 91, not a multiple of 10.
    EXPECT_FALSE(decode(samples, 0.1f, 0.02f));
}

TEST(EanModel, DigitTieKeepsTheLowerDigit) {
    // L codes of 0 (0001101) and 9 (0001011) differ in modules 4 and 5; halfway samples there are
    // equally far from both.
    CharacterSamples s = {0, 0, 0, 1, 0.5f, 0.5f, 1};
    auto fit = digit(s, SET_L);
    // A tie still returns a digit; the ambiguity shows only in the zero margin, so callers have to
    // look at it. The error is 2 x 0.25 / 7, from the two halfway modules.
    EXPECT_EQ(fit.digit, 0);
    EXPECT_EQ(fit.margin, 0.0f);
    EXPECT_FLOAT_EQ(fit.error, 0.5f / 7.0f);
}

TEST(EanModel, DigitMatchesEachCodeSet) {
    for (std::size_t set = 0; set < 3; ++set) {
        // Table index and selector are different things: sets 0, 1 and 2 correspond to SET_L,
        // SET_G and SET_R.
        const std::uint8_t selector = set == 0 ? SET_L : set == 1 ? SET_G : SET_R;
        for (std::uint8_t d = 0; d < 10; ++d) {
            CharacterSamples s{};
            for (std::size_t k = 0; k < 7; ++k) s[k] = CODE_MODULES[set][d][k];
            auto fit = digit(s, selector);
            EXPECT_EQ(fit.digit, d);
            EXPECT_EQ(fit.error, 0.0f);
            EXPECT_GE(fit.margin, 2.0f / 7.0f);
        }
    }
    // Any selector other than L and G is R.
    CharacterSamples r{};
    for (std::size_t k = 0; k < 7; ++k) r[k] = CODE_MODULES[2][6][k];
    // The lowercase letter is among them because the selector is compared exactly, without folding
    // case.
    for (std::uint8_t selector : {std::uint8_t{'R'}, std::uint8_t{0}, std::uint8_t{'l'}, std::uint8_t{255}}) {
        EXPECT_EQ(digit(r, selector).digit, 6);
        EXPECT_EQ(digit(r, selector).error, 0.0f);
    }
}

TEST(EanModel, SupportReadsTheSamplesUnderTheGivenLeadingDigit) {
    const auto a = digits_of("5901234123457");
    const auto b = digits_of("5012345678900");  // same leading digit, other characters
    const auto samples_b = encode(b);
    auto fits = visual_support(samples_b, a);
    ASSERT_TRUE(fits);
    for (std::size_t p = 0; p < 12; ++p) {
        // The digits returned are those in the samples, b, although a was passed in: a supplies
        // the leading digit, and so the L/G pattern, but not the answer.
        EXPECT_EQ((*fits)[p].digit, b[p + 1]) << p;
        EXPECT_EQ((*fits)[p].error, 0.0f) << p;
    }

    // Leading digit 0 reads every left character in L: the G characters of b (parity LGGLLG)
    // are then read as L digits with an error; the L and R characters still read exactly.
    auto lead0 = a;
    lead0[0] = 0;
    auto other = visual_support(samples_b, lead0);
    ASSERT_TRUE(other);
    for (std::size_t p = 0; p < 12; ++p) {
        const bool g = p < 6 && left_set(5, p) == SET_G;
        if (g) {
            // G codes have an even number of bars and L codes an odd number, so a G character can
            // never match an L code exactly. For leading digit 5 this concerns positions 1, 2 and
            // 5.
            EXPECT_GT((*other)[p].error, 0.0f) << p;
        } else {
            EXPECT_EQ((*other)[p].digit, b[p + 1]) << p;
            EXPECT_EQ((*other)[p].error, 0.0f) << p;
        }
    }
}

TEST(EanModel, SupportRefusesBadDigitsAndSamples) {
    const auto a = digits_of("5901234123457");
    auto samples = encode(a);
    auto bad = a;
    // Even the last digit is checked, though only the leading one selects the code sets. Unlike
    // encode, which throws, visual_support answers with no result.
    bad[12] = 10;
    EXPECT_FALSE(visual_support(samples, bad));
    samples[10] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(visual_support(samples, a));
    // Overwrites the NaN, so that the value above 1 is the only fault left.
    samples[10] = 1.5f;
    EXPECT_FALSE(visual_support(samples, a));
}

}  // namespace
}  // namespace brontive::ean
