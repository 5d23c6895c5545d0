/*
 * Checks that one call of scan reads several kinds of matrix symbol from a gray frame and keeps to
 * the kinds whose mask bits are set. The tests paste fixture images onto a light frame, or load
 * one directly, pass bytes, size, mask and depth to scan, and compare the detections with known
 * texts. A size that does not fit the buffer must give no detections. The last test leaves scan
 * aside and holds the row transition helper to the same answer with and without a run cache.
 */
#include "engine/matrix_frontend/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/modes.h"
#include "engine/modes.h"
#include "multiformat/binarization/images.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/fixture.h"

namespace brontive::matrix_frontend {
namespace {

using multiformat::ScanDepth;

struct Frame {
    // Row-major, one byte per pixel: pixel (x, y) is gray[y * width + x].
    std::vector<std::uint8_t> gray;
    std::uint64_t width = 0, height = 0;
};

// Fixtures pasted onto one light frame at the given places.
Frame compose(std::uint64_t width, std::uint64_t height,
              const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>& parts) {
    Frame f{std::vector<std::uint8_t>(width * height, 255), width, height};
    for (const auto& [file, x0, y0] : parts) {
        const tools::Image img = test::load_gray_fixture(file);
        // A part that reaches past the right or bottom edge is clipped, which also keeps the write
        // inside gray. A later part overwrites an earlier one, light pixels included, so the
        // places must not overlap.
        for (std::uint64_t y = 0; y < img.height && y0 + y < height; ++y)
            for (std::uint64_t x = 0; x < img.width && x0 + x < width; ++x)
                f.gray[(y0 + y) * width + x0 + x] = img.pixels[y * img.width + x];
    }
    return f;
}

// The mask bits that select a symbology here. 0x1000 on its own selects Aztec.
constexpr std::uint32_t kAll = 0x200 | 0x400 | 0x800 | 0x1000 | 0x20000;

TEST(MatrixFrontend, ReadsEverySymbologyOfOneFrameSortedAndOnce) {
    const Frame f = compose(960, 720, {{"maxicode/plain.png", 0, 0},
                                       {"qr/png_v3.png", 650, 0},
                                       {"aztec/compact_upright.png", 650, 310},
                                       {"datamatrix/square.png", 650, 430},
                                       {"pdf417/text_upright.png", 650, 530}});
    // Each mode with the QR Code pass its engine front asks for.
    const std::pair<const Mode*, ScanDepth> modes[] = {{&kLow, ScanDepth::Quick},
                                                       {&kMedium, ScanDepth::Standard},
                                                       {&kHigh, ScanDepth::Thorough},
                                                       {&kVeryHigh, ScanDepth::Exhaustive}};
    for (const auto& [mode, effort] : modes) {
        {
            SCOPED_TRACE(static_cast<int>(effort));
            const auto scan = matrix_frontend::scan(*mode, f.gray, f.width, f.height, kAll, effort);
            std::vector<std::string> got;
            for (const auto& d : scan.detections) got.push_back(d.format + ":" + d.text);
            // Detections come ordered by support, as the loop below checks, so the strings are
            // sorted to compare them whatever that order is. A symbol read twice would still fail,
            // because the vectors would differ in length.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, (std::vector<std::string>{
                               "Aztec:Aztec Code 2D!", "DataMatrix:Hello, world",
                               "MaxiCode:Plain MaxiCode",
                               "PDF417:PDF417 reader fixture: Hello, World! 0123456789",
                               "QRCode:Hello PNG"}));
            for (std::size_t i = 1; i < scan.detections.size(); ++i)
                EXPECT_GE(scan.detections[i - 1].support, scan.detections[i].support);
            EXPECT_EQ(scan.lines, 0u);
            // No region is left that a read of its own symbology explains.
            for (const auto& r : scan.regions) {
                for (const auto& d : scan.detections) {
                    if (d.format == r.name) {
                        // Only a region and a detection of the same symbology are compared, and a
                        // coverage of exactly 0.7 already fails.
                        EXPECT_LT(multiformat::regions::region_coverage(r.quad, d.polygon), 0.7f) << r.name;
                    }
                }
            }
        }
    }
    // Only what the mask selects is read.
    const auto aztec = matrix_frontend::scan(kMedium, f.gray, f.width, f.height, 0x1000, ScanDepth::Standard);
    // The frame still holds the four other symbols, so a single detection shows that the mask was
    // applied. The assertion also guards the index below.
    ASSERT_EQ(aztec.detections.size(), 1u);
    EXPECT_EQ(aztec.detections[0].format, "Aztec");
}

