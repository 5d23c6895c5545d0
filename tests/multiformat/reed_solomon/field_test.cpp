#include "multiformat/reed_solomon/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "support/error.h"

namespace brontive::multiformat::reed_solomon {
namespace {

// Systematic encoder: data followed by the remainder of data * x^k modulo the generator
// (x - alpha^b)(x - alpha^(b+1))…(x - alpha^(b+k-1)).
std::vector<std::uint16_t> encode(const GaloisField& f, const std::vector<std::uint16_t>& data,
                                  std::size_t k, std::uint64_t b) {
    std::vector<std::uint16_t> g = {1};  // highest power first
    for (std::size_t i = 0; i < k; ++i) {
        const std::uint16_t root = f.exp((b + i) % f.order());
        std::vector<std::uint16_t> next(g.size() + 1, 0);
        for (std::size_t j = 0; j < g.size(); ++j) {
            next[j] ^= g[j];
            next[j + 1] ^= f.multiply(g[j], root);
        }
        g = next;
    }
    std::vector<std::uint16_t> rem(data);
    rem.resize(data.size() + k, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint16_t coef = rem[i];
        if (coef == 0) continue;
        for (std::size_t j = 0; j < g.size(); ++j) rem[i + j] ^= f.multiply(g[j], coef);
    }
    std::vector<std::uint16_t> out(data);
    out.insert(out.end(), rem.begin() + static_cast<std::ptrdiff_t>(data.size()), rem.end());
    return out;
}

std::vector<std::uint8_t> to_bytes(const std::vector<std::uint16_t>& words) {
    return std::vector<std::uint8_t>(words.begin(), words.end());
}

TEST(ReedSolomonField, TablesOfTheByteFields) {
    Field qr(285);
    EXPECT_EQ(qr.exp(8), 29);
    EXPECT_EQ(qr.log(29), 8u);
    EXPECT_EQ(qr.exp(255), 1);
    EXPECT_EQ(qr.exp(511), qr.exp(1));
    Field dm(301);
    EXPECT_EQ(dm.exp(8), 45);
    // Only the low 16 bits of the polynomial count.
    Field high((std::uint64_t{1} << 40) | 285);
    EXPECT_EQ(high.exp(8), 29);
    // Every nonzero element appears once in a period.
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 255; ++i) seen.insert(qr.exp(i));
    EXPECT_EQ(seen.size(), 255u);
}

TEST(ReedSolomonField, WrongDegreePolynomialIsAnInternalFailure) {
    EXPECT_THROW(Field(0x11), InternalError);     // degree 4
    EXPECT_THROW(Field(0x21D), InternalError);    // degree 9
    EXPECT_THROW(GaloisField(4, 67), InternalError);
    EXPECT_THROW(GaloisField(0, 1), InternalError);
    EXPECT_NO_THROW(GaloisField(4, 19));
    EXPECT_NO_THROW(GaloisField(12, 4201));
}

TEST(ReedSolomonField, EvalHornerAndZeroPoint) {
    GaloisField f(4, 19);
    const std::vector<std::uint16_t> p = {3, 0, 5};  // 3x^2 + 5
    EXPECT_EQ(f.eval({}, 7), 0);
    EXPECT_EQ(f.eval(p, 0), 5);
    EXPECT_EQ(f.eval(p, 1), 3 ^ 5);
    EXPECT_EQ(f.eval(p, 2), f.multiply(3, f.multiply(2, 2)) ^ 5);
    EXPECT_THROW(f.eval(p, 16), InternalError);
}

struct CodeCase {
    unsigned bits;
    std::uint64_t polynomial;
    std::uint64_t first_root;
    std::size_t length;
    std::size_t check;
};

class ReedSolomonCorrect : public ::testing::TestWithParam<CodeCase> {};

// Up to floor(k/2) errors anywhere (first and last word included) are corrected and counted;
// one more is never silently "corrected" back to the sent word.
TEST_P(ReedSolomonCorrect, CorrectsUpToTheLimitAndNotBeyond) {
    const CodeCase c = GetParam();
    GaloisField f(c.bits, c.polynomial);
    std::mt19937 rng(c.length * 131 + c.check);
    std::uniform_int_distribution<int> word(0, static_cast<int>(f.order()));
    std::vector<std::uint16_t> data(c.length - c.check);
    for (auto& d : data) d = static_cast<std::uint16_t>(word(rng));
    const auto sent = encode(f, data, c.check, c.first_root);
    const std::size_t limit = c.check / 2;

    auto corrupt = [&](std::vector<std::uint16_t> block, std::size_t errors, bool ends) {
        std::vector<std::size_t> positions(block.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        std::shuffle(positions.begin(), positions.end(), rng);
        if (ends && errors >= 2) {
            positions[0] = 0;
            positions[1] = block.size() - 1;
            std::set<std::size_t> unique(positions.begin(), positions.begin() + errors);
            for (std::size_t i = 2; unique.size() < errors; ++i) unique.insert(positions[i]);
            positions.assign(unique.begin(), unique.end());
        }
        for (std::size_t i = 0; i < errors; ++i) {
            const auto flip = static_cast<std::uint16_t>(1 + rng() % f.order());
            block[positions[i]] ^= flip;
        }
        return block;
    };

    {
        auto clean = sent;
        Correction r = f.correct(std::span<std::uint16_t>(clean), c.check, c.first_root);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.corrected, 0u);
        EXPECT_EQ(clean, sent);
    }
    for (int trial = 0; trial < 20; ++trial) {
        for (std::size_t errors = 1; errors <= limit; ++errors) {
            auto received = corrupt(sent, errors, trial % 2 == 0);
            Correction r;
            if (c.bits == 8) {
                auto bytes = to_bytes(received);
                r = f.correct(std::span<std::uint8_t>(bytes), c.check, c.first_root);
                received.assign(bytes.begin(), bytes.end());
            } else {
                r = f.correct(std::span<std::uint16_t>(received), c.check, c.first_root);
            }
            ASSERT_TRUE(r.ok) << errors << " errors, trial " << trial;
            EXPECT_EQ(r.corrected, errors);
            EXPECT_EQ(received, sent);
        }
        auto received = corrupt(sent, limit + 1, trial % 2 == 1);
        Correction r = f.correct(std::span<std::uint16_t>(received), c.check, c.first_root);
        if (r.ok) {
            // A decoder may land on another codeword, but never on the one that was sent.
            EXPECT_NE(received, sent);
            EXPECT_LE(r.corrected, limit);
            auto again = received;
            EXPECT_EQ(f.correct(std::span<std::uint16_t>(again), c.check, c.first_root).corrected,
                      0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReedSolomonCorrect,
    ::testing::Values(CodeCase{8, 285, 0, 26, 7},      // QR version 1-L
                      CodeCase{8, 285, 0, 26, 17},     // QR version 1-H
                      CodeCase{8, 285, 0, 153, 30},    // QR long block
                      CodeCase{8, 285, 0, 255, 30},    // full-length block
                      CodeCase{8, 301, 1, 8, 5},       // Data Matrix 10x10
                      CodeCase{8, 301, 1, 174, 68},    // Data Matrix long block
                      CodeCase{4, 19, 1, 7, 5},        // Aztec compact mode message
                      CodeCase{4, 19, 1, 10, 6},       // Aztec full mode message
                      CodeCase{6, 67, 1, 63, 20},      // full-length GF(64)
                      CodeCase{10, 1033, 1, 300, 40},  // Aztec 10-bit words
                      CodeCase{12, 4201, 1, 500, 60}));

TEST(ReedSolomonCorrect, PreconditionsFailWithoutTouchingTheBlock) {
    Field f(285);
    std::vector<std::uint8_t> block(30, 0x55);
    const auto copy = block;
    EXPECT_FALSE(f.correct(block, 0, 0).ok);
    EXPECT_FALSE(f.correct(block, 30, 0).ok);
    EXPECT_FALSE(f.correct(block, 31, 0).ok);
    EXPECT_EQ(block, copy);
    std::vector<std::uint8_t> too_long(256, 0x55);
    EXPECT_FALSE(f.correct(too_long, 10, 0).ok);
    GaloisField g(4, 19);
    std::vector<std::uint16_t> words = {1, 2, 3, 16, 0, 0, 0};
    const auto words_copy = words;
    EXPECT_FALSE(g.correct(std::span<std::uint16_t>(words), 5, 1).ok);
    EXPECT_EQ(words, words_copy);
    std::vector<std::uint8_t> narrow(10, 0);
    GaloisField wide(10, 1033);
    EXPECT_THROW(wide.correct(std::span<std::uint8_t>(narrow), 4, 1), InternalError);
}

TEST(ReedSolomonCorrect, LocatorPointingBeyondAShortenedBlockFails) {
    // Dropping the nonzero leading word of a codeword leaves a block whose one error sits at the
    // power x^len, a position that the block does not have: a degree-1 locator with no root
    // among the block's positions.
    GaloisField f(8, 285);
    auto longer = encode(f, std::vector<std::uint16_t>{0x42, 1, 2, 3, 4, 5, 6, 7, 8}, 10, 0);
    std::vector<std::uint8_t> shortened(longer.begin() + 1, longer.end());
    const auto copy = shortened;
    Correction r = f.correct(std::span<std::uint8_t>(shortened), 10, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(shortened, copy);
}

TEST(ReedSolomonCorrect, FirstRootSelectsTheCode) {
    Field f(285);
    auto qr_block = to_bytes(encode(f, {10, 20, 30, 40}, 6, 0));
    auto copy = qr_block;
    EXPECT_EQ(f.correct(qr_block, 6, 0).corrected, 0u);
    // The same bytes are not a codeword of the code with roots starting at alpha^1.
    Correction r = f.correct(copy, 6, 1);
    EXPECT_TRUE(!r.ok || r.corrected > 0);
}

}  // namespace
}  // namespace brontive::multiformat::reed_solomon
