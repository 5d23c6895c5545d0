/*
 * Checks the conversion of raw symbol bytes to UTF-8 text, with and without an ECI number. A table
 * of cases runs through one parameterized test; later tests compare single-byte sets with iconv,
 * push a long input through and probe the UTF-8 validator. Two failure policies run through the
 * cases: without an ECI, bytes that fit no guess are read as Latin-1, while under an ECI malformed
 * bytes or an unknown number give nullopt.
 */
#include "multiformat/eci_text/encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brontive::multiformat::encoding {
namespace {

using ByteList = std::vector<std::uint8_t>;

// Turns the optional into the flag and number that decode takes. The flag is needed because 0 is
// itself a valid ECI, so the number alone could not say that none was given.
std::optional<std::string> run(const ByteList& bytes, std::optional<std::uint64_t> eci) {
    return decode(bytes, eci ? 1 : 0, eci.value_or(0));
}

struct Case {
    const char* name;
    ByteList bytes;
    std::optional<std::uint64_t> eci;
    // nullopt means that decode must refuse the input, which differs from decoding to an empty
    // string.
    std::optional<std::string> expected;
};

class EncodingDecode : public ::testing::TestWithParam<Case> {};

TEST_P(EncodingDecode, GivesExpectedText) {
    const Case& c = GetParam();
    EXPECT_EQ(run(c.bytes, c.eci), c.expected);
}

// Byte order marks need care. Without an ECI, FF FE 41 has a mark but an odd length, so it is read
// as Latin-1. Under ECI 3 or 11 such bytes are plain characters, yet in the converter rows a mark
// overrides the named set: FE FF 00 41 under ECI 4 gives "A". Literals are split before a letter
// such as a or A because a hex escape would swallow it as another digit. The explicit length 6
// keeps a trailing NUL that a plain C string would lose.
const Case kCases[] = {
    // Without an ECI.
    {"empty_no_eci", {}, std::nullopt, ""},
    {"ascii_no_eci", {'a', 'b'}, std::nullopt, "ab"},
    {"utf8_no_eci", {0xC3, 0xA9}, std::nullopt, "\xC3\xA9"},
    {"utf8_bom_kept", {0xEF, 0xBB, 0xBF, 'a', 'b', 'c'}, std::nullopt, "\xEF\xBB\xBF" "abc"},
    {"utf16le_bom", {0xFF, 0xFE, 0x41, 0x00}, std::nullopt, "A"},
    {"utf16be_bom", {0xFE, 0xFF, 0x00, 0x41, 0x30, 0x42}, std::nullopt, "A\xE3\x81\x82"},
    {"utf16_bom_odd_falls_to_latin1", {0xFF, 0xFE, 0x41}, std::nullopt, "\xC3\xBF\xC3\xBE" "A"},
    {"sjis_guess", {0x82, 0xA0, 0x88, 0x9F}, std::nullopt, "\xE3\x81\x82\xE4\xBA\x9C"},
    {"sjis_incomplete_to_latin1", {0x81, 0x20}, std::nullopt, "\xC2\x81 "},
    {"single_high_byte_to_latin1", {0xFF}, std::nullopt, "\xC3\xBF"},
    {"broken_utf8_after_bom_to_latin1", {0xEF, 0xBB, 0xBF, 0xFF}, std::nullopt,
     "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xBF"},
    {"surrogate_in_utf8_not_utf8", {0xED, 0xA0, 0x80}, std::nullopt, "\xC3\xAD\xC2\xA0\xC2\x80"},
    {"has_eci_only_low_bit", {0xE9}, std::nullopt, "\xC3\xA9"},  // 0xE9 alone: latin1 fallback
    // Rows decoded by hand.
    {"cp437_eci0", {'A', 0x80, 0xE1, 0xFF}, 0, "A\xC3\x87\xC3\x9F\xC2\xA0"},
    {"cp437_eci2_box", {0xC9, 0xCD, 0xBB}, 2, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
    {"latin1_eci1", {0xE9}, 1, "\xC3\xA9"},
    {"latin1_eci3", {0x41, 0x80, 0xFF}, 3, "A\xC2\x80\xC3\xBF"},
    {"latin1_eci899", {0x41, 0x80, 0xFF}, 899, "A\xC2\x80\xC3\xBF"},
    {"latin1_keeps_bom_bytes", {0xFF, 0xFE, 0x41, 0x00}, 3, std::string("\xC3\xBF\xC3\xBE" "A\0", 6)},
    {"utf8_eci26", {0xE2, 0x82, 0xAC}, 26, "\xE2\x82\xAC"},
    {"utf8_eci26_bom_kept", {0xEF, 0xBB, 0xBF, 'x'}, 26, "\xEF\xBB\xBF" "x"},
    {"utf8_eci26_malformed", {0xE2, 0x82}, 26, std::nullopt},
    {"utf8_eci26_overlong", {0xC0, 0xAF}, 26, std::nullopt},
    {"utf8_eci26_above_max", {0xF4, 0x90, 0x80, 0x80}, 26, std::nullopt},
    {"ascii_eci27", {'h', 'i'}, 27, "hi"},
    {"ascii_eci27_high_byte", {'h', 0x80}, 27, std::nullopt},
    {"ascii_eci170_high_byte", {0xC3, 0xA9}, 170, std::nullopt},
    {"utf32be", {0x00, 0x01, 0xF6, 0x00}, 34, "\xF0\x9F\x98\x80"},
    {"utf32le", {0x41, 0x00, 0x00, 0x00}, 35, "A"},
    {"utf32_six_bytes", {0, 0, 0, 0x41, 0, 0}, 34, std::nullopt},
    {"utf32_surrogate", {0x00, 0x00, 0xD8, 0x00}, 34, std::nullopt},
    {"utf32_above_max", {0x00, 0x11, 0x00, 0x00}, 34, std::nullopt},
    {"utf32_bom_not_special", {0xFF, 0xFE, 0x00, 0x00}, 35, "\xEF\xBB\xBF"},
    // ISO-8859-9 and -11 keep the C1 controls.
    {"iso9_c1", {0x9F}, 11, "\xC2\x9F"},
    {"iso9_letters", {0xD0, 0xFD, 'a'}, 11, "\xC4\x9E\xC4\xB1" "a"},
    {"iso11_thai", {0xA1, 0x85}, 13, "\xE0\xB8\x81\xC2\x85"},
    {"iso11_unmapped", {0xDB}, 13, std::nullopt},
    {"iso9_no_bom", {0xFE, 0xFF}, 11, "\xC5\x9F\xC3\xBF"},
    // Rows of the C library's converter.
    {"iso2", {0xA1, 0xB1}, 4, "\xC4\x84\xC4\x85"},
    {"iso3_unmapped", {0xA5}, 5, std::nullopt},
    {"iso5_cyrillic", {0xB0}, 7, "\xD0\x90"},
    {"iso7_greek", {0xC1}, 9, "\xCE\x91"},
    {"iso15_euro", {0xA4}, 17, "\xE2\x82\xAC"},
    {"sjis_eci20", {0x93, 0xFA, 0x96, 0x7B}, 20, "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"sjis_eci20_truncated", {0x93}, 20, std::nullopt},
    {"win1250", {0x8A}, 21, "\xC5\xA0"},
    {"win1251", {0xC0}, 22, "\xD0\x90"},
    {"win1252_euro", {0x80}, 23, "\xE2\x82\xAC"},
    {"win1252_unmapped", {0x81}, 23, std::nullopt},
    {"win1256", {0xC7}, 24, "\xD8\xA7"},
    {"utf16be_eci25", {0x00, 0x41, 0x00, 0x42}, 25, "AB"},
    {"utf16be_eci25_lone_surrogate", {0xD8, 0x00}, 25, std::nullopt},
    {"utf16be_eci25_odd", {0x00, 0x41, 0x00}, 25, std::nullopt},
    {"big5", {0xA4, 0xA4}, 28, "\xE4\xB8\xAD"},
    {"gbk29", {0xD6, 0xD0}, 29, "\xE4\xB8\xAD"},
    {"gbk31", {0xD6, 0xD0}, 31, "\xE4\xB8\xAD"},
    {"euckr", {0xB0, 0xA1}, 30, "\xEA\xB0\x80"},
    {"gb18030_four_byte", {0x81, 0x30, 0x81, 0x30}, 32, "\xC2\x80"},
    {"utf16le_eci33", {0x41, 0x00}, 33, "A"},
    {"converter_empty", {}, 20, ""},
    {"converter_bom_overrides_set", {0xFE, 0xFF, 0x00, 0x41}, 4, "A"},
    {"converter_utf8_bom_overrides_set", {0xEF, 0xBB, 0xBF, 0xC3, 0xA9}, 20, "\xC3\xA9"},
    {"converter_bom_then_malformed", {0xFF, 0xFE, 0x41}, 4, std::nullopt},
    // Unknown assignment numbers.
    {"eci14", {'a'}, 14, std::nullopt},
    {"eci19", {'a'}, 19, std::nullopt},
    {"eci36", {'a'}, 36, std::nullopt},
    {"eci169", {}, 169, std::nullopt},
    {"eci900", {'a'}, 900, std::nullopt},
    {"eci_huge", {'a'}, 999999, std::nullopt},
};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EncodingDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodingDecodeEmpty, HandRowsGiveEmptyText) {
    // Empty input succeeds for known numbers only: the eci169 row above also has no bytes, yet
    // expects nullopt.
    for (std::uint64_t eci : {0u, 1u, 2u, 3u, 11u, 13u, 26u, 27u, 34u, 35u, 899u}) {
        EXPECT_EQ(decode({}, 1, eci), std::optional<std::string>("")) << "eci " << eci;
    }
}

TEST(EncodingDecodeFlag, OnlyLowestBitOfHasEciCounts) {
    const ByteList bytes = {0x80};
    // The value 2 has its lowest bit clear, so ECI 27 is ignored and 0x80 is decoded as if no ECI
    // were given. With 3 the bit is set, and ECI 27 refuses the byte because it is not ASCII.
    EXPECT_EQ(decode(bytes, 2, 27), decode(bytes, 0, 0));
    EXPECT_EQ(decode(bytes, 3, 27), std::nullopt);
}

// The code page 437 table is checked against the C library's own copy of the code page.
TEST(EncodingDecodeCp437, MatchesTheCLibraryTable) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    // iconv_open reports failure as -1 cast to iconv_t, not as null. Support for this code page
    // varies between C libraries, so its absence skips the test instead of failing it.
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "C library lacks CP437";
    // Only the upper half is compared, since the lower half holds no accented letters or
    // box-drawing characters.
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* in_p = in;
        char* out_p = out;
        // iconv advances both pointers and lowers both counts, so they must be set afresh for each
        // byte; afterwards out_p - out is the number of bytes written.
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<std::size_t>(-1));
        std::string expected(out, static_cast<std::size_t>(out_p - out));
        const ByteList bytes = {static_cast<std::uint8_t>(b)};
        // ECI 0 selects code page 437, and the flag of 1 keeps it from being taken as no ECI.
        EXPECT_EQ(decode(bytes, 1, 0), expected) << "byte " << b;
    }
    iconv_close(cd);
}

