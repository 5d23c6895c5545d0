// Raising the effort never loses a read: a symbol that a lower mode reads on an image is read by
// every higher mode too, with the same text, and nothing else is read there.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

struct EffortCase {
    const char* fixture;
    std::uint32_t formats;
    std::uint32_t policy;
    std::uint32_t lowest_mode;  // the lowest mode that reads the symbol
    std::uint32_t format;
    const char* text;
};

// A small Code 128 that the low mode's line sweeps read but the higher modes' own searches,
// which look for it only where their retail localisation proposes, did not.
constexpr EffortCase kCases[] = {
    {"efforts/code128-small.png", BRONTIVE_FORMAT_ALL, 0, 0, BRONTIVE_FORMAT_CODE128, "HPtn8Wxz"},
    {"efforts/code128-small.png", BRONTIVE_FORMAT_CODE128, 0, 0, BRONTIVE_FORMAT_CODE128, "HPtn8Wxz"},
    {"efforts/code128-small.png", BRONTIVE_FORMAT_CODE128 | BRONTIVE_FORMAT_EAN13, 0, 0, BRONTIVE_FORMAT_CODE128,
     "HPtn8Wxz"},
};

TEST(EffortModes, HigherModesKeepTheReadsOfLowerOnes) {
    for (const EffortCase& c : kCases) {
        const brontive::tools::Image image = brontive::test::load_fixture(c.fixture);
        for (std::uint32_t mode = c.lowest_mode; mode < 4; ++mode) {
            SCOPED_TRACE(std::string(c.fixture) + ", formats " + std::to_string(c.formats) + ", policy " +
                         std::to_string(c.policy) + ", mode " + std::to_string(mode));
            const brontive::test::HostScan scan =
                brontive::test::host_scan(image, brontive_options{mode, c.formats, c.policy}, false);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            ASSERT_EQ(scan.barcodes.size(), 1u);
            EXPECT_EQ(scan.barcodes[0].format, c.format);
            EXPECT_EQ(scan.barcodes[0].text, c.text);
        }
    }
}

// Where a higher mode falls back on a lower mode's road, the inspection lists what the scan
// returns.
TEST(EffortModes, InspectionListsTheReadsOfTheLowerRoad) {
    const brontive::tools::Image image = brontive::test::load_fixture("efforts/code128-small.png");
    for (std::uint32_t mode = 1; mode < 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        brontive_scan_info info{};
        const std::string json =
            brontive::test::inspect_json(image, brontive_options{mode, BRONTIVE_FORMAT_ALL, 0}, &info);
        EXPECT_EQ(info.barcode_count, 1u);
        // The report's list of the scan's reads holds the read of the lower road.
        EXPECT_NE(json.find("\"text\":\"HPtn8Wxz\""), std::string::npos) << json.substr(0, 400);
    }
}

}  // namespace
