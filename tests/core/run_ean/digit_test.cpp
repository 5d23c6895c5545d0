#include "core/run_ean/digit.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/run_ean/ean_widths.h"

namespace brontive::run_ean {
namespace {

using testing::zint_ean13_symbols;

// The character tables reproduce every character of the zint symbols: left characters in the
// set their leading digit's parity names, right characters in set R.
TEST(RunEanTables, MatchZintSymbols) {
    for (const auto& symbol : zint_ean13_symbols()) {
        SCOPED_TRACE(symbol.id);
        ASSERT_EQ(symbol.widths.size(), 59U);
        for (std::size_t j = 0; j < 6; ++j) {
            const std::size_t set = PARITY_PATTERNS[symbol.digits[0]][j] == 'G' ? kSetG : kSetL;
            for (std::size_t e = 0; e < 4; ++e) {
                EXPECT_EQ(CODE_WIDTHS[set][symbol.digits[1 + j]][e], symbol.widths[3 + 4 * j + e]) << j;
                EXPECT_EQ(CODE_WIDTHS[kSetR][symbol.digits[7 + j]][e], symbol.widths[32 + 4 * j + e]) << j;
            }
        }
    }
}

TEST(RunEanTables, ParityRowsAndCodeSetShape) {
    EXPECT_EQ(std::string(PARITY_PATTERNS[0].begin(), PARITY_PATTERNS[0].end()), "LLLLLL");
    EXPECT_EQ(std::string(PARITY_PATTERNS[1].begin(), PARITY_PATTERNS[1].end()), "LLGLGG");
    EXPECT_EQ(std::string(PARITY_PATTERNS[9].begin(), PARITY_PATTERNS[9].end()), "LGGLGL");
    for (std::size_t d = 0; d < 10; ++d) {
        int sum = 0;
        for (std::size_t e = 0; e < 4; ++e) {
            sum += CODE_WIDTHS[kSetL][d][e];
            EXPECT_EQ(CODE_WIDTHS[kSetR][d][e], CODE_WIDTHS[kSetL][d][e]);
            EXPECT_EQ(CODE_WIDTHS[kSetG][d][e], CODE_WIDTHS[kSetL][d][3 - e]);
        }
        EXPECT_EQ(sum, 7);
    }
    EXPECT_EQ(CODE_WIDTHS[kSetG][0], (std::array<std::uint8_t, 4>{1, 1, 2, 3}));
}

struct MatchCase {
    std::array<float, 4> widths;
    std::uint8_t set;
    std::uint8_t digit;
    float error;
    float margin;
};

TEST(RunEanDigit, WorkedCharacters) {
    const MatchCase cases[] = {
        {{3, 2, 1, 1}, 'L', 0, 0.0F, 0.5F},
        {{6, 4, 2, 2}, 'L', 0, 0.0F, 0.5F},
        {{3, 2, 1, 1}, 'R', 0, 0.0F, 0.5F},
        // G digits 2, 4, 6 and 8 all reach 0.5: the lowest wins with no margin.
        {{3, 2, 1, 1}, 'G', 2, 0.5F, 0.0F},
        {{1, 1, 2, 3}, 'G', 0, 0.0F, 0.5F},
        {{1, 1, 2, 3}, 'L', 2, 0.5F, 0.0F},
        {{1, 1, 2, 3}, 'R', 2, 0.5F, 0.0F},
        {{2.5F, 2, 1.2F, 1.3F}, 'L', 0, 0.095F, 0.15F},
        // Any byte but 'L' and 'G' selects the R row.
        {{1, 1, 2, 3}, 0, 2, 0.5F, 0.0F},
        {{1, 1, 2, 3}, 'r', 2, 0.5F, 0.0F},
        {{1, 1, 2, 3}, 255, 2, 0.5F, 0.0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.widths[0] << "," << c.widths[1] << "," << c.widths[2] << ","
                                          << c.widths[3] << " set " << int(c.set));
        const DigitMatch m = digit(c.widths, c.set);
        EXPECT_EQ(m.digit, c.digit);
        EXPECT_FLOAT_EQ(m.error, c.error);
        EXPECT_NEAR(m.margin, c.margin, 1e-6F);
    }
}

// Every pattern of every set, at any scale, matches itself exactly and beats every other digit
// by at least half a squared module.
TEST(RunEanDigit, IdealPatternsOfEverySet) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> scale(0.3F, 40.0F);
    const std::uint8_t selectors[3] = {'L', 'G', 'R'};
    for (std::size_t set = 0; set < 3; ++set) {
        for (std::uint8_t d = 0; d < 10; ++d) {
            const float f = scale(rng);
            std::array<float, 4> w{};
            for (std::size_t e = 0; e < 4; ++e) w[e] = CODE_WIDTHS[set][d][e] * f;
            const DigitMatch m = digit(w, selectors[set]);
            EXPECT_EQ(m.digit, d) << set;
            EXPECT_NEAR(m.error, 0.0F, 1e-9F);
            EXPECT_GE(m.margin, 0.5F - 1e-5F);
        }
    }
}

TEST(RunEanDigit, ErrorArrayLayoutAndReuse) {
    const std::array<float, 4> w = {2.5F, 2, 1.2F, 1.3F};
    const WidthErrors e = digit_errors(w);
    // Element 0 is 2.5 modules wide: 1.5^2, 0.5^2, 0.5^2, 1.5^2 against 1..4 modules.
    EXPECT_FLOAT_EQ(e[0], 2.25F);
    EXPECT_FLOAT_EQ(e[1], 0.25F);
    EXPECT_FLOAT_EQ(e[2], 0.25F);
    EXPECT_FLOAT_EQ(e[3], 2.25F);
    EXPECT_NEAR(e[4 * 3 + 0], 0.09F, 1e-6F);  // element 3 (1.3) against one module

    const auto [l, g] = digit_pair(w);
    const DigitMatch l2 = digit_from_errors(e, 'L');
    const DigitMatch g2 = digit_from_errors(e, 'G');
    EXPECT_EQ(l.digit, l2.digit);
    EXPECT_EQ(l.error, l2.error);
    EXPECT_EQ(l.margin, l2.margin);
    EXPECT_EQ(g.digit, g2.digit);
    EXPECT_EQ(g.error, g2.error);
    EXPECT_EQ(g.margin, g2.margin);
    EXPECT_EQ(l.digit, 0);
}

TEST(RunEanDigit, TiesAndDegenerateWidths) {
    // Equal errors for every digit: digit 0 with no margin.
    const DigitMatch flat = digit_from_errors(WidthErrors{}, 'L');
    EXPECT_EQ(flat.digit, 0);
    EXPECT_EQ(flat.error, 0.0F);
    EXPECT_EQ(flat.margin, 0.0F);

    // No finite width sum: no digit is ever chosen, and the NaN margin fails every limit.
    const float inf = std::numeric_limits<float>::infinity();
    const std::array<std::array<float, 4>, 3> bad = {{{0, 0, 0, 0}, {1, inf, 1, 1}, {1, 1, std::nanf(""), 1}}};
    for (const auto& w : bad) {
        for (const std::uint8_t set : {'L', 'G', 'R'}) {
            const DigitMatch m = digit(w, set);
            EXPECT_EQ(m.digit, 0);
            EXPECT_EQ(m.error, inf);
            EXPECT_TRUE(std::isnan(m.margin));
        }
    }
}

}  // namespace
}  // namespace brontive::run_ean
