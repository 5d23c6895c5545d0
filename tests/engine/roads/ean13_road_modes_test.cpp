// EAN-13 alone without add-ons in the high and very_high modes: their own retail pipeline reads
// it, and an inspection returns that pipeline's report under the mode's name.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

using brontive::test::load_fixture;

TEST(Ean13RoadHigherModes, PipelineReadsAndReportsUnderTheModesName) {
    struct Mode {
        std::uint32_t mode;
        const char* name;
    };
    for (const Mode m : {Mode{2, "high"}, Mode{3, "very-high"}}) {
        SCOPED_TRACE(m.name);
        for (const char* file : {"multiformat/ean13.png", "multiformat/ean13-r17.png", "multiformat/ean13-blur.png"}) {
            SCOPED_TRACE(file);
            const brontive_options options{m.mode, BRONTIVE_FORMAT_EAN13, 0};
            const auto scan = brontive::test::host_scan(load_fixture(file), options, false);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            ASSERT_EQ(scan.barcodes.size(), 1u);
            EXPECT_EQ(scan.barcodes[0].text, "5901234123457");
        }
        const auto report = nlohmann::json::parse(
            brontive::test::inspect_json(load_fixture("multiformat/ean13.png"), {m.mode, BRONTIVE_FORMAT_EAN13, 0}));
        EXPECT_EQ(report["mode"], m.name);
        ASSERT_TRUE(report.contains("localization"));
        // These modes always scan the full frame as their last region.
        ASSERT_EQ(report["searchWindows"].size(), 1u);
        EXPECT_EQ(report["searchWindows"][0]["kind"], "full_frame_search");
        EXPECT_EQ(report["searchWindows"][0]["candidateIndex"], report["localization"]["proposals"].size());
    }
}

}  // namespace
