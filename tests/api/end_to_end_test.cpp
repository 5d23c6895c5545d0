// Real images through the public C interface: what a host gets back.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brontive.h"
#include "image_io.h"

namespace {

const std::string kData = BRONTIVE_TEST_DATA_DIR;

struct Found {
    std::string format;
    std::string text;
    std::string add_on;  // "-" when the read carries none
    std::uint32_t format_bit = 0;
};

struct Scan {
    std::int32_t status = -1;
    std::vector<Found> barcodes;
    std::vector<brontive_undecoded> undecoded;
};

std::string copy_field(std::uint64_t result, std::size_t index, std::int32_t kind, std::int64_t length) {
    if (length < 0) return "-";
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    EXPECT_EQ(brontive_result_copy(result, index, kind, value.data(), value.size()), BRONTIVE_STATUS_OK);
    value.resize(static_cast<std::size_t>(length));
    return value;
}

Scan scan_file(const std::string& path, std::uint32_t mode, std::uint32_t formats, std::uint32_t policy,
               bool inspect = false) {
    brontive::tools::Image image;
    std::string error;
    Scan scan;
    if (!brontive::tools::load_image(path, image, error)) {
        ADD_FAILURE() << error;
        return scan;
    }
    brontive_options options{mode, formats, policy};
    std::uint64_t scanner = 0, result = 0;
    EXPECT_EQ(brontive_scanner_create(&options, &scanner, nullptr), BRONTIVE_STATUS_OK);
    brontive_image record{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels, 0};
    char message[BRONTIVE_ERROR_BUFFER_SIZE];
    scan.status = inspect ? brontive_inspect(scanner, &record, nullptr, &result, message)
                          : brontive_scan(scanner, &record, nullptr, &result, message);
    brontive_scanner_destroy(scanner);
    if (scan.status != BRONTIVE_STATUS_OK) return scan;
    std::size_t count = 0;
    brontive_result_count(result, &count);
    for (std::size_t i = 0; i < count; ++i) {
        brontive_barcode_info info;
        EXPECT_EQ(brontive_result_barcode(result, i, &info), BRONTIVE_STATUS_OK);
        Found found;
        found.format_bit = info.format;
        found.format = brontive_format_name(info.format) ? brontive_format_name(info.format) : "?";
        found.text = copy_field(result, i, BRONTIVE_COPY_TEXT, static_cast<std::int64_t>(info.text_len));
        found.add_on = copy_field(result, i, BRONTIVE_COPY_EAN_ADDON, info.ean_addon_len);
        scan.barcodes.push_back(found);
    }
    if (inspect) {
        brontive_scan_info info;
        EXPECT_EQ(brontive_result_info(result, &info), BRONTIVE_STATUS_OK);
        for (std::size_t i = 0; i < info.undecoded_count; ++i) {
            brontive_undecoded region;
            EXPECT_EQ(brontive_result_undecoded(result, i, &region), BRONTIVE_STATUS_OK);
            scan.undecoded.push_back(region);
        }
    }
    brontive_result_destroy(result);
    return scan;
}

std::string describe(const Scan& scan) {
    std::string out;
    for (const auto& b : scan.barcodes) out += b.format + ":" + b.text + "+" + b.add_on + " ";
    return out.empty() ? "(nothing)" : out;
}

struct Expected {
    std::string file, format, text, add_on;
};

std::vector<Expected> manifest(const std::string& dir) {
    std::vector<Expected> rows;
    std::ifstream in(kData + "/" + dir + "/manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Expected e;
        if (fields >> e.file >> e.format >> e.text >> e.add_on) rows.push_back(e);
    }
    return rows;
}

// Every single-symbol linear fixture reads, upright and rotated, with nothing else beside it. The
// medium mode's lines cover the axis directions; oblique symbols are the high mode's.
TEST(EndToEnd, LinearFixturesReadExactlyOnceWithAddOns) {
    auto rows = manifest("multiformat");
    ASSERT_GE(rows.size(), 40u);
    for (const auto& row : rows) {
        if (row.file.rfind("pair", 0) == 0) continue;
        const bool oblique = row.file.find("-r17") != std::string::npos;
        Scan scan = scan_file(kData + "/multiformat/" + row.file, oblique ? 2 : 1, BRONTIVE_FORMAT_ALL, 1);
        ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK) << row.file;
        ASSERT_EQ(scan.barcodes.size(), 1u) << row.file << ": " << describe(scan);
        EXPECT_EQ(scan.barcodes[0].format, row.format) << row.file;
        EXPECT_EQ(scan.barcodes[0].text, row.text) << row.file;
        EXPECT_EQ(scan.barcodes[0].add_on, row.add_on) << row.file;
    }
}