TEST(EncodingDecodeIso9, AgreesWithIsoTableAboveC1) {
    // Every byte decoded under ECI 11 must equal the C library's ISO-8859-9 decoding.
    for (int b = 0; b <= 0xFF; ++b) {
        const ByteList bytes = {static_cast<std::uint8_t>(b)};
        auto ours = decode(bytes, 1, 11);
        // ISO-8859-9 assigns all 256 byte values, so unlike ISO-8859-11 with its unmapped 0xDB
        // there is no byte to refuse.
        ASSERT_TRUE(ours.has_value()) << b;
        iconv_t cd = iconv_open("UTF-8", "ISO-8859-9");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* in_p = in;
        char* out_p = out;
        std::size_t in_left = 1, out_left = sizeof out;
        iconv(cd, &in_p, &in_left, &out_p, &out_left);
        iconv_close(cd);
        // Building the string from a length matters for byte 0, whose output is a single NUL that
        // would otherwise read as empty text.
        EXPECT_EQ(*ours, std::string(out, static_cast<std::size_t>(out_p - out))) << b;
    }
}

TEST(EncodingDecodeLong, ConvertsInputsLongerThanTheFirstOutputGuess) {
    // Every Shift_JIS pair grows to three UTF-8 bytes; a long input exercises buffer growth.
    ByteList bytes;
    std::string expected;
    // 5000 pairs make 10000 input bytes and 15000 output bytes, so a buffer sized to the input
    // would be too small.
    for (int i = 0; i < 5000; ++i) {
        bytes.insert(bytes.end(), {0x82, 0xA0});
        expected += "\xE3\x81\x82";
    }
    EXPECT_EQ(decode(bytes, 1, 20), expected);
    // Without an ECI the result is the same: 0x82 cannot start a UTF-8 sequence, so the bytes fail
    // as UTF-8 and the Shift_JIS guess takes over.
    EXPECT_EQ(decode(bytes, 0, 0), expected);
}

TEST(EncodingUtf8Validation, RejectsTruncatedAndStrayBytes) {
    // A complete four-byte sequence, U+1F600; the next line drops its last byte.
    EXPECT_TRUE(is_valid_utf8(ByteList{0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_FALSE(is_valid_utf8(ByteList{0xF0, 0x9F, 0x98}));
    EXPECT_FALSE(is_valid_utf8(ByteList{0x80}));
    // C1 BF would spell U+007F in two bytes although one is enough, and E0 80 80 below would spell
    // U+0000 in three. Such overlong forms are invalid.
    EXPECT_FALSE(is_valid_utf8(ByteList{0xC1, 0xBF}));
    EXPECT_FALSE(is_valid_utf8(ByteList{0xE0, 0x80, 0x80}));
    // A lead byte of F5 would start a code point above U+10FFFF, the end of Unicode.
    EXPECT_FALSE(is_valid_utf8(ByteList{0xF5, 0x80, 0x80, 0x80}));
    // C3 promises a continuation byte, but 0x41 is plain ASCII.
    EXPECT_FALSE(is_valid_utf8(ByteList{0xC3, 0x41}));
}

}  // namespace
}  // namespace brontive::multiformat::encoding
