// QR Code symbols through the public C interface, in every mode: what a host gets back for
// clean, dim, partly covered, several and unreadable symbols.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brontive.h"
#include "api/host_scan.h"
#include "core/qr_frontend/drawn_qr.h"
#include "image_io.h"

namespace {

struct Scan {
    std::int32_t status = -1;
    std::vector<std::string> texts;  // sorted
    std::vector<brontive_undecoded> undecoded;
};

Scan scan_qr(const brontive::tools::Image& image, std::uint32_t mode) {
    const auto host = brontive::test::host_scan(image, {mode, BRONTIVE_FORMAT_QRCODE, 0}, true);
    Scan scan{host.status, {}, host.undecoded};
    for (const auto& read : host.barcodes) {
        EXPECT_EQ(read.format, BRONTIVE_FORMAT_QRCODE);
        scan.texts.push_back(read.text);
    }
    std::sort(scan.texts.begin(), scan.texts.end());
    return scan;
}

brontive::tools::Image load(const std::string& name) { return brontive::test::load_fixture("qr_driver/" + name); }

TEST(QrEndToEnd, EveryModeReadsTheFixtures) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"v7.png", {"One finder is enough from version 7 upward"}},
        {"v10.png", {"Version ten symbol, two finders visible"}},
        {"low-contrast.png", {"Low contrast"}},
        {"several.png", {"First of three", "Second of three", "Third of three"}},
        {"structured-append.png", {"Structured ", "append"}},
    };
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        for (const auto& [file, texts] : cases) {
            const Scan scan = scan_qr(load(file), mode);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK) << file;
            EXPECT_EQ(scan.texts, texts) << file << " mode " << mode;
        }
    }
}

TEST(QrEndToEnd, ColourInputAndCoveredFinder) {
    // The version 7 symbol as RGB with its top-left and bottom-left finders painted out: only
    // the version block beside the top-right finder tells its size.
    const brontive::tools::Image gray = load("v7.png");
    brontive::tools::Image rgb;
    rgb.width = gray.width;
    rgb.height = gray.height;
    rgb.channels = 3;
    for (std::uint32_t y = 0; y < gray.height; ++y) {
        for (std::uint32_t x = 0; x < gray.width; ++x) {
            const bool covered = x >= 24 && x < 24 + 48 && ((y >= 24 && y < 72) || (y >= 24 + 37 * 6 && y < 24 + 45 * 6));
            const std::uint8_t v = covered ? 255 : gray.pixels[y * gray.width + x];
            rgb.pixels.insert(rgb.pixels.end(), {v, v, v});
        }
    }
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(scan_qr(rgb, mode).texts,
                  std::vector<std::string>{"One finder is enough from version 7 upward"})
            << "mode " << mode;
    }
}

TEST(QrEndToEnd, UnreadableSymbolIsReportedAsUndecodedRegion) {
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        const Scan scan = scan_qr(load("damaged.png"), mode);
        ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
        EXPECT_TRUE(scan.texts.empty());
        ASSERT_EQ(scan.undecoded.size(), 1u) << "mode " << mode;
        EXPECT_EQ(scan.undecoded[0].format, BRONTIVE_FORMAT_QRCODE);
        // The region covers the symbol: 174 pixels square after the 24-pixel quiet zone.
        for (int k = 0; k < 8; ++k) {
            const double v = scan.undecoded[0].polygon[k];
            EXPECT_LT(std::min(std::abs(v - 24.0), std::abs(v - 198.0)), 4.0) << k;
        }
    }
}

// Drawn symbols that only the recoveries of the cores' QR reader read: bent along its rows
// (from the very_high mode's effort), and with two finders painted out (single finder).
TEST(QrEndToEnd, BentAndSingleFinderSymbolsThroughTheQrOnlySelection) {
    namespace qf = brontive::qr_frontend::testing;
    const auto modules = qf::load_modules("v7-modules.txt");
    auto image = [&](const qf::Drawing& d) {
        const qf::Gray g = qf::draw(modules, d);
        return brontive::tools::Image{static_cast<std::uint32_t>(g.width),
                                      static_cast<std::uint32_t>(g.height), 1, g.pixels};
    };
    const std::vector<std::string> text = {"QR front end, version 7 with a version block"};
    const auto bent = image({.module = 5, .bend = 1.5});
    EXPECT_TRUE(scan_qr(bent, 2).texts.empty());
    EXPECT_EQ(scan_qr(bent, 3).texts, text);
    const auto single = image({.module = 4, .blanked = qf::kTopLeft | qf::kTopRight});
    for (std::uint32_t mode = 0; mode < 4; ++mode) EXPECT_EQ(scan_qr(single, mode).texts, text) << mode;
}

}  // namespace
