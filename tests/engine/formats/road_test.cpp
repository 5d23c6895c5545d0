// The general road of every mode's front on real images: through the C interface as a host
// scans, and through the front itself for the switches a host cannot set.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/host_scan.h"
#include "brontive.h"
#include "core/modes.h"
#include "engine/formats/front.h"
#include "engine/entry/front.h"
#include "engine/modes.h"

namespace brontive::formats {
namespace {

// The format is a single bit that serves twice: as the selection for the scan and as the format
// expected back.
struct Symbol {
    const char* file;
    std::uint32_t format;
    const char* text;
};

// A new row is scanned in all four modes by the first test below, and by the linear recovery test
// as well if its bit is in that test's mask. In the last text the literal is split after \x1d
// because a hex escape takes every hex digit that follows, and would swallow the 21.
const Symbol kSymbols[] = {
    {"multiformat/ean13.png", BRONTIVE_FORMAT_EAN13, "5901234123457"},
    {"multiformat/upca.png", BRONTIVE_FORMAT_UPCA, "725272702703"},
    {"multiformat/code128.png", BRONTIVE_FORMAT_CODE128, "Brontive-128"},
    {"multiformat/code39.png", BRONTIVE_FORMAT_CODE39, "CODE39TEST"},
    {"multiformat/code93.png", BRONTIVE_FORMAT_CODE93, "CODE93TEST"},
    {"multiformat/codabar.png", BRONTIVE_FORMAT_CODABAR, "40156"},
    {"multiformat/itf.png", BRONTIVE_FORMAT_ITF, "12345678"},
    {"multiformat/ean8.png", BRONTIVE_FORMAT_EAN8, "96385074"},
    {"multiformat/upce.png", BRONTIVE_FORMAT_UPCE, "01234565"},
    {"multiformat/pdf417.png", BRONTIVE_FORMAT_PDF417, "Brontive-PDF417"},
    {"multiformat/datamatrix.png", BRONTIVE_FORMAT_DATAMATRIX, "Brontive-DM"},
    {"multiformat/maxicode.png", BRONTIVE_FORMAT_MAXICODE, "Brontive MaxiCode"},
    {"multiformat/aztec.png", BRONTIVE_FORMAT_AZTEC, "Brontive-Aztec"},
    {"databar/databar.png", BRONTIVE_FORMAT_DATABAR, "0112345678901231"},
    {"databar/expanded.png", BRONTIVE_FORMAT_DATABAR_EXPANDED, "10ABC123\x1d" "21XYZ"},
};

TEST(FormatsGeneralRoadEndToEnd, EverySymbologyReadsWithAddOnSearchInEveryMode) {
    for (const FrontMode* mode : {&kLow, &kMedium, &kHigh, &kVeryHigh}) {
        // The host's mode number is the value of the engine's enum: 0 is low and 1 is medium, as
        // other tests here pass them directly.
        const auto m = static_cast<std::uint32_t>(mode->mode);
        for (const Symbol& s : kSymbols) {
            // The braces hold mode, formats and policy, in that order; policy 1 turns the add-on
            // search on. The symbols carry no add-on and still have to be read, which makes 4 * 15
            // = 60 scans.
            const test::HostScan scan = test::host_scan(test::load_fixture(s.file), {m, s.format, 1}, false);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK) << s.file;
            // Asserted rather than expected, because the next lines index the first barcode. A
            // failure leaves the whole test, so later symbols and modes are not tried.
            ASSERT_EQ(scan.barcodes.size(), 1u) << s.file << " in " << mode->report_name;
            EXPECT_EQ(scan.barcodes[0].format, s.format) << s.file;
            EXPECT_EQ(scan.barcodes[0].text, s.text) << s.file << " in " << mode->report_name;
        }
    }
}

TEST(FormatsGeneralRoadEndToEnd, DataBarWithoutAddOnsInMedium) {
    // The texts zint encoded (tests/data/databar/manifest.txt).
    for (const auto& [file, text] : {std::pair{"databar/databar.png", "0112345678901231"},
                                     std::pair{"databar/databar-stacked.png", "0109501101530003"}}) {
        const test::HostScan scan = test::host_scan(test::load_fixture(file), {1, BRONTIVE_FORMAT_DATABAR, 0}, false);
        ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
        ASSERT_EQ(scan.barcodes.size(), 1u) << file;
        // The stacked symbol is reported under the same format as the plain one.
        EXPECT_EQ(scan.barcodes[0].format, BRONTIVE_FORMAT_DATABAR);
        EXPECT_EQ(scan.barcodes[0].text, text) << file;
        // A dash stands for no add-on in this result.
        EXPECT_EQ(scan.barcodes[0].add_on, "-") << file;
    }
}

// Returns the parsed report and, through undecoded, the count from the C interface's info struct.
// The two come by different ways, so a test can hold one against the other. Text that is not valid
// JSON makes parse throw, which fails the test.
nlohmann::json inspect(const std::string& file, std::uint32_t mode, std::uint32_t formats, std::uint32_t policy,
                       std::size_t& undecoded) {
    const brontive_options options{mode, formats, policy};
    brontive_scan_info info{};
    const std::string text = test::inspect_json(test::load_fixture(file), options, &info);
    undecoded = info.undecoded_count;
    return nlohmann::json::parse(text);
}

// Comparing whole key sets catches an extra key as well as a missing one.
std::set<std::string> keys(const nlohmann::json& object) {
    std::set<std::string> out;
    for (const auto& [key, value] : object.items()) out.insert(key);
    return out;
}

TEST(FormatsGeneralRoadEndToEnd, InspectionReportWithoutPipeline) {
    for (const FrontMode* mode : {&kLow, &kMedium, &kHigh, &kVeryHigh}) {
        std::size_t undecoded = 0;
        const nlohmann::json report = inspect("multiformat/pair.png", static_cast<std::uint32_t>(mode->mode),
                                              BRONTIVE_FORMAT_CODE128 | BRONTIVE_FORMAT_EAN8, 1, undecoded);
        // The exact set also shows that the general road writes no "policy" key, which is how the
        // low mode test below tells the fast path apart.
        EXPECT_EQ(keys(report), (std::set<std::string>{"elapsedMs", "localizationLimited", "mode", "multiple", "scan",
                                                       "schemaVersion"}));
        EXPECT_EQ(report["mode"], mode->report_name);
        EXPECT_EQ(report["schemaVersion"], 2);
        EXPECT_EQ(report["multiple"], true);
        EXPECT_EQ(report["localizationLimited"], false);
        const nlohmann::json& scan = report["scan"];
        EXPECT_EQ(keys(scan), (std::set<std::string>{"barcodes", "regions", "unfinished"}));
        // Both symbols, ranked by support; the region list repeats them before the undecoded ones.
        ASSERT_EQ(scan["barcodes"].size(), 2u) << report.dump();
        EXPECT_EQ(scan["barcodes"][0]["rank"], 1);
        EXPECT_EQ(scan["barcodes"][1]["rank"], 2);
        // Equal supports are allowed, so the test asks only that the order never rises.
        EXPECT_GE(scan["barcodes"][0]["support"].get<std::uint64_t>(),
                  scan["barcodes"][1]["support"].get<std::uint64_t>());
        // Two regions repeat the barcodes, and the rest must match the count that the info struct
        // gave. The size is asserted before the two entries are compared as whole objects, rank
        // included.
        ASSERT_EQ(scan["regions"].size(), 2u + undecoded);
        EXPECT_EQ(scan["regions"][0], scan["barcodes"][0]);
        EXPECT_EQ(scan["regions"][1], scan["barcodes"][1]);
    }
}

// Low: a linear selection without add-ons is the fast linear path's whole scan (its report says
// so); with add-on search, or with only matrix symbologies, the general road serves it.
TEST(FormatsGeneralRoadEndToEnd, LowHandsLinearSelectionsWithoutAddOnsToTheFastPath) {
    struct Case {
        const char* file;
        std::uint32_t formats;
        std::uint32_t policy;
        bool fast;
        const char* text;
    };
    // The first and fourth rows differ in nothing but the policy, and that alone moves the scan
    // off the fast path. The third shows that adding a matrix format to a linear one does not. A
    // null text means that no barcode may be left.
    const Case cases[] = {
        {"multiformat/code128.png", BRONTIVE_FORMAT_CODE128, 0, true, "Brontive-128"},
        {"multiformat/ean13.png", BRONTIVE_FORMAT_EAN13, 0, true, "5901234123457"},
        {"multiformat/code128.png", BRONTIVE_FORMAT_CODE128 | BRONTIVE_FORMAT_QRCODE, 0, true, "Brontive-128"},
        {"multiformat/code128.png", BRONTIVE_FORMAT_CODE128, 1, false, "Brontive-128"},
        {"multiformat/ean13.png", BRONTIVE_FORMAT_EAN13, 2, false, nullptr},  // no add-on: removed
        {"multiformat/datamatrix.png", BRONTIVE_FORMAT_DATAMATRIX, 0, false, "Brontive-DM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::size_t undecoded = 0;
        const nlohmann::json report = inspect(c.file, 0, c.formats, c.policy, undecoded);
        EXPECT_EQ(report["mode"], "low");
        // contains has to come first: the report is const, and reading a missing key of a const
        // object with [] is undefined in nlohmann::json.
        EXPECT_EQ(report.contains("policy") && report["policy"] == "low-fast", c.fast) << c.policy;
        const auto& barcodes = report["scan"]["barcodes"];
        ASSERT_EQ(barcodes.size(), c.text ? 1u : 0u);
        if (c.text) {
            EXPECT_EQ(barcodes[0]["text"], c.text);
        }
    }
}

// Under policy 0 the additional scan of medium, high and very_high leaves the bar codes to the
// mode's linear recovery, which reads each of them alone; a scan in which it ran is unfinished.
TEST(FormatsGeneralRoadEndToEnd, BarCodesWithoutAddOnsThroughTheLinearRecovery) {
    for (const FrontMode* mode : {&kMedium, &kHigh, &kVeryHigh}) {
        for (const Symbol& s : kSymbols) {
            // The mask holds the five bits 0x10 to 0x100. It passes over the retail formats, which
            // use the bits 0x1 to 0x8, and everything above 0x100.
            if (!(s.format & 0x1F0)) continue;
            SCOPED_TRACE(std::string(s.file) + " in " + std::string(mode->report_name));
            std::size_t undecoded = 0;
            const nlohmann::json report = inspect(s.file, static_cast<std::uint32_t>(mode->mode), s.format, 0, undecoded);
            EXPECT_EQ(report["mode"], mode->report_name);
            // Unfinished does not mean failed: the barcode is still expected below, with its text
            // and rank.
            EXPECT_EQ(report["scan"]["unfinished"], true);
            ASSERT_EQ(report["scan"]["barcodes"].size(), 1u);
            EXPECT_EQ(report["scan"]["barcodes"][0]["text"], s.text);
            EXPECT_EQ(report["scan"]["barcodes"][0]["rank"], 1);
        }
    }
}

// Fills the pixels row by row with the channels side by side and no padding. In a 97 wide RGB
// image, x 1, y 2, c 1 lands at (2 * 97 + 1) * 3 + 1 = 586. The pixel argument is a plain function
// pointer, so a lambda passed here must not capture anything.
tools::Image generated(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                       std::uint8_t (*pixel)(std::uint32_t x, std::uint32_t y, std::uint32_t c)) {
    tools::Image image{width, height, channels, {}};
    // Widening the first factor makes the whole product size_t, so a large image cannot wrap in 32
    // bits.
    image.pixels.resize(std::size_t{width} * height * channels);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < channels; ++c)
                image.pixels[(std::size_t{y} * width + x) * channels + c] = pixel(x, y, c);
    return image;
}

// Degenerate and featureless images in every mode, selection and add-on policy: whatever the
// passes find or give up on, the fronts' geometry (retries on reduced copies mapped back, demoted
// reads, regions) never yields a corner that is not finite, which would fail the scan. One case a
// mode, so that a sharded run spreads them.
class DegenerateImages : public ::testing::TestWithParam<std::uint32_t> {};

// Each mode runs 6 images * 6 selections * 3 policies = 108 scans. What is found does not matter
// here, so no barcode count is checked.
TEST_P(DegenerateImages, GiveFiniteGeometry) {
    const std::uint32_t mode = GetParam();
    const tools::Image images[] = {
        generated(3, 3, 1, [](std::uint32_t, std::uint32_t, std::uint32_t) -> std::uint8_t { return 0; }),
        generated(3, 3, 3, [](std::uint32_t x, std::uint32_t, std::uint32_t) -> std::uint8_t { return x ? 255 : 0; }),
        generated(64, 64, 1, [](std::uint32_t x, std::uint32_t y, std::uint32_t) -> std::uint8_t {
            // A checkerboard of single pixels: every neighbour along a row or column is an edge.
            return ((x + y) & 1) ? 255 : 0;
        }),
        // Longer than 1920 px: the reduced retries have a side raised to their minimum.
        generated(1931, 5, 1, [](std::uint32_t x, std::uint32_t, std::uint32_t) -> std::uint8_t {
            // Bars 3 pixels wide, so the image looks like a linear symbol without encoding one.
            // The next image turns the idea by 90 degrees with bars of 2.
            return (x / 3) & 1 ? 250 : 10;
        }),
        generated(5, 1931, 1, [](std::uint32_t, std::uint32_t y, std::uint32_t) -> std::uint8_t {
            return (y / 2) & 1 ? 200 : 30;
        }),
        generated(97, 61, 3, [](std::uint32_t x, std::uint32_t y, std::uint32_t c) -> std::uint8_t {
            // Repeatable noise: the unsigned sum may wrap, which is well defined, and the shift
            // and cast keep bits 13 to 20. For x 1, y 0, c 0 that is 2654435761 >> 13 = 324027,
            // whose low byte is 187.
            return static_cast<std::uint8_t>((x * 2654435761u + y * 40503u + c * 977u) >> 13);
        }),
    };
    // The first mask is a wide selection that leaves out 0x8000, a bit check_request refuses as a
    // format. With it set, each scan would end at the request check and no geometry would be
    // tested.
    const std::uint32_t masks[] = {0x27fff, BRONTIVE_FORMAT_QRCODE, BRONTIVE_FORMAT_MAXICODE, BRONTIVE_FORMAT_CODE128,
                                   BRONTIVE_FORMAT_EAN13, BRONTIVE_FORMAT_EAN8 | BRONTIVE_FORMAT_DATABAR};
    for (const tools::Image& image : images)
        for (std::uint32_t mask : masks)
            for (std::uint32_t policy = 0; policy < 3; ++policy) {
                const test::HostScan scan = test::host_scan(image, {mode, mask, policy}, true);
                ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK)
                    << "mode " << mode << " " << image.width << "x" << image.height << " mask " << std::hex << mask
                    << " policy " << policy;
                for (const auto& region : scan.undecoded)
                    for (double v : region.polygon) EXPECT_TRUE(std::isfinite(v));
            }
}