TEST(EndToEnd, EveryModeReadsACleanSymbol) {
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        for (const char* file : {"ean13.png", "code128-r90.png", "itf.png"}) {
            Scan scan = scan_file(kData + "/multiformat/" + file, mode, BRONTIVE_FORMAT_ALL, 1);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            EXPECT_EQ(scan.barcodes.size(), 1u) << file << " mode " << mode << ": " << describe(scan);
        }
    }
}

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
        Scan scan = scan_file(kData + "/" + c.file, 1, BRONTIVE_FORMAT_ALL, c.policy);
        ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
        EXPECT_EQ(describe(scan), c.describe) << c.file << " policy " << c.policy;
    }
}

TEST(EndToEnd, RequiredAddOnLeavesTheSymbolAsAnUndecodedRegion) {
    Scan scan = scan_file(kData + "/multiformat/ean13.png", 1, BRONTIVE_FORMAT_ALL, 2, true);
    ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
    EXPECT_TRUE(scan.barcodes.empty());
    bool found = false;
    for (const auto& region : scan.undecoded) found = found || region.format == BRONTIVE_FORMAT_EAN13;
    EXPECT_TRUE(found);
}

TEST(EndToEnd, UpcAIsReportedAsSelected) {
    Scan as_upca = scan_file(kData + "/multiformat/upca.png", 1, BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_UPCA, 1);
    EXPECT_EQ(describe(as_upca), "UPCA:725272702703+- ");
    Scan as_ean = scan_file(kData + "/multiformat/upca.png", 1, BRONTIVE_FORMAT_EAN13, 1);
    EXPECT_EQ(describe(as_ean), "EAN13:0725272702703+- ");
    Scan neither = scan_file(kData + "/multiformat/upca.png", 1, BRONTIVE_FORMAT_CODE128, 1);
    EXPECT_EQ(describe(neither), "(nothing)");
}

TEST(EndToEnd, ColourImagesReadLikeGray) {
    brontive::tools::Image gray;
    std::string error;
    ASSERT_TRUE(brontive::tools::load_image(kData + "/multiformat/code39-r17.png", gray, error)) << error;
    // The same picture as RGBA with a padded stride.
    const std::size_t stride = gray.width * 4 + 13;
    std::vector<std::uint8_t> rgba(stride * gray.height, 0);
    for (std::size_t y = 0; y < gray.height; ++y)
        for (std::size_t x = 0; x < gray.width; ++x)
            for (int c = 0; c < 4; ++c) rgba[y * stride + x * 4 + c] = gray.pixels[y * gray.width + x];
    brontive_options options{1, BRONTIVE_FORMAT_CODE39, 0};
    std::uint64_t scanner = 0, result = 0;
    ASSERT_EQ(brontive_scanner_create(&options, &scanner, nullptr), BRONTIVE_STATUS_OK);
    brontive_image record{rgba.data(), rgba.size() - 13, gray.width, gray.height, 4, stride};
    ASSERT_EQ(brontive_scan(scanner, &record, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
    std::size_t count = 0;
    brontive_result_count(result, &count);
    EXPECT_EQ(count, 1u);
    brontive_result_destroy(result);
    brontive_scanner_destroy(scanner);
}

}  // namespace
