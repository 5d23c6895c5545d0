// EAN-13 alone without add-ons in the medium mode: the retail pipeline reads it, and an
// inspection returns the pipeline's report.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/host_scan.h"
#include "brontive.h"
#include "image_io.h"
#include "support/fixture.h"

namespace {

using brontive::test::load_fixture;

struct Inspected {
    std::vector<std::string> texts;
    std::vector<brontive_barcode_info> infos;
    std::string json;
};

// One scan (or inspection) of `record` by a fresh scanner.
Inspected scan_record(const brontive_image& record, std::uint32_t formats, std::uint32_t policy, bool inspect) {
    Inspected out;
    brontive_options options{1, formats, policy};
    std::uint64_t scanner = 0, result = 0;
    EXPECT_EQ(brontive_scanner_create(&options, &scanner, nullptr), BRONTIVE_STATUS_OK);
    EXPECT_EQ((inspect ? brontive_inspect : brontive_scan)(scanner, &record, nullptr, &result, nullptr),
              BRONTIVE_STATUS_OK);
    brontive_scanner_destroy(scanner);
    std::size_t count = 0;
    EXPECT_EQ(brontive_result_count(result, &count), BRONTIVE_STATUS_OK);
    for (std::size_t i = 0; i < count; ++i) {
        brontive_barcode_info info;
        EXPECT_EQ(brontive_result_barcode(result, i, &info), BRONTIVE_STATUS_OK);
        out.infos.push_back(info);
        out.texts.push_back(brontive::test::copy_field(result, i, BRONTIVE_COPY_TEXT,
                                                       static_cast<std::int64_t>(info.text_len)));
    }
    std::size_t length = 0;
    EXPECT_EQ(brontive_result_json_length(result, &length), BRONTIVE_STATUS_OK);
    out.json.assign(length + 1, '\0');
    EXPECT_EQ(brontive_result_copy_json(result, out.json.data(), out.json.size()), BRONTIVE_STATUS_OK);
    out.json.resize(length);
    brontive_result_destroy(result);
    return out;
}

Inspected inspect_file(const std::string& path, std::uint32_t formats, std::uint32_t policy) {
    const auto image = load_fixture(path);
    const brontive_image record{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels, 0};
    return scan_record(record, formats, policy, true);
}

std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(Ean13Road, ReadsTurnedAndBlurredSymbols) {
    for (const char* file : {"multiformat/ean13.png", "multiformat/ean13-r17.png", "multiformat/ean13-r90.png",
                             "multiformat/ean13-r180.png", "multiformat/ean13-blur.png"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(inspect_file(file, BRONTIVE_FORMAT_EAN13, 0).texts, std::vector<std::string>{"5901234123457"});
    }
}

TEST(Ean13Road, InspectionReportOfThePipeline) {
    const auto got = inspect_file("multiformat/ean13.png", BRONTIVE_FORMAT_EAN13, 0);
    const auto report = nlohmann::json::parse(got.json);
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"elapsedMs", "localization", "localizationLimited", "mode",
                                                          "multiple", "recovery", "scan", "schemaVersion",
                                                          "searchWindows"}));
    EXPECT_EQ(keys_of(report["recovery"]), (std::vector<std::string>{"additions", "attempts", "extraMs", "proposals",
                                                                      "searchLimited"}));
    EXPECT_EQ(report["recovery"]["attempts"].size(), report["recovery"]["proposals"].size());
    EXPECT_EQ(report["mode"], "medium");
    EXPECT_EQ(report["schemaVersion"], 2);
    EXPECT_EQ(report["multiple"], true);
    EXPECT_TRUE(report["elapsedMs"].is_number_float());

    const auto& localization = report["localization"];
    EXPECT_EQ(keys_of(localization), (std::vector<std::string>{"omitted", "proposals", "workLimited"}));
    EXPECT_TRUE(localization["omitted"].is_number_unsigned());
    EXPECT_EQ(localization["workLimited"], report["localizationLimited"]);
    ASSERT_FALSE(localization["proposals"].empty());
    for (const auto& proposal : localization["proposals"]) {
        EXPECT_EQ(keys_of(proposal), (std::vector<std::string>{"polygon", "score", "text"}));
        EXPECT_EQ(proposal["text"], "");
        ASSERT_EQ(proposal["polygon"].size(), 4u);
        for (const auto& corner : proposal["polygon"]) {
            ASSERT_EQ(corner.size(), 2u);
            EXPECT_TRUE(corner[0].is_number_float());
        }
    }
    // A scan that read its symbol from the proposals never scans the full frame as a region.
    EXPECT_EQ(report["searchWindows"], nlohmann::json::array());

    const auto& scan = report["scan"];
    EXPECT_EQ(scan.count("regions"), 0u);  // this road leaves the regions out
    ASSERT_EQ(scan["barcodes"].size(), 1u);
    EXPECT_EQ(scan["barcodes"][0]["text"], "5901234123457");
    EXPECT_EQ(scan["barcodes"][0]["format"], "EAN13");
    EXPECT_TRUE(scan["unfinished"].is_boolean());

    // Keys come out in byte order at every depth.
    EXPECT_LT(got.json.find("\"elapsedMs\""), got.json.find("\"localization\""));
    EXPECT_LT(got.json.find("\"omitted\""), got.json.find("\"proposals\""));
}

