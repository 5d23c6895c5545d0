/*
 * Checks decode_codewords, which turns corrected PDF417 codewords into raw bytes and UTF-8 text,
 * or nothing when the data are invalid. The local decode() puts a length descriptor in front of
 * the data, so most cases list only what follows it. The tests cover the text, byte and numeric
 * modes, character set switches, reader initialisation and malformed input; the length bounds are
 * tested on decode_codewords directly.
 */
#include "multiformat/pdf417/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf417_test_support.h"

namespace brontive::multiformat::pdf417 {
namespace {

using testing::byte_codewords;
using testing::numeric_codewords;

// Prepends the length descriptor to the data codewords.
std::optional<Decoded> decode(std::vector<std::uint64_t> data) {
    // The descriptor counts itself, so {1} becomes {2, 1} with a length of 2.
    data.insert(data.begin(), data.size() + 1);
    return decode_codewords(data, data.size());
}

// A text codeword carries two values below 30, the first one in the high place: pair(1, 2) is 32
// and reads as "BC" in the alpha sub-mode.
std::uint64_t pair(std::uint64_t a, std::uint64_t b) { return a * 30 + b; }

std::vector<std::uint64_t> join(std::initializer_list<std::vector<std::uint64_t>> parts) {
    std::vector<std::uint64_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct TextCase {
    const char* name;
    std::vector<std::uint64_t> data;
    std::string text;
};

class Pdf417Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(Pdf417Text, Decodes) {
    auto r = decode(GetParam().data);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, GetParam().text);
    // Holds because the texts in the table are plain ASCII, where the UTF-8 text and the raw bytes
    // coincide.
    EXPECT_EQ(std::string(r->bytes.begin(), r->bytes.end()), GetParam().text);
    EXPECT_FALSE(r->reader_initialization);
}

// Values 27 to 29 switch sub-modes, and their meaning depends on the current one. In
// ShiftAlphaOnce the first 27 latches lower case and 7 gives "h"; the next 27, now in lower case,
// shifts to alpha for the 4 alone, giving "E", and 11, 11 give "ll". ByteShiftInsideText shows
// that lower case survives a 913, while TextLatchResetsSubMode shows that 900 returns to alpha. A
// final 29 only pads the pair and adds no character.
INSTANTIATE_TEST_SUITE_P(
    Compaction, Pdf417Text,
    ::testing::Values(
        TextCase{"AlphaPair", {1}, "AB"},
        TextCase{"LatchLower", {pair(0, 27), pair(1, 2)}, "Abc"},
        TextCase{"ShiftAlphaOnce", {pair(27, 7), pair(27, 4), pair(11, 11)}, "hEll"},
        TextCase{"MixedDigitsAndBack", {pair(28, 1), pair(2, 28), pair(25, 26)}, "12Z "},
        TextCase{"MixedSymbols", {pair(28, 10), pair(15, 24), pair(23, 21)}, "&#^=%"},
        TextCase{"PunctuationShiftThenLatchAlpha", {pair(29, 29), pair(0, 29), pair(15, 29)}, "A\n"},
        TextCase{"PunctuationLatchFromMixed", {pair(28, 25), pair(0, 5), pair(28, 20), pair(29, 0)}, ";\\'\"A"},
        TextCase{"PunctuationLatchEndsAtLatchAlpha", {pair(28, 25), pair(9, 29), pair(2, 3)}, "~CD"},
        TextCase{"MixedLatchLower", {pair(28, 27), pair(3, 26)}, "d "},
        TextCase{"TextLatchResetsSubMode", {pair(0, 27), 900, pair(1, 1)}, "ABB"},
        TextCase{"ByteShiftInsideText", {pair(0, 27), 913, 'Z', pair(1, 29)}, "AZb"},
        TextCase{"Numeric", join({{902}, numeric_codewords("000")}), "000"},
        TextCase{"NumericLongRun",
                 join({{902}, numeric_codewords("3141592653589793238462643383279502884197169399375105820974944"
                                                "59230781640628620899862803482534211706798214808651")}),
                 "314159265358979323846264338327950288419716939937510582097494459230781640628620899862803482534211706798214808651"},
        TextCase{"NumericThenText", join({{902}, numeric_codewords("12345678901234"), {900, 1}}), "12345678901234AB"},
        TextCase{"ByteSix", byte_codewords({'h', 'e', 'l', 'l', 'o', '!', 'w', 'o', 'r', 'l', 'd', '?'}),
                 "hello!world?"},
        TextCase{"ByteWithTail", byte_codewords({'a', 'b', 'c', 'd', 'e', 'f', 'g'}), "abcdefg"},
        TextCase{"ByteFiveSingles", {901, 'v', 'w', 'x', 'y', 'z'}, "vwxyz"},
        TextCase{"ByteThenText", join({byte_codewords({'x', 'y'}), {900, 1}}), "xyAB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pdf417Decode, TextValueRejectsValuesAbove29) {
    SubMode latched = SubMode::Alpha;
    std::optional<SubMode> shift;
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(text_value(30, latched, shift, bytes));
    EXPECT_TRUE(bytes.empty());
    // In alpha, 29 sets a shift for the next value and leaves the latched sub-mode to the caller's
    // variable.
    EXPECT_TRUE(text_value(29, latched, shift, bytes));
    EXPECT_EQ(shift, SubMode::Punctuation);
}

// Five codewords pack six bytes. After 924 the count must be a multiple of five, so ten give 12
// bytes. After 901 a remainder is read as one byte per codeword: six codewords give 6 + 1 = 7
// bytes, the last being the codeword 6 itself.
TEST(Pdf417Decode, ByteGroupCounts) {
    std::vector<std::uint64_t> ten{924, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto r = decode(ten);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes.size(), 12u);
    EXPECT_FALSE(decode({924, 1, 2, 3, 4, 5, 6, 7}));  // not a multiple of five
    r = decode({901, 1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes.size(), 7u);
    EXPECT_EQ(r->bytes.back(), 6u);
}

TEST(Pdf417Decode, LatinOneByDefault) {
    auto r = decode(byte_codewords({0xE9, 0x41, 0xFF}));
    ASSERT_TRUE(r);
    // The literal is split because a hex escape takes every hex digit after it, and the A would be
    // read as part of \xA9.
    EXPECT_EQ(r->text, "\xC3\xA9" "A\xC3\xBF");
    EXPECT_EQ(r->bytes, (std::vector<std::uint8_t>{0xE9, 0x41, 0xFF}));
}

TEST(Pdf417Decode, EciSegments) {
    // "é" in Latin-1, then ECI 26 and "€ü" in UTF-8, then ECI 3 again.
    std::vector<std::uint8_t> utf8{0xE2, 0x82, 0xAC, 0xC3, 0xBC};
    // A designator changes how later bytes become text but adds nothing to the raw bytes, so 1 + 5
    // + 2 = 8 bytes are expected.
    auto data = join({byte_codewords({0xE9}), {927, 26}, byte_codewords(utf8), {927, 3}, byte_codewords({0xE9, 0xE9})});
    auto r = decode(data);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "\xC3\xA9\xE2\x82\xAC\xC3\xBC\xC3\xA9\xC3\xA9");
    std::vector<std::uint8_t> raw{0xE9, 0xE2, 0x82, 0xAC, 0xC3, 0xBC, 0xE9, 0xE9};
    EXPECT_EQ(r->bytes, raw);

    // ECI 26 with bytes that are no UTF-8.
    EXPECT_FALSE(decode(join({{927, 26}, byte_codewords({0xC3, 0x28})})));
    // An ECI designator without its number.
    EXPECT_FALSE(decode({1, 927}));
}

TEST(Pdf417Decode, ReaderInitialisationOnlyFirst) {
    auto r = decode({921, 1});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->reader_initialization);
    EXPECT_EQ(r->text, "AB");
    // Behind other data, 921 voids the whole symbol instead of being skipped.
    EXPECT_FALSE(decode({1, 921}));
}

TEST(Pdf417Decode, InvalidData) {
    EXPECT_FALSE(decode({902, 5}));                          // numeric group without leading 1
    EXPECT_FALSE(decode({902, 0}));                          // numeric value 0
    EXPECT_FALSE(decode({901, 'a', 256}));                   // byte codeword too large
    // Five times 899 is 900^5 - 1, about 5.9e14, while six bytes hold less than 2^48, about
    // 2.8e14.
    EXPECT_FALSE(decode({924, 899, 899, 899, 899, 899}));    // group of 2^48 or more
    EXPECT_FALSE(decode({1, 913}));                          // byte shift at the end
    EXPECT_FALSE(decode({913, 300}));                        // byte shift of a non-byte
    for (std::uint64_t macro : {928, 922, 923, 925, 926, 903, 912, 914, 920}) {
        // The leading 1 is valid text, so this also shows that no partial "AB" is returned.
        EXPECT_FALSE(decode({1, macro, 1, 2})) << macro;
    }
}

TEST(Pdf417Decode, LengthDescriptorBounds) {
    std::vector<std::uint64_t> cw{3, 1, 1};
    EXPECT_FALSE(decode_codewords(cw, 4));  // beyond the codewords
    // The length argument decides where the data end, not the 3 stored in the first codeword, so
    // the last 1 is ignored.
    auto r = decode_codewords(cw, 2);       // only codeword 1 is data
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "AB");
    r = decode_codewords(cw, 1);            // no data at all
    // A descriptor without data is a valid, empty result, distinct from a failure.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "");
}

}  // namespace
}  // namespace brontive::multiformat::pdf417
