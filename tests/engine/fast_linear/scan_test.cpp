// The low mode's fast linear scan on rendered symbols, with its inspection report.
#include <gtest/gtest.h>

#include <numbers>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/fast_linear/images.h"
#include "engine/fast_linear/scan.h"
#include "engine/roads/additional.h"
#include "engine/entry/front.h"

namespace brontive::fast_linear {
namespace {
using testing::TestImage;

// The formats that most tests below request together. Codabar is not among them, so the last test
// names its own mask.
constexpr std::uint32_t kMask = format::EAN13 | format::UPCA | format::EAN8 | format::UPCE | format::Code128 |
                                format::Code39 | format::ITF;

// Collects the names into a set, so a comparison ignores their order but fails on an extra key as
// well as on a missing one.
std::set<std::string> keys(const nlohmann::json& object) {
    std::set<std::string> out;
    for (const auto& [k, v] : object.items()) out.insert(k);
    return out;
}

// Several windows and lines cross the same symbol, so exactly one barcode under the multiple flag
// also shows that repeated reads are merged.
TEST(FastLinearScan, ReadsRenderedSymbolsCleanAndTurned) {
    struct Case {
        const char* id;
        const char* text;
        std::uint32_t format;
    };
    const std::vector<Case> cases = {{"ean13_lead1", "1234567890128", format::EAN13},
                                     {"c128_hello", "Hello, World!", format::Code128},
                                     {"itf_digits", "0123456789", format::ITF}};
    for (const Case& k : cases) {
        // Angles in radians: upright, about 23 degrees, about 99 degrees, and upside down, where
        // the lines meet the bars in reverse order.
        for (double angle : {0.0, 0.4, std::numbers::pi / 2 + 0.15, std::numbers::pi}) {
            TestImage image(360, 360, 235);
            testing::draw_symbol(image, k.id, 180, 180, 1.5, 70.0, angle);
            // A new scanner for each image, so no result can lean on buffers or evidence from the
            // previous angle.
            engine::Scanner scanner(engine::Mode::Low);
            const auto result = scan(scanner, image.view(), formats::kFlagMultiple, kMask);
            ASSERT_TRUE(result) << k.id;
            ASSERT_EQ(result->barcodes.size(), 1u) << k.id << " angle " << angle;
            EXPECT_EQ(result->barcodes[0].text, k.text) << k.id << " angle " << angle;
            EXPECT_EQ(result->barcodes[0].format, k.format) << k.id;
            // The report is built on request, and the inspect flag is not set here.
            EXPECT_FALSE(result->report);
            EXPECT_TRUE(result->undecoded.empty());
        }
    }
}

// The same image and scanner are used twice and the flag alone changes. Which of the two symbols
// the single read returns is left open.
TEST(FastLinearScan, KeepsOneReadUnlessSeveralAreAsked) {
    TestImage image(400, 300, 235);
    testing::draw_symbol(image, "c128_hello", 200, 80, 1.5, 60.0);
    testing::draw_symbol(image, "ean13_lead1", 200, 220, 1.5, 60.0);
    engine::Scanner scanner(engine::Mode::Low);
    const auto one = scan(scanner, image.view(), 0, kMask);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->barcodes.size(), 1u);
    const auto both = scan(scanner, image.view(), formats::kFlagMultiple, kMask);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->barcodes.size(), 2u);
}

