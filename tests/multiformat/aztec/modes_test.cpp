#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multiformat/aztec/builder.h"
#include "multiformat/aztec/decode.h"
#include "multiformat/aztec/symbols.h"

namespace brontive::multiformat::aztec {
namespace {

using testing::Bits;
using testing::build_compact;
using testing::stuff;

std::optional<qr::Payload> decode_bits(const Bits& b, unsigned layers = 2) {
    const auto built = build_compact(layers, stuff(b.bits, layers <= 2 ? 6 : 8));
    return decode_matrix(built.modules, built.n);
}

TEST(AztecModes, WriterMatchesZint) {
    // "Hello": H, L/L, e, l, l, o.
    Bits b;
    b.put(9, 5).put(28, 5).put(6, 5).put(13, 5).put(13, 5).put(16, 5);
    const auto built = build_compact(1, stuff(b.bits, 6));
    EXPECT_EQ(built.modules, testing::symbol("compact1").modules);
}

using testing::bytes_of;

TEST(AztecModes, ShiftsAndLatches) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, unsigned>> codes;
        std::string text;
    };
    const Case cases[] = {
        {"digits with upper shift and latch",
         {{30, 5}, {3, 4}, {4, 4}, {12, 4}, {13, 4}, {15, 4}, {2, 5}, {5, 4}, {14, 4}, {3, 5}},
         "12,.A3B"},
        {"mixed, lower, upper shift",
         {{29, 5}, {20, 5}, {28, 5}, {2, 5}, {28, 5}, {3, 5}, {4, 5}},
         "@aBc"},
        {"punct latch with two-byte codes",
         {{29, 5}, {30, 5}, {2, 5}, {3, 5}, {5, 5}, {31, 5}, {2, 5}},
         "\r\n. : A"},
        {"punct shift returns to lower",
         {{28, 5}, {0, 5}, {6, 5}, {2, 5}, {0, 5}, {30, 5}, {3, 5}},
         "!a}b"},
        {"binary shift returns to the mode it was read in",
         {{28, 5}, {31, 5}, {2, 5}, {0x58, 8}, {0xe9, 8}, {2, 5}},
         "Xéa"},
        {"mixed control characters and DEL",
         {{29, 5}, {2, 5}, {15, 5}, {27, 5}, {1, 5}},
         "\x01\x1b\x7f "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bits b;
        for (auto [v, w] : c.codes) b.put(v, w);
        const auto p = decode_bits(b);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->text, c.text);
    }
}

TEST(AztecModes, Flags) {
    // FNC1 first: GS1, no byte; a later FNC1 writes byte 29.
    Bits first;
    first.put(0, 5).put(0, 5).put(0, 3).put(2, 5).put(0, 5).put(0, 5).put(0, 3).put(3, 5);
    auto p = decode_bits(first);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->gs1);
    EXPECT_EQ(p->bytes, bytes_of("A\x1d" "B"));

    // FLG(7) is reserved.
    Bits reserved;
    reserved.put(2, 5).put(0, 5).put(0, 5).put(7, 3).put(3, 5);
    EXPECT_FALSE(decode_bits(reserved).has_value());

    // FLG(2) "26": the following bytes are UTF-8; the segment before stays Latin-1.
    Bits eci;
    eci.put(31, 5).put(1, 5).put(0xe9, 8);                         // B/S é in Latin-1
    eci.put(0, 5).put(0, 5).put(2, 3).put(4, 4).put(8, 4);         // FLG(2) 2 6
    eci.put(31, 5).put(2, 5).put(0xc3, 8).put(0xa9, 8);            // é in UTF-8
    p = decode_bits(eci);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, "éé");
    EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{0xe9, 0xc3, 0xa9}));

    // Invalid UTF-8 under ECI 26, and a digit code other than 0-9 in the ECI number, fail.
    Bits bad_utf8;
    bad_utf8.put(0, 5).put(0, 5).put(2, 3).put(4, 4).put(8, 4).put(31, 5).put(1, 5).put(0xc3, 8);
    EXPECT_FALSE(decode_bits(bad_utf8).has_value());
    Bits bad_digit;
    bad_digit.put(2, 5).put(0, 5).put(0, 5).put(1, 3).put(12, 4).put(2, 5);
    EXPECT_FALSE(decode_bits(bad_digit).has_value());
    // FLG cut short by the end of the data.
    Bits cut;
    cut.put(2, 5).put(0, 5).put(0, 5).put(3, 3).put(4, 4);
    EXPECT_FALSE(decode_bits(cut, 1).has_value());
}

