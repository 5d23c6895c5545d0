/*
 * Checks how the ledger limits Aztec decoding work. It remembers grids whose decoding failed until
 * the next centre begins, and it charges the decodes it runs to a budget of modules, raising a
 * flag when the rest cannot pay. The tests pass in a decoder that counts its calls, so a skipped
 * decode shows as an unchanged count.
 */
#include "multiformat/aztec/decode_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace brontive::multiformat::aztec {
namespace {

// Ignores the grid it is given, so the outcome depends on succeed alone.
struct Counting {
    int calls = 0;
    bool succeed = false;
    std::optional<qr::Payload> operator()(std::span<const std::uint8_t>) {
        ++calls;
        if (!succeed) return std::nullopt;
        qr::Payload p;
        p.text = "x";
        return p;
    }
};

TEST(AztecDecodeLedger, AGridThatFailedAtACentreIsNotDecodedAgain) {
    DecodeLedger ledger(1000);
    bool truncated = false;
    Counting decode;
    const std::vector<std::uint8_t> a(225, 1), b = [] {
        std::vector<std::uint8_t> g(225, 1);
        g[224] = 0;
        return g;
    }();
    EXPECT_FALSE(ledger.decode(a, 15, truncated, decode));
    EXPECT_FALSE(ledger.decode(a, 15, truncated, decode));
    EXPECT_EQ(decode.calls, 1);
    // A 15-module grid costs 15 × 15 = 225; the repeat is answered from memory and costs nothing.
    EXPECT_EQ(ledger.budget(), 1000u - 225u);
    // One module apart is another grid; any nonzero byte is dark.
    EXPECT_FALSE(ledger.decode(b, 15, truncated, decode));
    std::vector<std::uint8_t> a2(225, 7);
    EXPECT_FALSE(ledger.decode(a2, 15, truncated, decode));
    EXPECT_EQ(decode.calls, 2);
    // The next centre decodes its grids afresh.
    ledger.next_centre();
    EXPECT_FALSE(ledger.decode(a, 15, truncated, decode));
    EXPECT_EQ(decode.calls, 3);
    EXPECT_FALSE(truncated);
}

TEST(AztecDecodeLedger, ASpentBudgetStopsDecodingAndTruncates) {
    DecodeLedger ledger(2 * 361 + 100);
    bool truncated = false;
    Counting decode;
    decode.succeed = true;
    const std::vector<std::uint8_t> g(361, 0);
    // The budget of 822 falls to 461 and then to 100, too little for a third 361, which is refused
    // without being charged.
    EXPECT_TRUE(ledger.decode(g, 19, truncated, decode));
    EXPECT_TRUE(ledger.decode(g, 19, truncated, decode));  // a success is not remembered
    EXPECT_FALSE(truncated);
    EXPECT_FALSE(ledger.decode(g, 19, truncated, decode));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(decode.calls, 2);
    EXPECT_EQ(ledger.budget(), 100u);
    // A smaller grid the rest still pays for.
    const std::vector<std::uint8_t> small(81, 0);
    // A fresh flag, since the first is already true and could not show whether this call raises
    // it.
    bool small_truncated = false;
    EXPECT_TRUE(ledger.decode(small, 9, small_truncated, decode));
    EXPECT_FALSE(small_truncated);
}

}  // namespace
}  // namespace brontive::multiformat::aztec
