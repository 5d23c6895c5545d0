/*
 * Feeds module matrices straight to the matrix decoder, with no image in between. Known upright
 * symbols are turned and mirrored, and just one of the eight orientations may read back. Further
 * tests vary the expected kind, the mode message and the matrix size to see the decode refused,
 * and damage a rune's ring to check the value and the count of corrections.
 */
#include "core/aztec_frontend/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multiformat/aztec/symbols.h"

namespace brontive::aztec_frontend::decoder {
namespace {

using multiformat::aztec::testing::symbol;

// The matrix an upright symbol shows when seen under (rotation, mirror).
std::vector<std::uint8_t> seen_as(const std::vector<std::uint8_t>& upright, std::uint64_t n,
                                  unsigned k, bool mirror) {
    std::vector<std::uint8_t> out(upright.size());
    for (std::uint64_t r = 0; r < n; ++r)
        for (std::uint64_t c = 0; c < n; ++c)
            out[multiformat::aztec::oriented_index(n, r, c, k, mirror)] = upright[r * n + c];
    return out;
}

TEST(AztecFrontendDecoder, FindsTheOrientationAndReadsEveryKind) {
    struct Case {
        const char* name;
        std::string text;
        bool gs1;
        bool appended;
    };
    // An empty text means the content is not compared, just the flags. The gs1 literal is split
    // after \x1d because a hex escape takes in the hex digits that follow, so the 21 would become
    // part of it.
    const Case cases[] = {
        {"rune0", "000", false, false},
        {"rune7", "007", false, false},
        {"rune255", "255", false, false},
        {"compact1", "Hello", false, false},
        {"compact2", "Aztec Code 2D!", false, false},  // 19 × 19: compact before full
        {"full1", "FULL RANGE 1", false, false},
        {"full32", std::string(), false, false},
        {"eci_utf8", "Grüße, 日本語", false, false},
        {"gs1", "01123456789012311" "0AB12\x1d" "21XYZ", true, false},
        {"structapp_id", "Part one", false, true},
        {"binary_long", std::string(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& s = symbol(c.name);
        const bool rune = s.n == 11;
        for (unsigned k = 0; k < 4; ++k) {
            for (bool mirror : {false, true}) {
                const auto seen = seen_as(s.modules, s.n, k, mirror);
                int found = 0;
                for (unsigned k2 = 0; k2 < 4; ++k2) {
                    for (bool m2 : {false, true}) {
                        bool compact = rune || s.n < 15 ||
                                       orientation_valid(seen, s.n, true, k2, m2);
                        // The compact reading is asked first and the full one as a fallback; an
                        // orientation is dropped when neither accepts it.
                        if (!orientation_valid(seen, s.n, compact, k2, m2) &&
                            !orientation_valid(seen, s.n, compact = false, k2, m2))
                            continue;
                        const auto upright = multiformat::aztec::orient(seen, s.n, k2, m2);
                        // A wrong orientation may pass the check above, but it must then fail
                        // here, or found goes past 1.
                        const auto p = decode_matrix_impl(upright, s.n, kEither, std::nullopt);
                        if (!p) continue;
                        ++found;
                        EXPECT_EQ(k2, k);
                        EXPECT_EQ(m2, mirror);
                        if (!c.text.empty()) {
                            EXPECT_EQ(p->text, c.text);
                        }
                        EXPECT_EQ(p->gs1, c.gs1);
                        EXPECT_EQ(p->structured_append.has_value(), c.appended);
                    }
                }
                EXPECT_EQ(found, 1) << "k " << k << " mirror " << mirror;
            }
        }
    }
}

TEST(AztecFrontendDecoder, ExpectedKindAndModeMessage) {
    const auto& compact = symbol("compact2");
    const auto mode = read_mode(compact.modules, compact.n, true);
    ASSERT_TRUE(mode.has_value());
    EXPECT_TRUE(decode_matrix_impl(compact.modules, compact.n, kCompact, mode).has_value());
    // A full-only decode never tries the compact reading.
    EXPECT_FALSE(decode_matrix_impl(compact.modules, compact.n, kFull, mode).has_value());
    // One field at a time differs from the mode message the matrix carries. The size still says 2
    // layers (11 + 4 × 2 = 19), so this shows that a given mode is a condition to meet and not a
    // hint.
    for (int field = 0; field < 3; ++field) {
        ModeMessage other = *mode;
        if (field == 0) other.layers += 1;
        if (field == 1) other.data_words += 1;
        if (field == 2) other.reader_initialization = !other.reader_initialization;
        EXPECT_FALSE(decode_matrix_impl(compact.modules, compact.n, kCompact, other).has_value())
            << field;
    }
    // Size alone cannot tell the two kinds apart here: 11 + 4 × 2 and 15 + 4 × 1 are both 19.
    const auto& full = symbol("full1");  // also 19 × 19
    const auto full_mode = read_mode(full.modules, full.n, false);
    ASSERT_TRUE(full_mode.has_value());
    EXPECT_EQ(decode_matrix_impl(full.modules, full.n, kFull, full_mode)->text, "FULL RANGE 1");
    EXPECT_FALSE(decode_matrix_impl(full.modules, full.n, kCompact, full_mode).has_value());
    // The expectation is not asked of a rune.
    EXPECT_EQ(decode_matrix_impl(symbol("rune7").modules, 11, kFull, full_mode)->text, "007");
    // No symbol has these sizes: 13 lies between a rune's 11 and the smallest symbol's 15, 16 is
    // even, and 153 is past the largest, 151.
    for (std::uint64_t n : {13u, 16u, 153u})
        EXPECT_FALSE(decode_matrix_impl(std::vector<std::uint8_t>(n * n, 0), n, kEither,
                                        std::nullopt)
                         .has_value());
}

TEST(AztecFrontendDecoder, RuneIsReadEvenWhenTheRingAlsoReadsAsAModeMessage) {
    // Two ring errors that put a rune's ring within reach of a compact mode message as well:
    // the cores read the rune value the ring corrects to.
    auto m = symbol("rune200").modules;
    const std::uint64_t c = 5;
    for (std::uint64_t b : {1u, 10u}) {
        // Ring bits 0 to 6 run along the top row from column 2, the next ones down the right
        // column from row 2. Bit 1 is row 0, column 3 and bit 10 is row 5, column 10. They lie in
        // different 4-bit words, hence two corrections.
        const std::uint64_t i = b < 7 ? (c - 5) * 11 + c - 3 + b : (c - 3 + (b - 7)) * 11 + c + 5;
        m[i] ^= 1;
    }
    const auto p = decode_rune(m, 11);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, "200");
    EXPECT_EQ(p->corrected, 2u);
    EXPECT_FALSE(decode_rune(symbol("compact1").modules, 15).has_value());
    // The order counts the nonzero elements: 2^4 − 1 and 2^12 − 1.
    EXPECT_EQ(field::F4().order(), 15u);
    EXPECT_EQ(field::F12().order(), 4095u);
}

}  // namespace
}  // namespace brontive::aztec_frontend::decoder
