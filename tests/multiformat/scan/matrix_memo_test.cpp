#include "multiformat/scan/matrix_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"
#include "multiformat/binarization/images.h"
#include "multiformat/scan/scan.h"
#include "support/fixture.h"
#include "support/format.h"

namespace brontive::multiformat {
namespace {

// A gray page of packed rows, with fixtures pasted onto it.
using Canvas = tools::Image;

GrayImage view(const Canvas& c) { return GrayImage{c.pixels, c.width, c.height}; }

void paste(Canvas& c, const std::string& fixture, std::uint64_t x0, std::uint64_t y0) {
    const tools::Image g = test::load_gray_fixture(fixture);
    for (std::uint64_t y = 0; y < g.height && y0 + y < c.height; ++y)
        for (std::uint64_t x = 0; x < g.width && x0 + x < c.width; ++x)
            c.pixels[(y0 + y) * c.width + x0 + x] = g.pixels[y * g.width + x];
}

// Decodable QR Code, Data Matrix, Aztec and PDF417 symbols on one white page, and a QR Code and
// a Data Matrix with their middles wiped: located, not decoded, so regions as well.
Canvas page() {
    Canvas c{820, 650, 1, std::vector<std::uint8_t>(820 * 650, 255)};
    paste(c, "multiformat/datamatrix.png", 10, 10);
    paste(c, "multiformat/aztec.png", 130, 10);
    paste(c, "multiformat/matrix-pair.png", 260, 10);
    paste(c, "qr/png_v3.png", 500, 10);
    paste(c, "multiformat/pdf417.png", 10, 150);
    paste(c, "qr/png_v3.png", 10, 330);
    paste(c, "multiformat/datamatrix.png", 330, 330);
    auto wipe = [&](std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) std::fill_n(c.pixels.begin() + static_cast<std::ptrdiff_t>(y * c.width + x0), x1 - x0, 255);
    };
    wipe(10 + 70, 330 + 100, 10 + 226, 330 + 196);
    wipe(330 + 30, 330 + 30, 330 + 74, 330 + 74);
    return c;
}

struct Pass {
    regions::Regions regions;
    std::vector<Detection> found;
    bool truncated = false;
};

Pass run(const Canvas& c, std::uint32_t flags, ScanDepth effort, MatrixMemo* memo, regions::Regions start = {},
         const AztecSearch& aztec = {}) {
    Pass p;
    p.regions = std::move(start);
    matrix_pass(view(c), flags, effort, p.regions, p.found, p.truncated, aztec, memo);
    return p;
}

void expect_same(const Pass& a, const Pass& b, const std::string& what) {
    ASSERT_EQ(a.found.size(), b.found.size()) << what;
    for (std::size_t i = 0; i < a.found.size(); ++i) {
        EXPECT_EQ(a.found[i].format, b.found[i].format) << what << " #" << i;
        EXPECT_EQ(a.found[i].text, b.found[i].text) << what << " #" << i;
        EXPECT_EQ(a.found[i].polygon, b.found[i].polygon) << what << " #" << i;
        EXPECT_EQ(a.found[i].support, b.found[i].support) << what << " #" << i;
        EXPECT_EQ(a.found[i].error, b.found[i].error) << what << " #" << i;
    }
    ASSERT_EQ(a.regions.regions.size(), b.regions.regions.size()) << what;
    for (std::size_t i = 0; i < a.regions.regions.size(); ++i) {
        EXPECT_EQ(a.regions.regions[i].name, b.regions.regions[i].name) << what << " region " << i;
        EXPECT_EQ(a.regions.regions[i].quad, b.regions.regions[i].quad) << what << " region " << i;
        EXPECT_EQ(a.regions.regions[i].score, b.regions.regions[i].score) << what << " region " << i;
        EXPECT_EQ(a.regions.regions[i].support, b.regions.regions[i].support) << what << " region " << i;
    }
    EXPECT_EQ(a.regions.overflow, b.regions.overflow) << what;
    EXPECT_EQ(a.truncated, b.truncated) << what;
}

constexpr std::uint32_t kAll = format::QRCode | format::DataMatrix | format::Aztec | format::MaxiCode | format::PDF417;

TEST(MatrixMemo, ReplayedPassesEqualFreshOnes) {
    const Canvas c = page();
    const Pass fresh = run(c, kAll, ScanDepth::Standard, nullptr);
    ASSERT_GE(fresh.found.size(), 4u);
    ASSERT_FALSE(fresh.regions.regions.empty());

    struct Case {
        const char* what;
        std::uint32_t flags;
        ScanDepth effort;
    };
    const Case cases[] = {
        {"all at Quick", kAll, ScanDepth::Quick},
        {"all at Standard", kAll, ScanDepth::Standard},
        {"all at Thorough (sharpened QR pass)", kAll, ScanDepth::Thorough},
        {"all at Exhaustive", kAll, ScanDepth::Exhaustive},
        {"Data Matrix and PDF417", format::DataMatrix | format::PDF417, ScanDepth::Standard},
        {"PDF417 after no QR Code", format::Aztec | format::PDF417, ScanDepth::Quick},
    };
    // One memo over every case: each depth of QR Code is kept apart, and what one selection
    // left is replayed into the next.
    MatrixMemo memo;
    for (const Case& k : cases) {
        const Pass plain = run(c, k.flags, k.effort, nullptr);
        expect_same(run(c, k.flags, k.effort, &memo), plain, std::string(k.what) + ", first");
        expect_same(run(c, k.flags, k.effort, &memo), plain, std::string(k.what) + ", replayed");
    }
}

TEST(MatrixMemo, AGivenAztecSearchNeitherFillsNorTakesTheSharedOne) {
    const Canvas c = page();
    // A search that finds nothing: the pass that uses it must not leave its outcome as the
    // shared detector's, nor take the shared one.
    const AztecSearch none = [](binarization::Images&, regions::Regions&, std::vector<Detection>&) { return false; };
    MatrixMemo memo;
    expect_same(run(c, kAll, ScanDepth::Standard, &memo, {}, none), run(c, kAll, ScanDepth::Standard, nullptr, {}, none),
                "own search first");
    const Pass shared = run(c, kAll, ScanDepth::Standard, nullptr);
    ASSERT_TRUE(std::any_of(shared.found.begin(), shared.found.end(), [](const Detection& d) { return d.format == "Aztec"; }));
    expect_same(run(c, kAll, ScanDepth::Standard, &memo), shared, "shared search after");
    expect_same(run(c, kAll, ScanDepth::Standard, &memo, {}, none), run(c, kAll, ScanDepth::Standard, nullptr, {}, none),
                "own search again");
}

// A list that already holds regions: where the detectors' additions meet the cap or regions of
// their own symbology, the kept outcome is not what they make, and they run.
TEST(MatrixMemo, ListsNearTheCapOrWithTheSymbologyAreNotReplayedOnto) {
    const Canvas c = page();
    const Pass fresh = run(c, kAll, ScanDepth::Standard, nullptr);
    ASSERT_FALSE(fresh.regions.regions.empty());

    struct Case {
        const char* what;
        regions::Regions start;
    };
    std::vector<Case> cases;
    for (const std::size_t held : {regions::kMaxRegions - 1, regions::kMaxRegions - fresh.regions.regions.size()}) {
        regions::Regions start;
        for (std::size_t i = 0; i < held; ++i) {
            const float x = static_cast<float>(i % 32) * 3.0f, y = 1000.0f + static_cast<float>(i / 32) * 3.0f;
            start.add("Code128", {x, y, x + 2, y, x + 2, y + 2, x, y + 2}, 1, 1.0f);
        }
        ASSERT_EQ(start.regions.size(), held);
        cases.push_back({held == regions::kMaxRegions - 1 ? "one place left" : "just too few places", std::move(start)});
    }
    {
        // Every region the detectors locate, held already at a better score: they yield to it.
        regions::Regions start;
        for (const auto& r : fresh.regions.regions) start.add(r.name, r.quad, r.support, 2.0f);
        cases.push_back({"their regions held", std::move(start)});
    }
    MatrixMemo memo;
    run(c, kAll, ScanDepth::Standard, &memo);  // fills the memo on an empty list
    for (const Case& k : cases) {
        expect_same(run(c, kAll, ScanDepth::Standard, &memo, k.start), run(c, kAll, ScanDepth::Standard, nullptr, k.start),
                    k.what);
    }
}

TEST(MatrixMemo, EachQrCodeDepthKeepsItsOwnOutcome) {
    const Canvas c = page();
    MatrixMemo memo;
    const auto kept = [&](MatrixDetector d) { return (*memo.outcomes_of(view(c)))[static_cast<std::size_t>(d)].has_value(); };
    run(c, format::QRCode, ScanDepth::Quick, &memo);
    EXPECT_TRUE(kept(MatrixDetector::QrCode));
    run(c, format::QRCode, ScanDepth::Standard, &memo);  // the same four images, no sharpened copy
    EXPECT_FALSE(kept(MatrixDetector::QrCodeSix));
    run(c, format::QRCode, ScanDepth::Thorough, &memo);
    EXPECT_TRUE(kept(MatrixDetector::QrCodeSix));
    EXPECT_FALSE(kept(MatrixDetector::QrCodeExtra));
    run(c, format::QRCode, ScanDepth::Exhaustive, &memo);
    EXPECT_TRUE(kept(MatrixDetector::QrCodeExtra));
    EXPECT_FALSE(kept(MatrixDetector::DataMatrix));  // nothing else was selected
}

TEST(MatrixMemo, OutcomesAreKeptByTheImageContent) {
    Canvas a = page();
    Canvas b = a;
    b.pixels[0] = 0;  // one pixel apart
    MatrixMemo memo;
    MatrixMemo::Outcomes* kept = memo.outcomes_of(view(a));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(memo.outcomes_of(view(a)), kept);
    Canvas copy = a;  // the same content in another buffer
    EXPECT_EQ(memo.outcomes_of(view(copy)), kept);
    EXPECT_NE(memo.outcomes_of(view(b)), kept);
    // The same bytes read in rows of another width are another image.
    const GrayImage reshaped{a.pixels, a.width / 2, a.height * 2};
    EXPECT_NE(memo.outcomes_of(reshaped), kept);

    // Past kMaxImages images the memo keeps no more, and their passes simply run.
    MatrixMemo full;
    for (std::size_t i = 0; i < MatrixMemo::kMaxImages; ++i) {
        Canvas other = a;
        other.pixels[1] = static_cast<std::uint8_t>(i);
        EXPECT_NE(full.outcomes_of(view(other)), nullptr);
    }
    Canvas last = a;
    last.pixels[1] = 200;
    EXPECT_EQ(full.outcomes_of(view(last)), nullptr);
    expect_same(run(last, kAll, ScanDepth::Standard, &full), run(last, kAll, ScanDepth::Standard, nullptr), "full memo");
}

}  // namespace
}  // namespace brontive::multiformat
