// Scanning an image the way a host does, through the C interface only, and collecting what it
// gets back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brontive.h"
#include "image_io.h"
#include "support/fixture.h"

namespace brontive::test {

struct HostRead {
    std::uint32_t format = 0;
    std::string text;
    std::string add_on = "-";  // "-" when the read carries none
    std::array<double, 8> polygon{};
};

struct HostScan {
    std::int32_t status = -1;
    std::vector<HostRead> barcodes;
    std::vector<brontive_undecoded> undecoded;  // inspections only
};

inline std::string copy_field(std::uint64_t result, std::size_t index, std::int32_t kind, std::int64_t length) {
    if (length < 0) return "-";
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    EXPECT_EQ(brontive_result_copy(result, index, kind, value.data(), value.size()), BRONTIVE_STATUS_OK);
    value.resize(static_cast<std::size_t>(length));
    return value;
}

// One scanner for one scan; with inspect, the undecoded regions are collected too.
inline HostScan host_scan(const tools::Image& image, const brontive_options& options, bool inspect) {
    HostScan scan;
    std::uint64_t scanner = 0, result = 0;
    EXPECT_EQ(brontive_scanner_create(&options, &scanner, nullptr), BRONTIVE_STATUS_OK);
    brontive_image record{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels, 0};
    char message[BRONTIVE_ERROR_BUFFER_SIZE];
    scan.status = inspect ? brontive_inspect(scanner, &record, nullptr, &result, message)
                          : brontive_scan(scanner, &record, nullptr, &result, message);
    brontive_scanner_destroy(scanner);
    if (scan.status != BRONTIVE_STATUS_OK) return scan;
    std::size_t count = 0;
    EXPECT_EQ(brontive_result_count(result, &count), BRONTIVE_STATUS_OK);
    for (std::size_t i = 0; i < count; ++i) {
        brontive_barcode_info info;
        EXPECT_EQ(brontive_result_barcode(result, i, &info), BRONTIVE_STATUS_OK);
        HostRead read;
        read.format = info.format;
        read.text = copy_field(result, i, BRONTIVE_COPY_TEXT, static_cast<std::int64_t>(info.text_len));
        read.add_on = copy_field(result, i, BRONTIVE_COPY_EAN_ADDON, info.ean_addon_len);
        std::copy(std::begin(info.polygon), std::end(info.polygon), read.polygon.begin());
        scan.barcodes.push_back(read);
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

// The JSON text of one inspection on a fresh scanner; its counts go to `info` when given.
inline std::string inspect_json(const tools::Image& image, const brontive_options& options,
                                brontive_scan_info* info = nullptr) {
    std::uint64_t scanner = 0, result = 0;
    EXPECT_EQ(brontive_scanner_create(&options, &scanner, nullptr), BRONTIVE_STATUS_OK);
    brontive_image record{image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels, 0};
    EXPECT_EQ(brontive_inspect(scanner, &record, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
    brontive_scanner_destroy(scanner);
    std::size_t length = 0;
    EXPECT_EQ(brontive_result_json_length(result, &length), BRONTIVE_STATUS_OK);
    std::string json(length + 1, '\0');
    EXPECT_EQ(brontive_result_copy_json(result, json.data(), json.size()), BRONTIVE_STATUS_OK);
    json.resize(length);
    if (info) {
        EXPECT_EQ(brontive_result_info(result, info), BRONTIVE_STATUS_OK);
    }
    brontive_result_destroy(result);
    return json;
}

// Scans the image once in every mode under each add-on policy (0 and 1 unless given) with the
// given symbologies and hands each successful scan to `check`; a failed scan fails the test there.
template <class Check>
void scan_every_mode_and_policy(const tools::Image& image, std::uint32_t formats, const Check& check,
                                std::initializer_list<std::uint32_t> policies = {0u, 1u}) {
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        for (const std::uint32_t policy : policies) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", add-on policy " + std::to_string(policy));
            const HostScan scan = host_scan(image, brontive_options{mode, formats, policy}, false);
            EXPECT_EQ(scan.status, BRONTIVE_STATUS_OK);
            if (scan.status == BRONTIVE_STATUS_OK) check(scan, policy);
        }
    }
}

// An image from tests/data as the file holds it (gray, RGB or RGBA).
inline tools::Image load_fixture(const std::string& path) {
    tools::Image image;
    std::string error;
    const std::string full = brontive::test::data_path(path);
    EXPECT_TRUE(tools::load_image(full, image, error)) << full << ": " << error;
    return image;
}

}  // namespace brontive::test
