/*
 * Pins the exact text of the JSON writers: numbers in their different forms, strings, whole
 * nlohmann trees and barcode lists, and the reading of a report text back into an object. Nearly
 * all checks compare complete strings, so one changed digit, space or member order fails them. The
 * append functions write into a string the caller owns, and each check here starts from an empty
 * one.
 */
#include "support/json_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brontive::json_text {
namespace {

std::string number(double v) {
    std::string out;
    append_number(out, v);
    return out;
}

TEST(JsonText, NumbersUseShortestDigitsAndTheTwoForms) {
    struct Case {
        double value;
        const char* text;
    };
    // The plain form runs from 0.00001 up to just below 1e16; outside it an exponent is used, with
    // a plus sign when positive. 9999999999999998.0 is the last double before that upper switch.
    // Doubles near 1234567890123456.7 are 0.25 apart, so it is stored as .75 and one decimal, .8,
    // is enough to name it. JSON has no infinity or NaN, hence null.
    const Case cases[] = {
        {12.0, "12.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {0.25, "0.25"},
        {1.5e-7, "1.5e-7"},
        {2.5e21, "2.5e+21"},
        {20.5, "20.5"},
        {-3.75, "-3.75"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1234567890123456.7, "1234567890123456.8"},
        {9999999999999998.0, "9999999999999998.0"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text) << c.text;
}

TEST(JsonText, ReportNumbersPlainAndListForms) {
    struct Case {
        double value;
        const char* plain;
        const char* list;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // In these cases the plain form never uses an exponent and drops the fraction of whole
    // numbers. The list form keeps ".0", switches to an exponent at 1e16 and below 0.0001, and
    // writes it without a plus sign: 1e16 here, but 1e+16 from append_number.
    const Case cases[] = {
        {3.0, "3", "3.0"},
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {0.5, "0.5", "0.5"},
        {-20.25, "-20.25", "-20.25"},
        {1e21, "1000000000000000000000", "1e21"},
        {1e16, "10000000000000000", "1e16"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
        {0.0001, "0.0001", "0.0001"},
        {0.00009, "0.00009", "9e-5"},
        {1.5e-5, "0.000015", "1.5e-5"},
        {-2.5e-7, "-0.00000025", "-2.5e-7"},
        {1.0 / 3.0, "0.3333333333333333", "0.3333333333333333"},
        {639.0, "639", "639.0"},
        {inf, "null", "null"},
        {-inf, "null", "null"},
        {std::nan(""), "null", "null"},
    };
    for (const auto& c : cases) {
        std::string plain, list;
        append_plain_number(plain, c.value);
        append_list_number(list, c.value);
        EXPECT_EQ(plain, c.plain) << c.plain;
        EXPECT_EQ(list, c.list) << c.list;
    }
}

TEST(JsonText, StringsEscapeOnlyWhatJsonRequires) {
    std::string out;
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and "e" is one. The slash and 0x7f must come out unescaped.
    append_string(out, std::string("a\"b\\c\nd\x01" "e/\x7f\b\t\f\r\x1f", 16));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\nd\\u0001e/\x7f\\b\\t\\f\\r\\u001f\"");
    out.clear();
    append_string(out, "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(out, "\"gr\xC3\xBC\xC3\x9F\"");
    out.clear();
    // The length is given because a view made from the bare literal would end at the zero byte and
    // be empty.
    append_string(out, std::string_view("\0", 1));
    EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonText, TreesAreCompactWithSortedKeys) {
    // nlohmann turns a braced list into an object when each element is a pair starting with a
    // string, otherwise into an array. "Beta" sorts before "alpha" because upper-case letters have
    // the smaller byte values.
    nlohmann::json v = {{"zeta", 1}, {"alpha", {true, nullptr, 2.0}}, {"Beta", "x"}, {"mid", {{"b", -4}, {"a", 0.5}}}};
    EXPECT_EQ(write(v), R"({"Beta":"x","alpha":[true,null,2.0],"mid":{"a":0.5,"b":-4},"zeta":1})");
    EXPECT_EQ(write(nlohmann::json::object()), "{}");
    EXPECT_EQ(write(nlohmann::json::array()), "[]");
}

// A report text read back is written in byte order and in the report's own number forms, each
// number of the kind its text had (2 stays an integer, 10.0 a double); a text that is not a JSON
// object gives an empty object instead of an error.
TEST(JsonText, ReportTextsReadBackAsObjects) {
    EXPECT_EQ(write(read_object(R"({"unfinished":false,"ms":2,"coverage":[[10,20]],"polygon":[[10.0, 2e-5]]})")),
              R"({"coverage":[[10,20]],"ms":2,"polygon":[[10.0,0.00002]],"unfinished":false})");
    // "[1,2]" and "7" are valid JSON but not objects, and "{} {}" shows that text after a complete
    // object spoils the whole.
    for (const char* bad : {"", "{\"text\":\"5\"90\"}", "{\"a\":1", "[1,2]", "7", "{} {}"})
        EXPECT_EQ(read_object(bad), nlohmann::json::object()) << bad;
}

TEST(JsonText, BarcodeListWritesFixedMembersThenPresentOptionalOnes) {
    EXPECT_EQ(write_barcodes({}), "[]");

    types::Barcode plain;
    plain.text = "4006381333931";
    plain.format = format::EAN13;
    plain.polygon = {{{10, 20.5}, {30, 20.5}, {30, 40}, {10, 40}}};
    plain.support = 7;
    EXPECT_EQ(write_barcodes({plain}),
              R"([{"text":"4006381333931","format":"EAN13","polygon":[[10.0,20.5],[30.0,20.5],[30.0,40.0],[10.0,40.0]],"support":7}])");

    types::Barcode full = plain;
    full.format = format::QRCode;
    full.text = "q\"";
    full.bytes = std::vector<std::uint8_t>{0, 255};
    full.ean_add_on = "12";
    // A member that is set to false is still written; only an unset one is left out, as in the
    // plain barcode above.
    full.gs1 = false;
    full.reader_initialization = true;
    // Inside structuredAppend an unset id or parity is written as null, unlike the unset members
    // of the barcode itself.
    full.structured_append = types::StructuredAppend{0, 2, std::nullopt, std::nullopt};
    std::string expected =
        R"({"text":"q\"","format":"QRCode","polygon":[[10.0,20.5],[30.0,20.5],[30.0,40.0],[10.0,40.0]],"support":7,)"
        R"("bytes":[0,255],"eanAddOn":"12","gs1":false,"readerInitialization":true,)"
        R"("structuredAppend":{"index":0,"count":2,"id":null,"parity":null}})";
    EXPECT_EQ(write_barcodes({full}), "[" + expected + "]");

    // Empty bytes count as present and give "[]".
    full.bytes = std::vector<std::uint8_t>{};
    full.structured_append = types::StructuredAppend{3, 4, "id7", 200};
    std::string two = write_barcodes({plain, full});
    EXPECT_NE(two.find(R"("bytes":[],)"), std::string::npos);
    EXPECT_NE(two.find(R"("structuredAppend":{"index":3,"count":4,"id":"id7","parity":200})"), std::string::npos);
    // The searched text is 12 characters long, so adding 11 lands on its closing brace: the first
    // barcode ends right after support, and a bare comma separates it from the second.
    EXPECT_EQ(two.find("},{"), two.find(R"("support":7})") + 11);
}

}  // namespace
}  // namespace brontive::json_text