TEST(AztecModes, BinaryShiftLengths) {
    // Length 0 then the 11-bit value 0: 31 bytes.
    Bits long_form;
    long_form.put(31, 5).put(0, 5).put(0, 11);
    for (int i = 0; i < 31; ++i) long_form.put(static_cast<std::uint32_t>('a' + i % 26), 8);
    long_form.put(2, 5);
    auto p = decode_bits(long_form, 4);
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->bytes.size(), 32u);
    EXPECT_EQ(p->text.substr(26), "abcdeA");

    // A length beyond the data is a cut-off message, not a shorter one: nothing.
    Bits short_data;
    short_data.put(31, 5).put(20, 5).put('x', 8).put('y', 8);
    EXPECT_FALSE(decode_bits(short_data, 1).has_value());
    Bits exact;
    exact.put(31, 5).put(2, 5).put('x', 8).put('y', 8);
    p = decode_bits(exact, 1);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, "xy");
    // Trailing ones that read as a shift and a length with no byte after them are padding.
    Bits padded;
    padded.put(2, 5).put(3, 5).put(31, 5).put(31, 5).put(1, 1);
    p = decode_bits(padded, 1);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, "AB");
    Bits cut_run;
    cut_run.put(2, 5).put(3, 5).put(31, 5).put(31, 5).put(0, 1);
    EXPECT_FALSE(decode_bits(cut_run, 1).has_value());

    // Only flags and no bytes: nothing.
    Bits empty;
    empty.put(0, 5).put(0, 5).put(0, 3);
    EXPECT_FALSE(decode_bits(empty, 1).has_value());
}

TEST(AztecModes, StuffedWords) {
    // Five zero bits (P/S) become word 1, five one bits (B/S) word 62.
    Bits zeros;
    zeros.put(0, 5).put(6, 5);
    EXPECT_EQ(stuff(zeros.bits, 6).front(), 1u);
    auto p = decode_bits(zeros, 1);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, "!");
    Bits ones;
    ones.put(31, 5).put(1, 5).put(0xff, 8);
    EXPECT_EQ(stuff(ones.bits, 6).front(), 62u);
    p = decode_bits(ones, 1);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{0xff}));

    // Data words of all zeros or all ones are never written: the symbol is refused.
    for (std::uint16_t bad : {std::uint16_t{0}, std::uint16_t{63}}) {
        const auto built = build_compact(1, {18, bad, 20});
        EXPECT_FALSE(decode_matrix(built.modules, built.n).has_value()) << bad;
    }
}

TEST(AztecModes, ReaderInitialisation) {
    Bits b;
    b.put(9, 5).put(10, 5);  // "HI"
    const auto words = stuff(b.bits, 6);
    const auto built = build_compact(1, words, true);
    const auto mode = read_mode(built.modules, built.n, true);
    ASSERT_TRUE(mode.has_value());
    EXPECT_TRUE(mode->reader_initialization);
    EXPECT_EQ(mode->data_words, words.size());
    const auto p = decode_matrix(built.modules, built.n);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->reader_initialization);
    EXPECT_EQ(p->text, "HI");
    // Two layers hold more than 32 words: the same bit there counts towards the word count.
    const auto two = build_compact(2, std::vector<std::uint16_t>(33, 21));
    const auto mode2 = read_mode(two.modules, two.n, true);
    ASSERT_TRUE(mode2.has_value());
    EXPECT_FALSE(mode2->reader_initialization);
    EXPECT_EQ(mode2->data_words, 33u);
}

TEST(AztecModes, StructuredAppendHeader) {
    auto header = [](Bits& b, bool prefix, bool closing_space) {
        if (prefix) b.put(29, 5).put(29, 5);  // M/L U/L
        b.put(1, 5).put(10, 5).put(5, 5);     // " ID"
        if (closing_space) b.put(1, 5);
        b.put(2, 5).put(4, 5);                // "AC"
        b.put(25, 5);                         // "X"
    };
    Bits with;
    header(with, true, true);
    auto p = decode_bits(with);
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE(p->structured_append.has_value());
    EXPECT_EQ(p->structured_append->index, 1u);
    EXPECT_EQ(p->structured_append->count, 3u);
    EXPECT_EQ(p->structured_append->id, "ID");
    EXPECT_FALSE(p->structured_append->parity.has_value());
    EXPECT_EQ(p->text, "X");
    EXPECT_EQ(p->bytes, bytes_of("X"));

    Bits unclosed;
    header(unclosed, true, false);
    EXPECT_FALSE(decode_bits(unclosed).has_value());

    Bits plain;
    header(plain, false, true);
    p = decode_bits(plain);
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(p->structured_append.has_value());
    EXPECT_EQ(p->text, " ID ACX");

    // Index after count, or a count of "A", are refused.
    for (auto [x, y] : {std::pair{4u, 3u}, std::pair{2u, 2u}}) {
        Bits bad;
        bad.put(29, 5).put(29, 5).put(x, 5).put(y, 5).put(25, 5);
        EXPECT_FALSE(decode_bits(bad).has_value()) << x << " " << y;
    }
}

}  // namespace
}  // namespace brontive::multiformat::aztec
