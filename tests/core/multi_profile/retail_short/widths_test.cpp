#include "core/multi_profile/retail_short/widths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/multi_profile/retail_short/fixtures.h"
#include "multiformat/linear/tables.h"

namespace brontive::multi_profile::retail_short {
namespace {

using testing::digits_of;
using testing::short_symbol;
using testing::short_symbols;
using testing::widths_of;

using testing::kind_of;

// Puts the L-set widths of `digit` (set G when `g`) into the character starting at `at`.
void set_character(std::vector<float>& w, std::size_t at, int digit, float scale, bool g = false) {
    const auto& pattern = g ? multiformat::linear::tables::kEanG[digit] : multiformat::linear::tables::kEanL[digit];
    for (std::size_t i = 0; i < 4; ++i) w[at + i] = static_cast<float>(pattern[i]) * scale;
}

TEST(RetailShortWidths, IdealSymbolsDecodeExactlyAtAnyScale) {
    ASSERT_GE(short_symbols().size(), 23u);  // three EAN-8, every UPC-E parity of both systems
    for (const auto& s : short_symbols()) {
        for (float scale : {0.85f, 1.0f, 2.5f, 7.0f}) {
            SCOPED_TRACE(s.id + " at " + std::to_string(scale));
            std::uint64_t measured = 0;
            const auto r = decode_widths(widths_of(s.runs, scale), kind_of(s), measured);
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->digits, digits_of(s.text));
            // Only scales that keep the normalisation exact give exactly 0.
            EXPECT_NEAR(r->error, 0.0f, scale == 1.0f ? 0.0f : 1e-9f);
            EXPECT_GT(r->margin, 0.05f);
            EXPECT_EQ(measured, 1u);
        }
    }
}

TEST(RetailShortWidths, ModuleBelowTheFloorIsNotMeasured) {
    const auto& s = short_symbol("ean8");
    std::uint64_t measured = 0;
    EXPECT_FALSE(decode_widths(widths_of(s.runs, 0.79f), kEan8Kind, measured));
    EXPECT_EQ(measured, 0u);
}

TEST(RetailShortWidths, FailedCheckDigitGivesNothingAndIdealGuardsMakeNoRetry) {
    // "96385074" with its first digit made 8: a clean decode of the wrong check.
    const auto& s = short_symbol("ean8");
    auto w = widths_of(s.runs, 3.0f);
    set_character(w, 3, 8, 3.0f);
    std::uint64_t measured = 0;
    EXPECT_FALSE(decode_widths(w, kEan8Kind, measured));
    EXPECT_EQ(measured, 1u);  // one attempt: all three guard spreads are 0
}

TEST(RetailShortWidths, InkSpreadEan8DecodesOnTheCorrectedRetry) {
    for (const auto& s : short_symbols()) {
        if (s.format != "EAN8") continue;
        SCOPED_TRACE(s.id);
        for (float ink : {0.4f, -0.4f}) {
            const auto w = widths_of(s.runs, 4.0f, ink);
            std::uint64_t base_count = 0;
            ASSERT_FALSE(decode_widths_base(w, kEan8Kind, base_count));
            std::uint64_t measured = 0;
            const auto r = decode_widths(w, kEan8Kind, measured);
            ASSERT_TRUE(r.has_value()) << ink;
            EXPECT_EQ(r->digits, digits_of(s.text));
            EXPECT_LT(r->error, 0.01f);
            EXPECT_EQ(measured, base_count + 1);  // the retry passed the shape tests once more
        }
    }
}

TEST(RetailShortWidths, UpcEIsNeverRetried) {
    const auto& s = short_symbol("upce_ns0_check5");
    const auto w = widths_of(s.runs, 4.0f, 0.4f);
    std::uint64_t base_count = 0;
    ASSERT_FALSE(decode_widths_base(w, kUpcEKind, base_count));
    std::uint64_t measured = 0;
    EXPECT_FALSE(decode_widths(w, kUpcEKind, measured));
    EXPECT_EQ(measured, base_count);
}

TEST(RetailShortWidths, UpcEParityTieGivesNothing) {
    // Check digit 0 (GGGLLL) and 1 (GGLGLL) differ only in characters 2 and 3; widths that read
    // the same either way make the two candidates score alike, whichever is best.
    const auto& s = short_symbol("upce_ns0_check0");
    auto w = widths_of(s.runs, 3.0f);
    for (std::size_t at : {3 + 4 * 2, 3 + 4 * 3}) {
        w[at] = w[at + 3] = 2.0f * 3.0f;
        w[at + 1] = w[at + 2] = 1.5f * 3.0f;
    }
    std::uint64_t measured = 0;
    EXPECT_FALSE(decode_widths(w, kUpcEKind, measured));
    EXPECT_EQ(measured, 1u);
}

TEST(RetailShortWidths, UpcEBestCandidateFailingItsCheckGivesNothing) {
    // "01234565": the parity still spells check digit 5, but the first data digit becomes 9.
    const auto& s = short_symbol("upce_ns0_check5");
    auto w = widths_of(s.runs, 3.0f);
    const bool g = (multiformat::linear::tables::kUpcEParity[5] >> 5) & 1U;
    set_character(w, 3, 9, 3.0f, g);
    std::uint64_t measured = 0;
    EXPECT_FALSE(decode_widths(w, kUpcEKind, measured));
    EXPECT_EQ(measured, 1u);
    // The same character with its own digit decodes, so the shape is not what failed.
    set_character(w, 3, 1, 3.0f, g);
    EXPECT_TRUE(decode_widths(w, kUpcEKind, measured));
}

TEST(RetailShortWidths, ShapeBoundsAreInclusive) {
    struct Case {
        const char* name;
        float a;  // first two widths of the first character, in modules (the other two are 1, 1)
        float b;
        bool measured;
    };
    // At scale 1 the symbol module and the character unit are exactly 1, so these ratios are
    // exact.
    const Case cases[] = {
        {"ratios 0.4 and 4.6", 0.4f, 4.6f, true},
        {"ratio 0.39", 0.39f, 4.61f, false},
        {"ratio 4.61", 4.61f, 0.39f, false},
    };
    const auto& s = short_symbol("ean8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = widths_of(s.runs, 1.0f);
        w[3] = c.a;
        w[4] = c.b;
        w[5] = 1.0f;
        w[6] = 1.0f;
        std::uint64_t measured = 0;
        EXPECT_FALSE(decode_widths_base(w, kEan8Kind, measured));  // the digits are nonsense
        EXPECT_EQ(measured, c.measured ? 1u : 0u);
    }
}

TEST(RetailShortWidths, GuardAndUnitLimits) {
    struct Case {
        const char* name;
        float guard;  // width of the start guard's middle space, in modules
        float unit;   // scale of the first character against the module
        bool measured;
    };
    const Case cases[] = {
        {"guard 1.6", 1.6f, 1.0f, true}, {"guard 1.7", 1.7f, 1.0f, false},
        {"guard 0.4", 0.4f, 1.0f, true}, {"guard 0.3", 0.3f, 1.0f, false},
        {"unit 0.6", 1.0f, 0.6f, true},  {"unit 0.5", 1.0f, 0.5f, false},
        {"unit 1.7", 1.0f, 1.7f, true},  {"unit 2.1", 1.0f, 2.1f, false},
    };
    const auto& s = short_symbol("upce_ns1_check3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Large scale keeps the module near its nominal value despite the changed widths.
        auto w = widths_of(s.runs, 10.0f);
        w[1] *= c.guard;
        for (std::size_t i = 3; i < 7; ++i) w[i] *= c.unit;
        std::uint64_t measured = 0;
        decode_widths_base(w, kUpcEKind, measured);
        EXPECT_EQ(measured, c.measured ? 1u : 0u);
    }
}

TEST(RetailShortWidths, WrongWidthCountGivesNothing) {
    const auto& e = short_symbol("ean8");
    auto w = widths_of(e.runs, 2.0f);
    std::uint64_t measured = 0;
    EXPECT_FALSE(decode_widths(std::span<const float>(w).first(42), kEan8Kind, measured));
    const auto& u = short_symbol("upce_ns0_check1");
    EXPECT_FALSE(decode_widths(widths_of(u.runs, 2.0f), kEan8Kind, measured));
    EXPECT_FALSE(decode_widths(w, kUpcEKind, measured));
    EXPECT_EQ(measured, 0u);
}

TEST(RetailShortWidths, SourceEntryRefusesAnythingButFortyThreeGoodWidths) {
    const auto& s = short_symbol("ean8_digits2");
    const auto good = widths_of(s.runs, 2.0f);
    const auto r = source_ean8_evidence(good);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->digits, digits_of(s.text));

    auto longer = good;
    longer.push_back(2.0f);
    EXPECT_FALSE(source_ean8_evidence(longer));
    EXPECT_FALSE(source_ean8_evidence(std::span<const float>(good).first(42)));
    for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        auto w = good;
        w[10] = bad;
        EXPECT_FALSE(source_ean8_evidence(w));
    }
}

}  // namespace
}  // namespace brontive::multi_profile::retail_short