// The report text with every time set to zero of its own kind ("ms" of the frame report is
// written without a fraction when whole, so it reads back as an integer).
std::string mask_times(const std::string& text) {
    static const std::regex times(R"re("(elapsedMs|extraMs|ms)":([^,}\]]+))re");
    std::string out;
    std::size_t from = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), times); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const bool fraction = m[2].str().find_first_of(".eE") != std::string::npos;
        out.append(text, from, static_cast<std::size_t>(m.position(0)) - from);
        out += '"';
        out += m[1].str();
        out += "\":";
        out += fraction ? "0.0" : "0";
        from = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    return out.append(text, from);
}

// The whole report of the clean symbol, byte for byte, with its times masked. After a change
// that alters the report on purpose, rewrite the golden text with
//   BRONTIVE_WRITE_GOLDEN=1 build/tests/brontive_tests --gtest_filter=Ean13Road.GoldenInspectionReport
// and review its diff. The image is tests/data/multiformat/ean13.png, made with zint by
// tools/make-multiformat-fixtures.sh.
TEST(Ean13Road, GoldenInspectionReport) {
    const std::string masked = mask_times(inspect_file("multiformat/ean13.png", BRONTIVE_FORMAT_EAN13, 0).json);
    EXPECT_EQ(mask_times(R"({"elapsedMs":3.25,"a":[{"ms":2},{"ms":1e-7}],"extraMs":0.5})"),
              R"({"elapsedMs":0.0,"a":[{"ms":0},{"ms":0.0}],"extraMs":0.0})");
    const std::string path = brontive::test::data_path("ean13_road/inspection_medium.json");
    if (std::getenv("BRONTIVE_WRITE_GOLDEN")) std::ofstream(path) << masked << '\n';
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!golden.empty() && golden.back() == '\n') golden.pop_back();
    EXPECT_EQ(masked, golden);
}

