// Real images through the public C interface: what a host gets back.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brontive.h"
#include "api/host_scan.h"
#include "support/fixture.h"
#include "image_io.h"

namespace {

using brontive::test::kDataDir;

using brontive::test::HostScan;

// Fixture images go in through the C interface, and the tests compare what comes back with the
// expected format, text and add-on. scan_file loads a fixture and hands host_scan one set of
// options, so each call gets a scanner of its own and no state passes between scans. Expected
// values come from manifest rows or stand in the test itself. describe flattens a scan into one
// string, used both for comparison and in failure messages. host_scan returns an empty list for a
// failed scan too, so the status is what tells a failure from an image with nothing in it.
HostScan scan_file(const std::string& path, std::uint32_t mode, std::uint32_t formats, std::uint32_t policy,
                   bool inspect = false) {
    return brontive::test::host_scan(brontive::test::load_fixture(path), {mode, formats, policy}, inspect);
}

// Each read becomes format, colon, text, plus sign, add-on and a space, in the order the scan gave
// them. A read without an add-on therefore ends in "+- ", and expected strings must keep the
// trailing space.
std::string describe(const HostScan& scan) {
    std::string out;
    for (const auto& b : scan.barcodes) {
        // The name can be null for a format the library does not know, and building a std::string
        // from null is undefined.
        const char* name = brontive_format_name(b.format);
        out += std::string(name ? name : "?") + ":" + b.text + "+" + b.add_on + " ";
    }
    return out.empty() ? "(nothing)" : out;
}

// add_on holds "-" for none, the same mark HostRead uses, so the two compare directly.
struct Expected {
    std::string file, format, text, add_on;
};

// Fields are split at white space, so a text containing blanks cannot be listed. A file that does
// not open gives an empty list and no error, which is why callers check for rows before relying on
// them.
std::vector<Expected> manifest(const std::string& dir) {
    std::vector<Expected> rows;
    std::ifstream in(kDataDir + "/" + dir + "/manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Expected e;
        // The chain is false as soon as one field is missing, so blank and short lines are
        // skipped; anything after the fourth field is ignored.
        if (fields >> e.file >> e.format >> e.text >> e.add_on) rows.push_back(e);
    }
    return rows;
}

// Every single-symbol linear fixture reads, upright and rotated, with nothing else beside it. The
// medium mode's lines cover the axis directions; oblique symbols are the high mode's.
TEST(EndToEnd, LinearFixturesReadExactlyOnceWithAddOns) {
    auto rows = manifest("multiformat");
    // Without this, an unreadable manifest would leave the loop with nothing to do and the test
    // would pass.
    ASSERT_GE(rows.size(), 40u);
    for (const auto& row : rows) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (row.file.rfind("pair", 0) == 0) continue;
        const bool oblique = row.file.find("-r17") != std::string::npos;
        HostScan scan = scan_file("multiformat/" + row.file, oblique ? 2 : 1, BRONTIVE_FORMAT_ALL, 1);
        ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK) << row.file;
        // This has to be an ASSERT: the lines below index element 0, which an empty list does not
        // have.
        ASSERT_EQ(scan.barcodes.size(), 1u) << row.file << ": " << describe(scan);
        EXPECT_STREQ(brontive_format_name(scan.barcodes[0].format), row.format.c_str()) << row.file;
        EXPECT_EQ(scan.barcodes[0].text, row.text) << row.file;
        EXPECT_EQ(scan.barcodes[0].add_on, row.add_on) << row.file;
    }
}

TEST(EndToEnd, EveryModeReadsACleanSymbol) {
    const auto rows = manifest("multiformat");
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        for (const char* file : {"ean13.png", "code128-r90.png", "itf.png"}) {
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const Expected& e) { return e.file == file; });
            // The iterator is dereferenced below, so a file absent from the manifest must stop the
            // test here.
            ASSERT_NE(row, rows.end()) << file;
            HostScan scan = scan_file(std::string("multiformat/") + file, mode, BRONTIVE_FORMAT_ALL, 1);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            ASSERT_EQ(scan.barcodes.size(), 1u) << file << " mode " << mode << ": " << describe(scan);
            EXPECT_STREQ(brontive_format_name(scan.barcodes[0].format), row->format.c_str()) << file << " mode " << mode;
            EXPECT_EQ(scan.barcodes[0].text, row->text) << file << " mode " << mode;
            EXPECT_EQ(scan.barcodes[0].add_on, row->add_on) << file << " mode " << mode;
        }
    }
}