// The key sets are compared as a whole, so adding or renaming a report field means updating this
// test.
TEST(FastLinearScan, ReportStatesTheLinesTheWindowsAndTheRegions) {
    TestImage image(320, 200, 235);
    testing::draw_symbol(image, "c128_hello", 160, 100, 1.5, 90.0);
    engine::Scanner scanner(engine::Mode::Low);

    const auto plain = scan(scanner, image.view(), formats::kFlagInspect, kMask);
    ASSERT_TRUE(plain && plain->report);
    const nlohmann::json& r = *plain->report;
    EXPECT_EQ(keys(r), (std::set<std::string>{"elapsedMs", "lines", "localizationLimited", "mode", "multiple",
                                              "policy", "scan", "schemaVersion", "tier"}));
    EXPECT_EQ(keys(r["scan"]), (std::set<std::string>{"barcodes", "unfinished"}));
    // The time differs from run to run, so its type is checked and not its value.
    EXPECT_TRUE(r["elapsedMs"].is_number_float());
    EXPECT_TRUE(r["lines"].is_number_unsigned());
    EXPECT_EQ(r["mode"], "low");
    EXPECT_EQ(r["policy"], "low-fast");
    EXPECT_EQ(r["schemaVersion"], 2u);
    EXPECT_EQ(r["tier"], 0u);
    EXPECT_EQ(r["multiple"], false);
    EXPECT_EQ(r["scan"]["unfinished"], true);
    ASSERT_EQ(r["scan"]["barcodes"].size(), 1u);
    EXPECT_EQ(r["scan"]["barcodes"][0]["text"], "Hello, World!");

    // Keeping regions adds `localization` and `searchWindows` at the top level, and the candidate
    // details and regions under `scan`.
    const auto full = scan(scanner, image.view(), formats::kFlagInspect | formats::kFlagKeepRegions, kMask);
    ASSERT_TRUE(full && full->report);
    const nlohmann::json& f = *full->report;
    EXPECT_EQ(keys(f), (std::set<std::string>{"elapsedMs", "lines", "localization", "localizationLimited", "mode",
                                              "multiple", "policy", "scan", "schemaVersion", "searchWindows",
                                              "tier"}));
    EXPECT_EQ(keys(f["scan"]), (std::set<std::string>{"barcodes", "candidateDetailsAvailable", "candidates",
                                                      "regions", "unfinished"}));
    EXPECT_EQ(keys(f["localization"]), (std::set<std::string>{"omitted", "proposals", "workLimited"}));
    const std::size_t n = f["localization"]["proposals"].size();
    EXPECT_GE(n, 1u);  // the localiser finds the symbol
    ASSERT_EQ(f["searchWindows"].size(), 1u);
    // Proposals have the indices 0 to n - 1, so the full-frame window takes n, the next free one.
    EXPECT_EQ(f["searchWindows"][0]["candidateIndex"], n);
    EXPECT_EQ(f["searchWindows"][0]["kind"], "full_frame_search");
    EXPECT_EQ(f["searchWindows"][0]["polygon"], nlohmann::json::parse("[[0.0,0.0],[320.0,0.0],[320.0,200.0],[0.0,200.0]]"));
    for (const auto& p : f["localization"]["proposals"]) {
        EXPECT_EQ(keys(p), (std::set<std::string>{"polygon", "score", "text"}));
        EXPECT_EQ(p["polygon"].size(), 4u);
        EXPECT_EQ(p["text"], "");
    }
    // Every window reads the tall symbol on enough lines, so nothing is refined.
    EXPECT_EQ(f["lines"], 13 * (n + 2));
}

// Finding nothing is a success with empty lists, while an image that cannot be scanned returns an
// error.
TEST(FastLinearScan, ABlankImageReadsNothingAndRejectedImagesFail) {
    const TestImage blank(200, 100, 235);
    engine::Scanner scanner(engine::Mode::Low);
    const auto result = scan(scanner, blank.view(), formats::kFlagInspect | formats::kFlagKeepRegions, format::EAN13);
    ASSERT_TRUE(result && result->report);
    EXPECT_TRUE(result->barcodes.empty());
    EXPECT_TRUE(result->undecoded.empty());
    // No envelope: the two full-frame windows only, and no fallback lines.
    EXPECT_EQ((*result->report)["localization"]["proposals"].size(), 0u);
    EXPECT_EQ((*result->report)["searchWindows"][0]["candidateIndex"], 0u);
    // Two full-frame windows of 13 lines each. More than 26 would mean that a fallback ran without
    // an envelope to work on.
    EXPECT_EQ((*result->report)["lines"], 26u);

    sampling::ImageView two = blank.view();
    two.channels = 2;
    EXPECT_EQ(scan(scanner, two, 0, format::EAN13).error(), sampling::Error::Channels);
    sampling::ImageView zero = blank.view();
    zero.height = 0;
    EXPECT_EQ(scan(scanner, zero, 0, format::EAN13).error(), sampling::Error::Dimensions);
}

// The blur is strong for modules 2 pixels wide. The line count proves which path made the read,
// since the text alone would look the same had the sweeps found it.
TEST(FastLinearScan, RestoringFallbackReadsABlurredEan13TheSweepsMiss) {
    TestImage sharp(300, 200, 235);
    testing::draw_symbol(sharp, "ean13_lead1", 150, 100, 2.0, 70.0);
    const TestImage image = testing::blur_rows(sharp, 1.2);
    engine::Scanner scanner(engine::Mode::Low);
    const auto result = scan(scanner, image.view(), formats::kFlagInspect | formats::kFlagKeepRegions, format::EAN13);
    ASSERT_TRUE(result && result->report);
    ASSERT_EQ(result->barcodes.size(), 1u);
    EXPECT_EQ(result->barcodes[0].text, "1234567890128");
    // The window sweeps, then both restoring variants on the one envelope.
    const std::size_t n = (*result->report)["localization"]["proposals"].size();
    ASSERT_EQ(n, 1u);
    // With n = 1 the sweeps take 13 * 3 = 39 lines and the two variants 2 * 13 = 26 more, 65 in
    // total. A read by the sweeps alone would have stopped at 39.
    EXPECT_EQ((*result->report)["lines"], 13 * (n + 2) + 26 * n);
}

