#include "multiformat/qr/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brontive::multiformat::qr {
namespace {

// Builds a data bit stream field by field, most significant bit first.
class Bits {
public:
    Bits& put(std::uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) bits_.push_back((value >> i) & 1);
        return *this;
    }
    // Pads to whole codewords with zero bits, then with the given number of pad codewords.
    std::vector<std::uint8_t> bytes(std::size_t pad_codewords = 0) const {
        std::vector<std::uint8_t> out((bits_.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            out[i / 8] |= static_cast<std::uint8_t>(bits_[i] << (7 - i % 8));
        for (std::size_t i = 0; i < pad_codewords; ++i) out.push_back(i % 2 ? 0x11 : 0xEC);
        return out;
    }
    std::size_t size() const { return bits_.size(); }

private:
    std::vector<int> bits_;
};

std::vector<std::uint8_t> b(std::string s) { return {s.begin(), s.end()}; }

TEST(QrParse, NumericGroups) {
    // "0123": a 10-bit group of 12 written 012, then a 4-bit group of 3.
    auto r = parse(Bits().put(1, 4).put(4, 10).put(12, 10).put(3, 4).put(0, 4).bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "0123");
    EXPECT_EQ(r->bytes, b("0123"));
    // A two-digit group in 7 bits, the value 7 of a three-digit group as 007.
    r = parse(Bits().put(1, 4).put(5, 10).put(7, 10).put(99, 7).bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "00799");
    // Group values out of range.
    EXPECT_FALSE(parse(Bits().put(1, 4).put(3, 10).put(1000, 10).bytes(), 1));
    EXPECT_FALSE(parse(Bits().put(1, 4).put(2, 10).put(100, 7).bytes(), 1));
    EXPECT_FALSE(parse(Bits().put(1, 4).put(1, 10).put(10, 4).bytes(), 1));
}

TEST(QrParse, AlphanumericAndFnc1Translation) {
    auto alnum = [](const std::string& s, Bits& bits) {
        const std::string set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
        bits.put(2, 4).put(static_cast<std::uint32_t>(s.size()), 9);
        std::size_t i = 0;
        for (; i + 1 < s.size(); i += 2)
            bits.put(static_cast<std::uint32_t>(set.find(s[i]) * 45 + set.find(s[i + 1])), 11);
        if (i < s.size()) bits.put(static_cast<std::uint32_t>(set.find(s[i])), 6);
    };
    Bits plain;
    alnum("01%%10%21", plain);
    auto r = parse(plain.bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "01%%10%21");
    EXPECT_FALSE(r->gs1);

    Bits gs1;
    gs1.put(5, 4);
    alnum("01%%10%21", gs1);
    r = parse(gs1.bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes, b("01%10\x1D" "21"));
    EXPECT_EQ(r->text, "01%10\x1D" "21");
    EXPECT_TRUE(r->gs1);

    // FNC1 in second position: the application indicator byte is skipped, GS1 flag set.
    Bits second;
    second.put(9, 4).put(0x41, 8);
    alnum("AB", second);
    r = parse(second.bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "AB");
    EXPECT_TRUE(r->gs1);

    EXPECT_FALSE(parse(Bits().put(2, 4).put(2, 9).put(2025, 11).bytes(), 1));
    EXPECT_FALSE(parse(Bits().put(2, 4).put(1, 9).put(45, 6).bytes(), 1));
    EXPECT_FALSE(parse(Bits().put(9, 4).put(0, 4).bytes(), 1));  // indicator byte cut short
}

TEST(QrParse, ByteSegmentsAndEci) {
    // Before any ECI the converter guesses (valid UTF-8 here).
    auto r = parse(Bits().put(4, 4).put(2, 8).put(0xC3, 8).put(0xA9, 8).bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "\xC3\xA9");
    // Same bytes under ECI 3 are two Latin-1 characters.
    r = parse(Bits().put(7, 4).put(3, 8).put(4, 4).put(2, 8).put(0xC3, 8).put(0xA9, 8).bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "\xC3\x83\xC2\xA9");
    EXPECT_EQ(r->bytes, (std::vector<std::uint8_t>{0xC3, 0xA9}));
    // ECI 26 rejects bytes that are not UTF-8, and the whole parse fails.
    EXPECT_FALSE(parse(Bits().put(7, 4).put(26, 8).put(4, 4).put(1, 8).put(0xFF, 8).bytes(), 1));
    // A numeric segment after an ECI still reads as ECI 3; the ECI holds for later bytes.
    r = parse(Bits()
                  .put(7, 4).put(7, 8)                       // ISO-8859-5
                  .put(1, 4).put(1, 10).put(5, 4)            // "5"
                  .put(4, 4).put(1, 8).put(0xB0, 8)          // Cyrillic A
                  .bytes(),
              1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "5\xD0\x90");
    // Two- and three-byte designators.
    r = parse(Bits().put(7, 4).put(0x80, 8).put(26, 8).put(4, 4).put(1, 8).put('x', 8).bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "x");
    r = parse(Bits().put(7, 4).put(0xC0, 8).put(899, 16).put(4, 4).put(1, 8).put(0xE9, 8).bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "\xC3\xA9");
    // ECI 1000 is unknown: its byte segment cannot be read.
    EXPECT_FALSE(parse(Bits().put(7, 4).put(0x83, 8).put(0xE8, 8).put(4, 4).put(1, 8).put('x', 8).bytes(), 1));
    EXPECT_FALSE(parse(Bits().put(7, 4).put(0xE0, 8).put(0, 16).put(4, 4).put(1, 8).put('x', 8).bytes(), 1));
    EXPECT_FALSE(parse(Bits().put(7, 4).put(0x80, 8).bytes(), 1));  // second byte missing
}

TEST(QrParse, KanjiAndHanzi) {
    auto r = parse(Bits().put(8, 4).put(2, 8).put(0, 13).put(5952, 13).bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes, (std::vector<std::uint8_t>{0x81, 0x40, 0xE0, 0x40}));
    EXPECT_EQ(r->text, "\xE3\x80\x80\xE6\xBC\xBE");
    r = parse(Bits().put(13, 4).put(1, 4).put(2, 8).put(0, 13).put(960, 13).bytes(), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes, (std::vector<std::uint8_t>{0xA1, 0xA1, 0xB0, 0xA1}));
    EXPECT_EQ(r->text, "\xE3\x80\x80\xE5\x95\x8A");
    // Value 957 gives the code 0xAAFE, in GBK's user-defined area: the converter rejects it.
    EXPECT_FALSE(parse(Bits().put(13, 4).put(1, 4).put(1, 8).put(957, 13).bytes(), 1));
    EXPECT_FALSE(parse(Bits().put(13, 4).put(2, 4).put(1, 8).put(0, 13).bytes(), 1));  // subset
    // Count width grows with the version class: 10 bits at version 10.
    r = parse(Bits().put(8, 4).put(1, 10).put(0, 13).bytes(), 10);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "\xE3\x80\x80");
}

TEST(QrParse, StructuredAppendHeader) {
    auto sa = [](Bits& bits, unsigned position, unsigned last, unsigned parity) {
        bits.put(3, 4).put(position, 4).put(last, 4).put(parity, 8);
    };
    Bits ok;
    sa(ok, 2, 4, 0x5A);
    ok.put(4, 4).put(1, 8).put('q', 8);
    auto r = parse(ok.bytes(), 1);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->structured_append.has_value());
    EXPECT_EQ(r->structured_append->index, 3u);
    EXPECT_EQ(r->structured_append->count, 5u);
    EXPECT_EQ(r->structured_append->parity, std::optional<std::uint8_t>(0x5A));
    EXPECT_FALSE(r->structured_append->id.has_value());

