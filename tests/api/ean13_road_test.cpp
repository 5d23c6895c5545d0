// EAN-13 alone without add-ons in the medium mode: the retail pipeline reads it, and an
// inspection returns the pipeline's report.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/host_scan.h"
#include "brontive.h"
#include "image_io.h"

namespace {

using brontive::test::load_fixture;

struct Inspected {
    std::vector<std::string> texts;
    std::string json;
};

Inspected inspect_file(const std::string& path, std::uint32_t formats, std::uint32_t policy) {
    const auto image = load_fixture(path);
    Inspected out;
    brontive_options options{1, formats, policy};
    std::uint64_t scanner = 0, result = 0;
    EXPECT_EQ(brontive_scanner_create(&options, &scanner, nullptr), BRONTIVE_STATUS_OK);
    brontive_image record{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels, 0};
    EXPECT_EQ(brontive_inspect(scanner, &record, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
    brontive_scanner_destroy(scanner);
    std::size_t count = 0;
    EXPECT_EQ(brontive_result_count(result, &count), BRONTIVE_STATUS_OK);
    for (std::size_t i = 0; i < count; ++i) {
        brontive_barcode_info info;
        EXPECT_EQ(brontive_result_barcode(result, i, &info), BRONTIVE_STATUS_OK);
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