// Calls the border step directly. The borders to scan come as bits of a flag word, and the number
// of lines spent comes back through the last argument.
TEST(FastLinearScan, BorderLinesReadSymbolsAlongTheFlaggedBordersOnly) {
    // A Code 128 whose bars start at the top row.
    TestImage image(320, 200, 235);
    // Centred on y 20 with a height of 40, the symbol covers y 0 to 40.
    testing::draw_symbol(image, "c128_hello", 160, 20, 1.5, 40.0);
    engine::Scanner scanner(engine::Mode::Low);
    std::uint64_t lines = 0;
    EXPECT_TRUE(border_reads(scanner, image.view(), 0, kMask, lines).empty());
    EXPECT_EQ(lines, 0u);
    // Two flagged borders cost 8 lines, four for each. Neither is the top one, so the symbol is
    // not read.
    EXPECT_TRUE(border_reads(scanner, image.view(), 1u << 8 | 1u << 16, kMask, lines).empty());
    EXPECT_EQ(lines, 8u);
    // Reset so that the next count belongs to the top border alone.
    lines = 0;
    const auto top = border_reads(scanner, image.view(), 1u, kMask, lines);
    EXPECT_EQ(lines, 4u);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].text, "Hello, World!");
    EXPECT_EQ(top[0].support, 2u);
    // The polygon spans the four lines, 2 to 30 pixels scaled by 199 / 256.
    const Quad q = Quad::from_coordinates(top[0].polygon);
    // 199 is the last row of the 200 pixel high image, so the first line lies at about y 1.55 and
    // the fourth at about 23.3, both inside the symbol.
    EXPECT_NEAR(q[0].y, 2.0 * 199.0 / 256.0, 1e-9);
    EXPECT_NEAR(q[3].y, 30.0 * 199.0 / 256.0, 1e-9);
}

TEST(FastLinearScan, BorderLinesReadASymbolOnTheBorderThatNoWindowReads) {
    // A short ITF along the top row, above the first line of the full frame; a field of gratings
    // takes the localiser's envelopes, so only the lines along the top border cross it.
    TestImage image(640, 480, 235);
    // Centred on y 17 with a height of 34, the symbol ends at y 34, well above the gratings, which
    // begin at y 59.
    testing::draw_symbol(image, "itf_1234", 213, 17, 2.0, 34.0);
    constexpr int kCells = 6;
    const double cw = 620.0 / kCells, ch = 420.0 / kCells;
    for (int i = 0; i < kCells; ++i)
        for (int j = 0; j < kCells; ++j) {
            // Cells are about 103.3 wide and 70 high, so the field spans x 10 to 630 and y 55 to
            // 475. The inset of 4 leaves a gap of 8 between neighbours, whose bars run at right
            // angles to each other.
            const double x0 = 10 + i * cw, y0 = 55 + j * ch;
            stripes::testing::draw_bars(image, x0 + 4, y0 + 4, x0 + cw - 4, y0 + ch - 4, 4.0,
                                        (i + j) % 2 == 0 ? 0.0 : std::numbers::pi / 2, 20, 235);
        }
    engine::Scanner scanner(engine::Mode::Low);
    const auto result = scan(scanner, image.view(), formats::kFlagMultiple, kMask);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->barcodes.size(), 1u);
    EXPECT_EQ(result->barcodes[0].text, "1234");
    EXPECT_EQ(result->barcodes[0].format, format::ITF);

    // The border evidence is this image's: an image scanned before it leaves nothing behind.
    const TestImage blank(640, 480, 235);
    engine::Scanner after(engine::Mode::Low);
    // The order matters: the image with border evidence goes first through the same scanner, so
    // that anything kept from it would show up in the blank scan.
    ASSERT_TRUE(scan(after, image.view(), 0, kMask));
    const auto none = scan(after, blank.view(), formats::kFlagInspect, kMask);
    ASSERT_TRUE(none && none->report);
    EXPECT_TRUE(none->barcodes.empty());
    // Again the two full-frame windows of 13 lines; border lines left over from the first image
    // would raise the count.
    EXPECT_EQ((*none->report)["lines"], 26u);
}

TEST(FastLinearScan, OtherSymbologiesReadTwiceAreFilteredToOne) {
    // Code 128 with a Codabar request: both the sweeps and the additional-format scan read it.
    TestImage image(320, 200, 235);
    testing::draw_symbol(image, "c128_hello", 160, 100, 1.5, 80.0);
    engine::Scanner scanner(engine::Mode::Low);
    // Establishes the premise first: the additional scan reads this symbol by itself. Without
    // that, a single barcode at the end would say nothing about filtering.
    const auto additional = formats::scan_additional(image.view(), format::Code128 | format::Codabar, 0,
                                                     engine::Mode::Low, scanner.gray);
    ASSERT_TRUE(additional);
    ASSERT_EQ(additional->size(), 1u);
    ASSERT_EQ((*additional)[0].detections.size(), 1u);
    EXPECT_EQ((*additional)[0].detections[0].format, "Code128");
    // The multiple flag lifts the limit of one read, so a size of 1 has to come from removing the
    // duplicate.
    const auto result = scan(scanner, image.view(), formats::kFlagMultiple, format::Code128 | format::Codabar);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->barcodes.size(), 1u);
    EXPECT_EQ(result->barcodes[0].text, "Hello, World!");
}

}  // namespace
}  // namespace brontive::fast_linear
