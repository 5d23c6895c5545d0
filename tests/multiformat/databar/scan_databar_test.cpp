// DataBar, DataBar Expanded and the gray-profile EAN-8 re-read through the scan driver, on
// rendered zint symbols (tools/make_databar_fixtures.py).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "image_io.h"
#include "multiformat/databar/fixtures.h"
#include "multiformat/scan/scan.h"
#include "support/fixture.h"

namespace brontive::multiformat {
namespace {

// Each flag is a single bit, so a scan can take several of them joined with |.
constexpr std::uint32_t kEan8 = 1u << 2;
constexpr std::uint32_t kDataBar = 1u << 13;
constexpr std::uint32_t kDataBarExpanded = 1u << 14;

struct DataBarFixture {
    std::string file;
    std::string format;
    std::string text;
};

// Fields are split at whitespace, so a space within a text has to be written as an escape in the
// manifest. A file that cannot be opened gives an empty list, which the size check in the test
// below catches.
std::vector<DataBarFixture> databar_manifest() {
    std::vector<DataBarFixture> out;
    std::ifstream in(brontive::test::data_path("databar/manifest.txt"));
    std::string file, format, text;
    while (in >> file >> format >> text) out.push_back({file, format, test::unescape(text)});
    return out;
}

Scan scan_file(const std::string& file, std::uint32_t flags, ScanDepth effort) {
    tools::Image image;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(tools::load_image(brontive::test::data_path("databar/" + file), image, error))
        << error;
    const tools::Image gray = tools::to_gray(image);
    return scan_observed(gray.pixels, gray.width, gray.height, flags, effort);
}

TEST(DataBarScan, RenderedSymbolsAreReadOnce) {
    const auto all = databar_manifest();
    ASSERT_GE(all.size(), 6u);
    for (const DataBarFixture& f : all) {
        SCOPED_TRACE(f.file);
        // Both DataBar flags are set for either DataBar family, so the format check also shows
        // that one is not reported as the other.
        const std::uint32_t flags = f.format == "EAN8" ? kEan8 : kDataBar | kDataBarExpanded;
        const Scan s = scan_file(f.file, flags, ScanDepth::Standard);
        ASSERT_EQ(s.detections.size(), 1u);
        EXPECT_EQ(s.detections[0].format, f.format);
        EXPECT_EQ(s.detections[0].text, f.text);
        EXPECT_EQ(s.detections[0].gs1, f.format != "EAN8");
        EXPECT_GE(s.detections[0].support, 2u);
    }
}

TEST(DataBarScan, ExpandedTextCarriesTheGroupSeparator) {
    const Scan s = scan_file("expanded.png", kDataBarExpanded, ScanDepth::Quick);
    ASSERT_EQ(s.detections.size(), 1u);
    // The separator is added as a char of its own: in one literal, the hex escape would also take
    // in the digits 21 after it.
    EXPECT_EQ(s.detections[0].text, std::string("10ABC123") + '\x1d' + "21XYZ");
}

TEST(DataBarScan, BlurredEan8IsReadFromItsGrayProfile) {
    // Widths alone read this symbol only with an error near the limit; the gray-profile mode
    // reads its digits from the samples.
    const Scan s = scan_file("ean8-blur-small.png", kEan8, ScanDepth::Standard);
    ASSERT_EQ(s.detections.size(), 1u);
    EXPECT_EQ(s.detections[0].text, "96385074");
    // The text alone would not tell the two modes apart, since the widths can give it too; the low
    // error does.
    EXPECT_LT(s.detections[0].error, 0.05f);
}

TEST(DataBarScan, UnselectedSymbologiesStayUnread) {
    // Each picture is scanned with only the other family's flag.
    EXPECT_TRUE(scan_file("databar-stacked.png", kDataBarExpanded, ScanDepth::Standard).detections.empty());
    EXPECT_TRUE(scan_file("expanded-stacked.png", kDataBar, ScanDepth::Standard).detections.empty());
}

}  // namespace
}  // namespace brontive::multiformat
