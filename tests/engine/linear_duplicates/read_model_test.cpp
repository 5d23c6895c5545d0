/*
 * Pins down the rules for wrapped linear reads: which ones are supported, when two count as the
 * same symbol, and when a weak ITF read gives way to another read. It also checks that wrapping
 * and unwrapping carry a read's other data through a change of polygon. The earlier tests build
 * bare Fields and call the predicates directly, while the last two wrap engine reads and frame
 * barcodes, move corners and unwrap them. The tests share no state, so they can run in any order.
 */
#include "engine/linear_duplicates/read_model.h"

#include <gtest/gtest.h>

#include "engine/linear_duplicates/bar_scene.h"

namespace brontive::linear_duplicates {
namespace {

// Sets just the text, format and support. Flags, add-on and polygon keep the defaults of Fields,
// so a test that depends on one sets it afterwards.
Fields fields(const char* text, const char* format, std::uint64_t support = 1) {
    Fields f;
    f.text = text;
    f.format = format;
    f.support = support;
    return f;
}

TEST(LinearDuplicatesReadModel, SupportedFormats) {
    struct Case {
        const char* text;
        const char* format;
        bool code93;
        bool supported;
    };
    // Empty text is refused even for an accepted format. The Code 93 flag admits the exact name
    // "Code93" and nothing else: "code93", "Code 93" and "QRCode" stay unsupported with it set.
    const Case cases[] = {
        {"1", "EAN13", false, true},   {"1", "UPCA", false, true},     {"1", "EAN8", false, true},
        {"1", "UPCE", false, true},    {"1", "ITF", false, true},      {"1", "Code39", false, true},
        {"1", "Code128", false, true}, {"1", "Codabar", false, true},  {"1", "DataBar", false, true},
        {"1", "DataBarExpanded", false, true},
        {"", "EAN13", false, false},   {"1", "Code93", false, false},  {"1", "Code93", true, true},
        {"1", "code93", true, false},  {"1", "Code 93", true, false},  {"1", "QRCode", true, false},
        {"1", "Unknown", false, false},
    };
    for (const Case& c : cases) {
        Fields f = fields(c.text, c.format);
        f.code93_selected = c.code93;
        EXPECT_EQ(Fields::supported(f), c.supported) << c.format << " '" << c.text << "'";
    }
}

TEST(LinearDuplicatesReadModel, SameSymbolComparesAddOnAndFlags) {
    const Fields plain = fields("123", "EAN13");
    Fields with_add_on = plain;
    with_add_on.ean_add_on = "12";
    Fields empty_add_on = plain;
    // A present but empty add-on must differ from an absent one, so comparing only the characters
    // would not be enough.
    empty_add_on.ean_add_on = "";
    Fields gs1 = plain;
    gs1.gs1 = true;
    Fields init = plain;
    init.reader_initialization = true;
    // Support and position are not part of a symbol's identity: 1 against 9 supporting lines and a
    // moved corner still compare as the same.
    Fields other_support = plain;
    other_support.support = 9;
    other_support.polygon[1] = Point{5, 5};
    EXPECT_TRUE(Fields::same_symbol(plain, other_support));
    EXPECT_FALSE(Fields::same_symbol(plain, with_add_on));
    EXPECT_FALSE(Fields::same_symbol(plain, empty_add_on));
    EXPECT_FALSE(Fields::same_symbol(plain, gs1));
    EXPECT_FALSE(Fields::same_symbol(plain, init));
    EXPECT_FALSE(Fields::same_symbol(plain, fields("123", "UPCA")));
    EXPECT_FALSE(Fields::same_symbol(plain, fields("124", "EAN13")));
}

// Only weak ITF reads are weighed here, the same in every mode; short retail reads inside longer
// symbols are settled after every road (one_place_test).
TEST(LinearDuplicatesReadModel, ConflictRules) {
    struct Case {
        Fields subject, other;
        bool conflict;
    };
    // The rows bracket the rule from both sides. ITF with support 2 conflicts with EAN8 at 3, but
    // not once the ITF has 3 itself, nor against EAN13 with only 2. Code128 at 9 shows that high
    // support is not enough without a fitting format.
    const Case cases[] = {
        {fields("1", "ITF", 2), fields("2", "EAN8", 3), true},
        {fields("1", "ITF", 3), fields("2", "EAN8", 3), false},
        {fields("1", "ITF", 2), fields("2", "Code128", 9), false},
        {fields("1", "ITF", 2), fields("2", "EAN13", 2), false},
        {fields("1", "ITF", 2), fields("2", "DataBarExpanded", 3), true},
        {fields("1", "UPCE", 4), fields("2", "UPCA", 4), false},
        {fields("1", "UPCE", 2), fields("2", "EAN13", 3), false},
        // Not symmetric: the retail read is never the subject.
        {fields("2", "EAN8", 3), fields("1", "ITF", 2), false},
    };
    for (const Case& c : cases) {
        const std::string what = c.subject.format + "/" + std::to_string(c.subject.support) + " on " + c.other.format +
                                 "/" + std::to_string(c.other.support);
        EXPECT_EQ(conflicts(c.subject, c.other), c.conflict) << what;
    }
}

TEST(LinearDuplicatesReadModel, MidpointDoesNotOverflow) {
    // Adding first would give 2e308, beyond the largest double (about 1.8e308), and halving
    // infinity leaves infinity.
    EXPECT_EQ(midpoint(1e308, 1e308), 1e308);
    EXPECT_EQ(midpoint(-1e308, -1e308), -1e308);
    EXPECT_EQ(midpoint(1.0, 4.0), 2.5);
    // The Point overload works on each coordinate separately: x stays at 1e308 while y becomes (0
    // + 2) / 2 = 1.
    const Point p = midpoint(Point{1e308, 0}, Point{1e308, 2});
    EXPECT_EQ(p.x, 1e308);
    EXPECT_EQ(p.y, 1);
}

TEST(LinearDuplicatesReadModel, WrapAndUnwrapChangeOnlyThePolygon) {
    read::Read r = testing::engine_read("9780201379624", "EAN13", 4, testing::q4({1, 2}, {3, 2}, {3, 4}, {1, 4}));
    r.ean_add_on = "12";
    r.gs1 = false;
    r.reader_initialization = true;
    r.axis = 1;
    r.candidate_indices = std::vector<std::uint64_t>{2, 7};
    r.error = 0.5;
    r.rank = 3;
    const read::Read original = r;

    // The second argument reaches code93_selected on the wrapped read even though its format is
    // EAN13, so the flag does not depend on the read's own format.
    auto wrapped = wrap_reads({r}, true);
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped[0].text, "9780201379624");
    EXPECT_EQ(wrapped[0].ean_add_on, std::optional<std::string>("12"));
    EXPECT_FALSE(wrapped[0].gs1);  // present and false wraps like absent
    EXPECT_TRUE(wrapped[0].reader_initialization);
    EXPECT_TRUE(wrapped[0].code93_selected);
    wrapped[0].polygon = testing::q4({0, 0}, {9, 0}, {9, 9}, {0, 9});
    const auto back = unwrap_reads(std::move(wrapped));
    ASSERT_EQ(back.size(), 1u);
    read::Read expected = original;
    // A read stores its polygon as a flat x, y list in corner order, so corner (9, 0) fills the
    // third and fourth values.
    expected.polygon = {0, 0, 9, 0, 9, 9, 0, 9};
    EXPECT_EQ(back[0].text, expected.text);
    EXPECT_EQ(back[0].polygon, expected.polygon);
    EXPECT_EQ(back[0].support, 4u);
    EXPECT_EQ(back[0].axis, expected.axis);
    EXPECT_EQ(back[0].candidate_indices, expected.candidate_indices);
    // The wrapped flag is a plain bool, yet the original's present false must come back as false
    // and not as absent.
    EXPECT_EQ(back[0].gs1, std::optional<bool>(false));
    EXPECT_EQ(back[0].error, expected.error);
    EXPECT_EQ(back[0].rank, expected.rank);
}

TEST(LinearDuplicatesReadModel, BarcodesWrapAsPlainEan13) {
    frame::Barcode b;
    b.candidate_indices = {4, 9};
    b.polygon = testing::q4({1, 1}, {5, 1}, {5, 3}, {1, 3});
    b.support = 6;
    b.axis = 1;
    // Digits are numeric values, not characters. The leading 0 must survive in the text, which
    // keeps all 13 places.
    b.digits = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
    auto wrapped = wrap_barcodes({b});
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped[0].text, "0123456789012");
    EXPECT_EQ(wrapped[0].format, "EAN13");
    EXPECT_FALSE(wrapped[0].ean_add_on.has_value());
    EXPECT_FALSE(wrapped[0].gs1 || wrapped[0].reader_initialization || wrapped[0].code93_selected);
    EXPECT_EQ(wrapped[0].support, 6u);
    // Moving a single corner also shows that the other three return unchanged.
    wrapped[0].polygon[2] = Point{7, 7};
    const auto back = unwrap_barcodes(std::move(wrapped));
    frame::Barcode expected = b;
    expected.polygon[2] = Point{7, 7};
    ASSERT_EQ(back.size(), 1u);
    // Compares whole barcodes, so digits, candidate indices, axis and support must survive the
    // round trip too.
    EXPECT_EQ(back[0], expected);
}

}  // namespace
}  // namespace brontive::linear_duplicates
