// Symbols that a mode reads only in a located region's crop enlarged twice. EAN-13 symbols with
// add-ons, small and soft in a wider frame (tools/make_enlarged_fixtures.py), which medium reads
// with their add-ons, taken once the crop holds the add-on's full extent; no mode reads another
// text or another add-on.
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

struct EnlargedCase {
    const char* fixture;
    const char* text;
    const char* add_on;
};

const EnlargedCase kEnlargedCases[] = {
    {"enlarged/ean13-addon2-small-1.17ppm.png", "6089893141193", "70"},
    {"enlarged/ean13-addon5-small-1.16ppm.png", "5901234123457", "34699"},
};

// (mode, add-on policy): the scans of these frames are costly, so low, which reads nothing here,
// and medium under the policies that report add-ons (the mode tests compare the modes).
constexpr std::pair<std::uint32_t, std::uint32_t> kEnlargedScans[] = {{0, 1}, {1, 1}, {1, 2}};

TEST(EnlargedLook, ReadsTheAddOnOnlyTheEnlargedCropShows) {
    for (const auto& c : kEnlargedCases) {
        const auto image = brontive::test::load_fixture(c.fixture);
        for (const auto& [mode, policy] : kEnlargedScans) {
            SCOPED_TRACE(std::string(c.fixture) + ", mode " + std::to_string(mode) + ", add-on policy " +
                         std::to_string(policy));
            const auto scan =
                brontive::test::host_scan(image, brontive_options{mode, BRONTIVE_FORMAT_ALL, policy}, false);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            for (const auto& read : scan.barcodes) {
                EXPECT_EQ(read.format, static_cast<std::uint32_t>(BRONTIVE_FORMAT_EAN13));
                EXPECT_EQ(read.text, c.text);
                EXPECT_EQ(read.add_on, c.add_on);
            }
            if (mode >= 1) {
                EXPECT_EQ(scan.barcodes.size(), 1u);
            }
        }
    }
}

// A Codabar under glare (tools/make_camera_fixtures.py) that high and very_high read only in a
// located region's crop enlarged twice. With add-ons asked for, the crop's road with add-ons read
// it on two lines at an outline the source's gray levels refute, and that read kept the crop's
// road without add-ons, which reads it on several, from running: asking for add-ons lost it.
// (mode, add-on policy): the frame is large, so very_high under policy 2 is left to high's.
constexpr std::pair<std::uint32_t, std::uint32_t> kGlareScans[] = {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}};

TEST(EnlargedLook, AskingForAddOnsKeepsTheReadOfASymbolWithoutThem) {
    const auto image = brontive::test::load_fixture("camera/codabar-glare.jpg");
    for (const auto& [mode, policy] : kGlareScans) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", add-on policy " + std::to_string(policy));
        const auto scan = brontive::test::host_scan(image, brontive_options{mode, BRONTIVE_FORMAT_ALL, policy}, false);
        ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
        ASSERT_EQ(scan.barcodes.size(), 1u);
        EXPECT_EQ(scan.barcodes[0].format, static_cast<std::uint32_t>(BRONTIVE_FORMAT_CODABAR));
        EXPECT_EQ(scan.barcodes[0].text, "14451431");
        EXPECT_EQ(scan.barcodes[0].add_on, "-");
    }
}

}  // namespace