// MaxiCode symbols whose bull's-eye once read as an Aztec rune, with every symbology selected.
TEST(EndToEnd, MaxiCodeIsNeverReadAsAztec) {
    const auto rows = brontive::test::read_table("maxicode/set/manifest.tsv", 4);
    for (const char* file : {"002.png", "004.png", "028.png"}) {
        std::string text;
        for (const auto& row : rows) {
            // The expected text is stored as hex in the fourth column.
            if (row[0] == file) text = brontive::test::from_hex(row[3]);
        }
        // Catches a file the table does not list, whose text would otherwise stay empty.
        ASSERT_FALSE(text.empty()) << file;
        // Aztec and MaxiCode (a matrix front end selection) in every mode; every
        // symbology (the multi-format scan, slow on frames this large) in the lowest and the
        // highest mode for one of them.
        for (std::uint32_t formats : {0x21000u, BRONTIVE_FORMAT_ALL}) {
            for (std::uint32_t mode = 0; mode < 4; ++mode) {
                // Comparing with a std::string compares characters, where two const char pointers
                // would compare addresses. The full selection thus runs for 002.png in modes 0 and
                // 3 only: 12 narrow scans and 2 full ones, 14 in all.
                if (formats == BRONTIVE_FORMAT_ALL && (file != std::string("002.png") || mode == 1 || mode == 2)) {
                    continue;
                }
                HostScan scan = scan_file(std::string("maxicode/set/") + file, mode, formats, 0);
                ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
                ASSERT_EQ(scan.barcodes.size(), 1u) << file << " mode " << mode << ": " << describe(scan);
                EXPECT_STREQ(brontive_format_name(scan.barcodes[0].format), "MaxiCode");
                EXPECT_EQ(scan.barcodes[0].text, text);
            }
        }
    }
}

// Aztec alone, or among the other matrix symbologies, is read by the mode's matrix front end.
TEST(EndToEnd, AztecSelectionsReadInEveryMode) {
    for (std::uint32_t formats : {0x1000u, 0x1000u | 0x200u | 0x20000u}) {
        for (std::uint32_t mode = 0; mode < 4; ++mode) {
            HostScan scan = scan_file("aztec/full_rotated.png", mode, formats, 0);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            ASSERT_EQ(scan.barcodes.size(), 1u) << "mode " << mode << ": " << describe(scan);
            EXPECT_STREQ(brontive_format_name(scan.barcodes[0].format), "Aztec");
            EXPECT_EQ(scan.barcodes[0].text, "Full-range, two layers.");
        }
    }
}

// Policy 1 returns a symbol with or without an add-on. Policy 2 withholds EAN and UPC symbols that
// lack one, yet still returns Code 128, which is not subject to the requirement.
TEST(EndToEnd, AddOnPolicies) {
    struct Case {
        const char* file;
        std::uint32_t policy;
        const char* describe;  // what the host gets
    };
    const Case cases[] = {
        {"multiformat/ean13-addon.png", 1, "EAN13:5901234123457+12 "},
        {"multiformat/ean13-addon.png", 2, "EAN13:5901234123457+12 "},
        {"e2e/ean13-addon5.png", 1, "EAN13:4006381333931+51234 "},
        {"e2e/ean13-addon5.png", 2, "EAN13:4006381333931+51234 "},
        {"e2e/upca-addon5.png", 1, "UPCA:725272702703+90000 "},
        {"multiformat/ean13.png", 1, "EAN13:5901234123457+- "},
        {"multiformat/ean13.png", 2, "(nothing)"},
        {"multiformat/upce.png", 2, "(nothing)"},
        {"multiformat/code128.png", 2, "Code128:Brontive-128+- "},
    };
    for (const auto& c : cases) {
        HostScan scan = scan_file(c.file, 1, BRONTIVE_FORMAT_ALL, c.policy);
        ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
        // Comparing the whole string also catches a second, unexpected read.
        EXPECT_EQ(describe(scan), c.describe) << c.file << " policy " << c.policy;
    }
}