// The values are the host's mode numbers, unsigned to match the fixture's parameter. A new mode is
// covered only once its number is added here.
INSTANTIATE_TEST_SUITE_P(FormatsGeneralRoadEndToEnd, DegenerateImages, ::testing::Values(0u, 1u, 2u, 3u));

TEST(FormatsGeneralRoad, SingleResultCutKeepsTheBestAndListsTheRestAsRegions) {
    const tools::Image image = test::load_fixture("multiformat/pair.png");
    // The view points into image, which therefore has to live until the last scan. The rows are
    // packed, so the stride is simply width times channels.
    const sampling::ImageView view{image.pixels.data(), image.pixels.size(), image.width, image.height,
                                   image.channels, image.width * image.channels};
    const std::uint32_t mask = BRONTIVE_FORMAT_CODE128 | BRONTIVE_FORMAT_EAN8;
    // One scanner serves every call below, so these scans also show that nothing carried over from
    // an earlier one changes the result. Its mode matches the kMedium passed beside it.
    engine::Scanner engine(engine::Mode::Medium);
    // The baseline: with kFlagMultiple both symbols come back, and the later calls are measured
    // against their order and the number of regions.
    auto all = run_front(kMedium, engine, view, kFlagMultiple | kFlagKeepRegions, mask, 1);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->barcodes.size(), 2u);

    auto kept = run_front(kMedium, engine, view, kFlagKeepRegions, mask, 1);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->barcodes.size(), 1u);
    EXPECT_EQ(kept->barcodes[0].text, all->barcodes[0].text);
    // Exactly one region more than the baseline: the barcode that was cut, placed after the
    // regions that were there anyway.
    ASSERT_EQ(kept->undecoded.size(), all->undecoded.size() + 1);
    EXPECT_EQ(kept->undecoded.back().format, all->barcodes[1].format);

    // With no flags the cut barcode is dropped outright, as are the other regions.
    auto bare = run_front(kMedium, engine, view, 0, mask, 1);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->barcodes.size(), 1u);
    EXPECT_TRUE(bare->undecoded.empty());

    // The request checks come first: a bad selection leaves the scanner usable.
    auto refused = run_front(kMedium, engine, view, kFlagMultiple, 0x8000, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sampling::Error::Parameters);
    // A valid request on the same scanner right after the refusal still has to succeed.
    EXPECT_TRUE(run_front(kMedium, engine, view, kFlagMultiple, mask, 1));
}

}  // namespace
}  // namespace brontive::formats