    Bits twice;
    sa(twice, 0, 1, 0);
    sa(twice, 0, 1, 0);
    twice.put(4, 4).put(1, 8).put('q', 8);
    EXPECT_FALSE(parse(twice.bytes(), 1));

    Bits after_data;
    after_data.put(1, 4).put(1, 10).put(5, 4);
    sa(after_data, 0, 1, 0);
    EXPECT_FALSE(parse(after_data.bytes(), 1));

    Bits position_above_total;
    sa(position_above_total, 3, 2, 0);
    position_above_total.put(4, 4).put(1, 8).put('q', 8);
    EXPECT_FALSE(parse(position_above_total.bytes(), 1));

    Bits after_eci;  // an ECI is no data: the header may follow it
    after_eci.put(7, 4).put(26, 8);
    sa(after_eci, 0, 1, 7);
    after_eci.put(4, 4).put(1, 8).put('q', 8);
    EXPECT_TRUE(parse(after_eci.bytes(), 1).has_value());

    EXPECT_FALSE(parse(Bits().put(3, 4).put(0, 4).put(1, 4).bytes(), 1));  // parity cut short
}

TEST(QrParse, EndsOfTheStream) {
    EXPECT_FALSE(parse({}, 1));
    EXPECT_FALSE(parse(Bits().put(0, 4).bytes(2), 1));                       // terminator only
    EXPECT_FALSE(parse(Bits().put(7, 4).put(26, 8).put(0, 4).bytes(), 1));   // ECI only
    EXPECT_FALSE(parse(Bits().put(5, 4).put(0, 4).bytes(), 1));              // FNC1 only
    // Pad codewords after the terminator are not read, even where they would be modes.
    auto r = parse(Bits().put(4, 4).put(1, 8).put('z', 8).put(0, 4).bytes(4), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "z");
    // A stream that the last segment fills up to 0 … 3 spare bits ends without a terminator,
    // whatever those bits hold.
    struct Exact {
        Bits bits;
        const char* text;
    };
    Exact exact[] = {
        {Bits().put(1, 4).put(3, 10).put(123, 10), "123"},                  // 0 spare
        {Bits().put(1, 4).put(5, 10).put(123, 10).put(45, 7).put(1, 1), "12345"},  // 1
        {Bits().put(2, 4).put(3, 9).put(10 * 45 + 11, 11).put(12, 6).put(3, 2), "ABC"},  // 2
        {Bits().put(1, 4).put(2, 10).put(42, 7).put(7, 3), "42"},           // 3
    };
    for (auto& e : exact) {
        ASSERT_EQ(e.bits.size() % 8, 0u);
        r = parse(e.bits.bytes(), 1);
        ASSERT_TRUE(r.has_value()) << e.text;
        EXPECT_EQ(r->text, e.text);
    }
    // A byte segment running past the end.
    EXPECT_FALSE(parse(Bits().put(4, 4).put(5, 8).put('z', 8).bytes(), 1));
    // A count field cut short.
    EXPECT_FALSE(parse(Bits().put(1, 4).put(0, 4).bytes(), 1));
}

TEST(QrParse, UnassignedModesFail) {
    for (std::uint32_t mode : {6u, 10u, 11u, 12u, 14u, 15u}) {
        EXPECT_FALSE(parse(Bits().put(4, 4).put(1, 8).put('z', 8).put(mode, 4).bytes(), 1)) << mode;
    }
    EXPECT_FALSE(parse(Bits().put(4, 4).put(1, 8).put('z', 8).bytes(), 0));   // no version 0
    EXPECT_FALSE(parse(Bits().put(4, 4).put(1, 8).put('z', 8).bytes(), 41));
}

TEST(QrParse, SegmentsConcatenate) {
    auto r = parse(Bits()
                       .put(1, 4).put(3, 10).put(123, 10)
                       .put(4, 4).put(2, 8).put('a', 8).put('b', 8)
                       .put(8, 4).put(1, 8).put(0, 13)
                       .put(0, 4)
                       .bytes(1),
                   1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "123ab\xE3\x80\x80");
    EXPECT_EQ(r->bytes, (std::vector<std::uint8_t>{'1', '2', '3', 'a', 'b', 0x81, 0x40}));
}

}  // namespace
}  // namespace brontive::multiformat::qr