TEST(EndToEnd, RequiredAddOnLeavesTheSymbolAsAnUndecodedRegion) {
    HostScan scan = scan_file("multiformat/ean13.png", 1, BRONTIVE_FORMAT_ALL, 2, true);
    ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
    EXPECT_TRUE(scan.barcodes.empty());
    bool found = false;
    // host_scan fills this list only when inspecting. Other regions may be present; one marked
    // EAN-13 is enough.
    for (const auto& region : scan.undecoded) found = found || region.format == BRONTIVE_FORMAT_EAN13;
    EXPECT_TRUE(found);
}

// A UPC-A number is an EAN-13 number with a leading zero, so 725272702703 comes back as
// 0725272702703 when only EAN-13 is selected. With both selected the UPC-A form wins.
TEST(EndToEnd, UpcAIsReportedAsSelected) {
    HostScan as_upca = scan_file("multiformat/upca.png", 1, BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_UPCA, 1);
    EXPECT_EQ(describe(as_upca), "UPCA:725272702703+- ");
    HostScan as_ean = scan_file("multiformat/upca.png", 1, BRONTIVE_FORMAT_EAN13, 1);
    EXPECT_EQ(describe(as_ean), "EAN13:0725272702703+- ");
    HostScan neither = scan_file("multiformat/upca.png", 1, BRONTIVE_FORMAT_CODE128, 1);
    EXPECT_EQ(describe(neither), "(nothing)");
}

TEST(EndToEnd, ColourImagesReadLikeGray) {
    const brontive::tools::Image gray = brontive::test::load_fixture("multiformat/code39-r17.png");
    ASSERT_EQ(gray.channels, 1u);
    const brontive_options options{1, BRONTIVE_FORMAT_CODE39, 0};
    const HostScan gray_scan = brontive::test::host_scan(gray, options, false);
    ASSERT_EQ(gray_scan.status, BRONTIVE_STATUS_OK);
    ASSERT_EQ(gray_scan.barcodes.size(), 1u) << describe(gray_scan);
    EXPECT_EQ(gray_scan.barcodes[0].text, "CODE39TEST");
    // The same picture as RGBA with a padded stride.
    const std::size_t stride = gray.width * 4 + 13;
    // Each row ends in 13 zero bytes that belong to no pixel; a reader ignoring the stride would
    // shear the picture.
    std::vector<std::uint8_t> rgba(stride * gray.height, 0);
    // The gray level goes into all four channels, alpha included.
    for (std::size_t y = 0; y < gray.height; ++y)
        for (std::size_t x = 0; x < gray.width; ++x)
            for (int c = 0; c < 4; ++c) rgba[y * stride + x * 4 + c] = gray.pixels[y * gray.width + x];
    std::uint64_t scanner = 0, result = 0;
    ASSERT_EQ(brontive_scanner_create(&options, &scanner, nullptr), BRONTIVE_STATUS_OK);
    // The last row needs no padding, so the length given is the least the layout allows: (height -
    // 1) * stride + width * 4. The C calls are made directly because host_scan passes stride 0.
    brontive_image record{rgba.data(), rgba.size() - 13, gray.width, gray.height, 4, stride};
    ASSERT_EQ(brontive_scan(scanner, &record, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
    std::size_t count = 0;
    ASSERT_EQ(brontive_result_count(result, &count), BRONTIVE_STATUS_OK);
    ASSERT_EQ(count, gray_scan.barcodes.size());
    for (std::size_t i = 0; i < count; ++i) {
        brontive_barcode_info info;
        ASSERT_EQ(brontive_result_barcode(result, i, &info), BRONTIVE_STATUS_OK);
        // Reads are matched by index, so their order must agree as well.
        EXPECT_EQ(info.format, gray_scan.barcodes[i].format);
        EXPECT_EQ(brontive::test::copy_field(result, i, BRONTIVE_COPY_TEXT, static_cast<std::int64_t>(info.text_len)),
                  gray_scan.barcodes[i].text);
    }
    brontive_result_destroy(result);
    brontive_scanner_destroy(scanner);
}

}  // namespace