// Inspection changes what a result reports, never what it reads: the same records come back
// from a plain scan, whose text is the list of barcodes.
TEST(Ean13Road, InspectionKeepsTheReads) {
    const auto image = load_fixture("multiformat/ean13-r17.png");
    const brontive_image record{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels, 0};
    const auto plain = scan_record(record, BRONTIVE_FORMAT_EAN13, 0, false);
    const auto inspected = scan_record(record, BRONTIVE_FORMAT_EAN13, 0, true);
    EXPECT_EQ(plain.json.front(), '[');
    EXPECT_EQ(inspected.json.front(), '{');
    ASSERT_EQ(plain.texts, (std::vector<std::string>{"5901234123457"}));
    EXPECT_EQ(inspected.texts, plain.texts);
    ASSERT_EQ(inspected.infos.size(), 1u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(inspected.infos[0].polygon[i], plain.infos[0].polygon[i]) << i;
    EXPECT_EQ(inspected.infos[0].support, plain.infos[0].support);
    EXPECT_EQ(inspected.infos[0].format, plain.infos[0].format);
}

// Colour images with padded rows read like their gray copy; the fourth byte is not alpha.
TEST(Ean13Road, PaddedColourImagesReadLikeTheirGrayCopy) {
    const auto image = load_fixture("multiformat/ean13.png");
    ASSERT_EQ(image.channels, 1u);
    const brontive_image gray_record{image.pixels.data(), image.pixels.size(), image.width, image.height, 1, 0};
    const auto gray = scan_record(gray_record, BRONTIVE_FORMAT_EAN13, 0, false);
    ASSERT_EQ(gray.texts, (std::vector<std::string>{"5901234123457"}));
    struct Layout {
        std::uint32_t channels;
        std::size_t padding;  // bytes after each row
    };
    for (const Layout layout : {Layout{4, 12}, Layout{4, 0}, Layout{3, 5}}) {
        SCOPED_TRACE(std::to_string(layout.channels) + " channels, padding " + std::to_string(layout.padding));
        const std::size_t w = image.width, h = image.height, c = layout.channels, stride = w * c + layout.padding;
        std::vector<std::uint8_t> pixels(stride * h, 77);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t* p = &pixels[y * stride + x * c];
                p[0] = p[1] = p[2] = image.pixels[y * w + x];
                if (c == 4) p[3] = static_cast<std::uint8_t>(x * 13 + y);
            }
        const brontive_image record{pixels.data(), pixels.size(), w, h, layout.channels, stride};
        const auto colour = scan_record(record, BRONTIVE_FORMAT_EAN13, 0, false);
        EXPECT_EQ(colour.texts, gray.texts);
        ASSERT_EQ(colour.infos.size(), gray.infos.size());
        for (int i = 0; i < 8; ++i) EXPECT_EQ(colour.infos[0].polygon[i], gray.infos[0].polygon[i]) << i;
        EXPECT_EQ(colour.infos[0].support, gray.infos[0].support);
    }
}

// With an add-on policy the same selection takes the general road: its reads are ranked and its
// report lists the regions, which the EAN-13 road leaves out.
TEST(Ean13Road, OnlyPolicyZeroTakesTheRoad) {
    const auto road = nlohmann::json::parse(inspect_file("multiformat/ean13.png", BRONTIVE_FORMAT_EAN13, 0).json);
    const auto general = nlohmann::json::parse(inspect_file("multiformat/ean13.png", BRONTIVE_FORMAT_EAN13, 1).json);
    ASSERT_EQ(road["scan"]["barcodes"].size(), 1u);
    EXPECT_EQ(road["scan"]["barcodes"][0].count("rank"), 0u);
    EXPECT_EQ(road["scan"].count("regions"), 0u);
    ASSERT_EQ(general["scan"]["barcodes"].size(), 1u);
    EXPECT_EQ(general["scan"]["barcodes"][0]["rank"], 1);
    EXPECT_EQ(general["scan"]["barcodes"][0]["text"], "5901234123457");
    ASSERT_EQ(general["scan"].count("regions"), 1u);
    EXPECT_EQ(general["scan"]["regions"][0], general["scan"]["barcodes"][0]);
    // The pipeline ran on both roads.
    EXPECT_EQ(general.count("localization"), 1u);
    // Beside another symbology the general road serves EAN-13 under policy 0 too.
    const auto mixed = nlohmann::json::parse(
        inspect_file("multiformat/ean13.png", BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_CODE128, 0).json);
    ASSERT_EQ(mixed["scan"]["barcodes"].size(), 1u);
    EXPECT_EQ(mixed["scan"]["barcodes"][0]["text"], "5901234123457");
    EXPECT_EQ(mixed["scan"].count("regions"), 1u);
}

}  // namespace
