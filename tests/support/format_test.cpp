#include "support/format.h"

#include <gtest/gtest.h>

#include "brontive.h"

namespace brontive {
namespace {

TEST(FormatNames, OnlySingleSymbologyBitsHaveNames) {
    EXPECT_STREQ(brontive_format_name(0x20000), "MaxiCode");
    EXPECT_STREQ(brontive_format_name(0x1), "EAN13");
    EXPECT_STREQ(brontive_format_name(0x4000), "DataBarExpanded");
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
    EXPECT_EQ(all, format::kAccepted);
    EXPECT_EQ(format::from_name("QRCode"), 0x200u);
    EXPECT_FALSE(format::from_name("qrcode"));
    EXPECT_FALSE(format::from_name("QRCODE"));
    EXPECT_FALSE(format::from_name(""));
    EXPECT_FALSE(format::from_name("Unknown"));
}

}  // namespace
}  // namespace brontive