TEST(MatrixFrontend, MaxiCodeSetReadsInFullAndNeverAsAztec) {
    // Aztec and MaxiCode selected; the modes' fronts differ only in the budgets of their Aztec
    // search.
    for (const Mode* mode : {&kMedium}) {
        // Column 0 names the image and column 3 holds the expected text in hex, which from_hex
        // decodes before the comparison.
        for (const auto& row : test::read_table("maxicode/set/manifest.tsv", 4)) {
            SCOPED_TRACE(row[0]);
            const tools::Image img = test::load_gray_fixture("maxicode/set/" + row[0]);
            const auto scan = matrix_frontend::scan(*mode, img.pixels, img.width, img.height, 0x21000, ScanDepth::Standard);
            // An Aztec misread beside the MaxiCode would make two detections; one in its place
            // would fail the format check.
            ASSERT_EQ(scan.detections.size(), 1u);
            EXPECT_EQ(scan.detections[0].format, "MaxiCode");
            EXPECT_EQ(scan.detections[0].text, test::from_hex(row[3]));
        }
    }
}

TEST(MatrixFrontend, NothingSelectedOrTooFewBytesGivesAnEmptyScan) {
    const Frame f = compose(200, 200, {{"aztec/compact_upright.png", 40, 40}});
    // Neither mask shares a bit with kAll: 0x1FF covers the bits below 0x200, and the other four
    // lie between 0x1000 and 0x20000. The last line of the test reads this same frame with 0x1000,
    // so the empty result here comes from the mask.
    for (std::uint32_t mask : {0u, 0x1FFu | 0x2000u | 0x4000u | 0x8000u | 0x10000u}) {
        const auto scan = matrix_frontend::scan(kMedium, f.gray, f.width, f.height, mask, ScanDepth::Standard);
        EXPECT_TRUE(scan.detections.empty());
        EXPECT_TRUE(scan.regions.empty());
        EXPECT_FALSE(scan.truncated);
    }
    // A buffer one byte short of the frame is not read at all.
    const std::span<const std::uint8_t> short_by_one(f.gray.data(), f.gray.size() - 1);
    EXPECT_TRUE(matrix_frontend::scan(kMedium, short_by_one, 200, 200, kAll, ScanDepth::Standard).detections.empty());
    EXPECT_TRUE(matrix_frontend::scan(kMedium, f.gray, 0, 200, kAll, ScanDepth::Standard).detections.empty());
    // The product UINT64_MAX * 2 does not fit 64 bits and wraps to 2^64 - 2, so a size check must
    // allow for overflow.
    EXPECT_TRUE(matrix_frontend::scan(kMedium, f.gray, UINT64_MAX, 2, kAll, ScanDepth::Standard).detections.empty());
    // The counter-check: with its true size the same buffer gives one read, so the empty results
    // above come from the sizes and not from the picture.
    EXPECT_EQ(matrix_frontend::scan(kMedium, f.gray, 200, 200, 0x1000, ScanDepth::Standard).detections.size(), 1u);
}

TEST(MatrixFrontend, RowProviderGivesTheSameOffsetsCachedOrNot) {
    const Frame f = compose(120, 120, {{"aztec/compact_upright.png", 6, 6}});
    multiformat::binarization::Images images(f.gray, f.width, f.height);
    const auto with_runs = images.get_with_runs(0, 2);
    auto* cache = const_cast<multiformat::binarization::RunCache*>(&with_runs.runs);
    for (std::uint64_t y : {0u, 50u, 51u, 119u}) {
        SCOPED_TRACE(y);
        const auto row = with_runs.image.subspan(y * f.width, f.width);
        // The stale 99 in got and none would show up in the comparison if the function appended to
        // its output instead of replacing it.
        std::vector<std::uint64_t> expected, got{99}, none{99};
        multiformat::transition_offsets_into(row, expected);
        cached_row_transitions(cache, y, row, f.width, got);
        cached_row_transitions(nullptr, y, row, f.width, none);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(none, expected);
        // Rows 0 and 50 must have an entry and rows 51 and 119 none, so the calls with a cache
        // cover both a hit and a miss. A miss must give the same offsets and leave no entry
        // behind.
        EXPECT_EQ(cache->find(y) != nullptr, y % 2 == 0);
    }
}

}  // namespace
}  // namespace brontive::matrix_frontend
