/*
 * Checks that the public C call brontive_format_name and the internal format table give the same
 * name to the same bit, and that the named sets hold the right symbologies. The loops run over
 * format::kAll, so the round trip covers a new table entry by itself. The set test holds each set
 * against a list of names written by hand, so a symbology added to a set must be added to its list
 * too.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "brontive.h"

namespace brontive {
namespace {

TEST(FormatNames, OnlySingleSymbologyBitsHaveNames) {
    EXPECT_STREQ(brontive_format_name(0x20000), "MaxiCode");
    EXPECT_STREQ(brontive_format_name(0x1), "EAN13");
    EXPECT_STREQ(brontive_format_name(0x4000), "DataBarExpanded");
    // Being a single bit is not enough: 0x8000 and 0x10000 lie between two named bits, 0x4000 and
    // 0x20000, and still give null.
    for (std::uint32_t v : {0x0u, 0x3u, 0x8000u, 0x10000u, 0x40000u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(brontive_format_name(v), nullptr) << v;
    // The same pointer every time: the names live for the whole process.
    EXPECT_EQ(brontive_format_name(0x200), brontive_format_name(0x200));
}

TEST(FormatNames, NamesAndBitsRoundTripExactly) {
    std::uint32_t all = 0;
    for (const auto& entry : format::kAll) {
        EXPECT_EQ(format::from_name(entry.name), entry.format);
        EXPECT_EQ(std::string_view(brontive_format_name(entry.format)), entry.name);
        all |= entry.format;
    }
    // Fails when an accepted bit has no entry in the table, or an entry's bit is not accepted.
    EXPECT_EQ(all, format::kAccepted);
    EXPECT_EQ(format::from_name("QRCode"), 0x200u);
    EXPECT_FALSE(format::from_name("qrcode"));
    EXPECT_FALSE(format::from_name("QRCODE"));
    EXPECT_FALSE(format::from_name(""));
    EXPECT_FALSE(format::from_name("Unknown"));
}

// Each named set, by the names of the symbologies it must hold: a bit too many or too few in a set
// sends reads of that symbology down the wrong passes.
TEST(FormatSets, EachSetHoldsExactlyTheSymbologiesItIsNamedFor) {
    struct Case {
        const char* set;
        format::Format bits;
        std::set<std::string_view> names;
    };
    using S = format::Set;
    const Case cases[] = {
        {"kRetail", S::kRetail, {"EAN13", "UPCA", "EAN8", "UPCE"}},
        {"kLongRetail", S::kLongRetail, {"EAN13", "UPCA"}},
        {"kShortRetail", S::kShortRetail, {"EAN8", "UPCE"}},
        {"kOtherWidthCoded", S::kOtherWidthCoded, {"Code128", "Code39", "ITF", "Codabar", "Code93"}},
        {"kWidthCoded", S::kWidthCoded,
         {"EAN13", "UPCA", "EAN8", "UPCE", "Code128", "Code39", "ITF", "Codabar", "Code93"}},
        {"kDataBars", S::kDataBars, {"DataBar", "DataBarExpanded"}},
        {"kNonRetailLinear", S::kNonRetailLinear,
         {"Code128", "Code39", "ITF", "Codabar", "Code93", "DataBar", "DataBarExpanded"}},
        {"kLinear", S::kLinear,
         {"EAN13", "UPCA", "EAN8", "UPCE", "Code128", "Code39", "ITF", "Codabar", "Code93", "DataBar",
          "DataBarExpanded"}},
        {"kMatrix", S::kMatrix, {"QRCode", "DataMatrix", "PDF417", "Aztec", "MaxiCode"}},
    };
    for (const auto& c : cases) {
        // Checked first because the loop below sees just the bits of the table's entries and would
        // miss a stray one.
        EXPECT_EQ(c.bits & ~format::kAccepted, 0u) << c.set;
        for (const auto& entry : format::kAll) {
            const bool member = c.names.count(entry.name) != 0;
            EXPECT_EQ(format::in(entry.name, c.bits), member) << c.set << " " << entry.name;
            EXPECT_EQ((entry.format & c.bits) != 0, member) << c.set << " " << entry.name;
        }
    }
    // Together these two lines make the linear and matrix sets a partition: no accepted symbology
    // is left out and none is in both.
    EXPECT_EQ(S::kLinear | S::kMatrix, format::kAccepted);
    EXPECT_EQ(S::kLinear & S::kMatrix, 0u);
    EXPECT_EQ(S::kAddOnPolicy & format::kAccepted, 0u);
}

// A reported name is told apart by its exact text: near misses name no symbology.
TEST(FormatSets, ReadsAreToldApartByTheirExactName) {
    for (const auto& entry : format::kAll) {
        EXPECT_EQ(format::of(entry.name), entry.format);
        EXPECT_TRUE(format::is(entry.name, entry.format));
        EXPECT_TRUE(format::in(entry.name, entry.format));
    }
    EXPECT_FALSE(format::is("UPCA", format::EAN13));
    // One name is a prefix of the other, so both directions are tried to catch a comparison that
    // stops early.
    EXPECT_FALSE(format::is("DataBar", format::DataBarExpanded));
    EXPECT_FALSE(format::is("DataBarExpanded", format::DataBar));
    for (std::string_view near : {"", "ean8", "EAN8 ", "EAN", "EAN13+2", "DataBarExp"}) {
        // Zero shares no bit with any mask, so an unknown name is outside even the full set.
        EXPECT_EQ(format::of(near), 0u) << near;
        EXPECT_FALSE(format::in(near, format::kAccepted)) << near;
    }
}

}  // namespace
}  // namespace brontive
