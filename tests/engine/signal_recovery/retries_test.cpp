/*
 * Checks how a region that was found but perhaps not read is scanned again, from the choice of
 * crop to reads placed back in the frame. The full path runs on blank frames, where nothing can be
 * read and only cost and scan count matter, and on frames holding one Aztec symbol whose text and
 * corners are known. Up to three scans are made of a region, ending early once a read's outline
 * covers it, and the pixels used come off a budget the caller owns. Crop box, pixel copy,
 * enlargement, point containment and the rune filter are also tested alone, on inputs small enough
 * to work out by hand.
 */
#include "engine/signal_recovery/retries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/modes.h"
#include "engine/reads/containment.h"
#include "engine/modes.h"
#include "support/fixture.h"

namespace brontive::signal_recovery {
namespace {

// Corners run top-left, top-right, bottom-right, bottom-left, as x, y pairs. Detection polygons
// are checked in the same order below: elements 0 and 1 are the top-left corner, element 4 the
// right-hand x of the bottom-right one.
multiformat::regions::Region region(const char* name, float x0, float y0, float x1, float y1) {
    return {name, "", {x0, y0, x1, y0, x1, y1, x0, y1}, 2, 1.0f};
}

// On a blank frame no read can end the scans early, so a crop that fits gets all three, yet its
// area is taken from the budget once: 72 × 62 = 4464 for the plain crop. A refused crop leaves the
// budget as it was. In the 0x40000 case the region's own 500 × 420 = 210,000 pixels would fit; the
// margin of 108 makes it 608 × 528 = 321,024, past the limit of 262,144.
TEST(SignalRecoveryRetries, CropsAreChargedOnceAndOnlyWhenTheyFit) {
    const std::vector<std::uint8_t> blank(1000 * 1000, 255);
    struct Case {
        const char* what;
        multiformat::regions::Region r;
        std::uint64_t budget, left;
        std::size_t scans;
    };
    const float inf = INFINITY;
    const Case cases[] = {
        // Margin 40 × 0.2 + 8 = 16: columns 84 … 155, rows 84 … 145.
        {"plain crop", region("DataMatrix", 100, 100, 140, 130), 0x10000, 0x10000 - 72 * 62, 3},
        // Margin 14, cut at the frame's edges: columns and rows 0 … 33; columns 966 … 999, rows
        // 976 … 999.
        {"top-left corner", region("DataMatrix", -10, -10, 20, 20), 0x10000, 0x10000 - 34 * 34, 3},
        {"bottom-right corner", region("DataMatrix", 980, 990, 1010, 1020), 0x10000, 0x10000 - 34 * 24, 3},
        {"crop of 100 x 100 with one pixel too few", region("DataMatrix", 200, 200, 260, 260), 9999, 9999, 0},
        {"crop of 100 x 100 with just enough", region("DataMatrix", 200, 200, 260, 260), 10000, 0, 3},
        {"more than 0x40000 pixels", region("DataMatrix", 0, 0, 500, 420), 1u << 30, 1u << 30, 0},
        {"not finite", region("DataMatrix", 0, 0, inf, 20), 0x10000, 0x10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because the call lowers the budget it is given and the case table is const.
        std::uint64_t budget = c.budget;
        const auto scans = region_retries(kMedium, blank, 1000, 1000, 0x400, std::vector{c.r}, budget);
        EXPECT_EQ(budget, c.left);
        ASSERT_EQ(scans.size(), c.scans);
        for (const auto& s : scans) {
            EXPECT_TRUE(s.truncated);
            EXPECT_TRUE(s.detections.empty());
        }
    }
    // A crop two pixels wide is too thin to scan and costs nothing.
    const std::vector<std::uint8_t> narrow(2 * 50, 255);
    std::uint64_t budget = 100;
    EXPECT_TRUE(region_retries(kMedium, narrow, 2, 50, 0x400,
                               std::vector{region("DataMatrix", 0, 10, 2, 30)}, budget).empty());
    EXPECT_EQ(budget, 100u);
}

TEST(SignalRecoveryRetries, ReadsMapBackIntoTheFrame) {
    // An Aztec symbol at (300, 200) of a larger frame; the region lies just inside its outline.
    const tools::Image aztec = test::load_gray_fixture("aztec/compact_upright.png");
    const std::uint64_t w = 640, h = 480;
    std::vector<std::uint8_t> frame(w * h, 255);
    for (std::uint64_t y = 0; y < aztec.height; ++y)
        for (std::uint64_t x = 0; x < aztec.width; ++x) frame[(200 + y) * w + 300 + x] = aztec.pixels[y * aztec.width + x];
    // The symbol fills 16 to 92 of the fixture, so 316 to 392 across the frame. The region starts
    // and ends 2 pixels inside that, enough for the read's outline to cover it and stop the scans
    // after the first.
    const auto r = region("Aztec", 318, 218, 390, 290);
    for (const Mode* mode : {&kMedium, &kHigh, &kVeryHigh}) {
        std::uint64_t budget = mode->pixel_budget;
        const auto scans = region_retries(*mode, frame, w, h, 0x1000, std::vector{r}, budget);
        ASSERT_EQ(scans.size(), 1u);  // the plain crop reads it
        ASSERT_EQ(scans[0].detections.size(), 1u);
        const auto& d = scans[0].detections[0];
        EXPECT_EQ(d.text, "Aztec Code 2D!");
        EXPECT_NEAR(d.polygon[0], 316.0f, 1.5f);
        EXPECT_NEAR(d.polygon[1], 216.0f, 1.5f);
        EXPECT_TRUE(covered(r.quad, d.polygon));
    }
}

TEST(SignalRecoveryRetries, EnlargedCropReadsMapBackAtHalfScale) {
    // The same symbol drawn at a third of its size, about 1.3 pixels a module.
    const tools::Image big = test::load_gray_fixture("aztec/compact_upright.png");
    const std::uint64_t n = big.width / 3, w = 200, h = 160;
    std::vector<std::uint8_t> frame(w * h, 255);
    // Takes the middle pixel of each 3 × 3 block. As n is rounded down, the last column read, 3n -
    // 2, stays inside the fixture.
    for (std::uint64_t y = 0; y < n; ++y)
        for (std::uint64_t x = 0; x < n; ++x) frame[(50 + y) * w + 60 + x] = big.pixels[(3 * y + 1) * big.width + 3 * x + 1];
    // The symbol's near edge, 16 in the fixture, at a third of the size; its far edge is 92 / 3.
    const float lo = 16.0f / 3.0f;
    const auto r = region("Aztec", 60 + lo, 50 + lo, 60 + 92.0f / 3, 50 + 92.0f / 3);
    std::uint64_t budget = kHigh.pixel_budget;
    const auto scans = region_retries(kHigh, frame, w, h, 0x1000, std::vector{r}, budget);
    ASSERT_FALSE(scans.empty());
    // Region and outline agree to a fraction of a pixel, so no crop's read covers the region for
    // certain, and all three are scanned.
    ASSERT_EQ(scans.size(), 3u);
    // The earlier scans may read the symbol, but an outline covering the region would have ended
    // the retries before the third.
    for (int i = 0; i < 2; ++i) {
        for (const auto& d : scans[i].detections) EXPECT_FALSE(covered(r.quad, d.polygon));
    }
    const auto& last = scans.back();
    ASSERT_EQ(last.detections.size(), 1u) << scans.size();
    EXPECT_EQ(last.detections[0].text, "Aztec Code 2D!");
    // The crop begins near x = 52, so the corner at 65.3 lies about 27 pixels into the doubled
    // crop. Without halving it would land near 79, far outside the tolerance.
    EXPECT_NEAR(last.detections[0].polygon[0], 60 + lo, 1.0f);
    EXPECT_NEAR(last.detections[0].polygon[1], 50 + lo, 1.0f);
    EXPECT_NEAR(last.detections[0].polygon[4], 60 + 92.0f / 3, 1.0f);
}

// A text goes when it is exactly three digits; the value is not looked at, so 999 goes although
// runes end at 255. The group must be 0x1000 and nothing else: 0x1200 has that bit too and keeps
// all five.
TEST(SignalRecoveryRetries, RuneTextsGoOnlyFromAztecAlone) {
    auto list = [] {
        std::vector<multiformat::Detection> out;
        for (const char* text : {"017", "0170", "01a", "Aztec", "999"}) {
            multiformat::Detection d;
            d.format = "Aztec";
            d.text = text;
            out.push_back(d);
        }
        return out;
    };
    auto aztec = list();
    drop_rune_texts(aztec, 0x1000);
    ASSERT_EQ(aztec.size(), 3u);
    EXPECT_EQ(aztec[0].text, "0170");
    EXPECT_EQ(aztec[1].text, "01a");
    EXPECT_EQ(aztec[2].text, "Aztec");
    for (std::uint32_t group : {0x400u, 0x200u, 0x1200u}) {
        auto other = list();
        drop_rune_texts(other, group);
        EXPECT_EQ(other.size(), 5u) << group;
    }
}

// The weights 9, 3, 3 and 1 add up to 16, so adding 8 and shifting by 4 divides with rounding.
TEST(SignalRecoveryRetries, TwofoldEnlargement) {
    const std::vector<std::uint8_t> crop{0, 100, 200, 40};  // 2 × 2
    const auto e = enlarge(crop, 2, 2);
    ASSERT_EQ(e.size(), 16u);
    // Output (0, 0): 9·0 + 3·0 + 3·0 + 0 → 0 (neighbours clamp to the pixel itself).
    EXPECT_EQ(e[0], 0);
    // Output (1, 0): T = 0, Tn = 1, S = Sn = 0: (9·0 + 3·0 + 3·100 + 100 + 8) >> 4 = 25.
    EXPECT_EQ(e[1], 25);
    // Output (1, 1): (9·0 + 3·200 + 3·100 + 40 + 8) >> 4 = 59.
    EXPECT_EQ(e[4 + 1], 59);
    EXPECT_EQ(e[15], 40);
    // A 3 × 2 crop needs six bytes and there are four.
    EXPECT_TRUE(enlarge(crop, 3, 2).empty());
}

// Edges count as inside, with a small tolerance: 1e-7 outside passes, 0.01 does not. A quad
// without area contains nothing, not even a point on its line. In covered the inner quad comes
// first, and one corner outside is enough to fail.
TEST(Containment, PointsInsideOnTheEdgesAndOutside) {
    const formats::QuadCorners unit{0, 0, 1, 0, 1, 1, 0, 1};
    EXPECT_TRUE(formats::contains_point(0.5, 0.5, unit));
    EXPECT_TRUE(formats::contains_point(0, 0, unit));
    EXPECT_TRUE(formats::contains_point(1, 0.5, unit));
    EXPECT_TRUE(formats::contains_point(1 + 1e-7, 0.5, unit));
    EXPECT_FALSE(formats::contains_point(1.01, 0.5, unit));
    EXPECT_TRUE(formats::contains_point(0.5, 0.5, {0, 0, 0, 1, 1, 1, 1, 0}));  // other winding
    EXPECT_FALSE(formats::contains_point(0.5, 0.5, {0, 0, 1, 1, 2, 2, 3, 3}));  // no area
    EXPECT_FALSE(formats::contains_point(NAN, 0.5, unit));
    EXPECT_FALSE(formats::contains_point(0.5, 0.5, {0, 0, 1, 0, 1, INFINITY, 0, 1}));
    EXPECT_TRUE(covered({0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f}, {0, 0, 1, 0, 1, 1, 0, 1}));
    EXPECT_FALSE(covered({0.1f, 0.1f, 1.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f}, {0, 0, 1, 0, 1, 1, 0, 1}));
}

TEST(SignalRecoveryCropBox, WidenedByAFifthAndEightPixelsWithinTheFrame) {
    struct Case {
        const char* what;
        multiformat::Quad quad;
        std::optional<CropBox> box;
    };
    const float inf = INFINITY;
    const Case cases[] = {
        // Margin 40 × 0.2 + 8 = 16.
        {"inside", {40, 30, 80, 30, 80, 60, 40, 60}, CropBox{24, 14, 72, 62}},
        {"cut at the top-left", {-10, -10, 20, -10, 20, 20, -10, 20}, CropBox{0, 0, 34, 34}},
        {"cut at the bottom-right", {180, 90, 210, 90, 210, 120, 180, 120}, CropBox{166, 76, 34, 24}},
        {"outside the frame", {300, 300, 310, 300, 310, 310, 300, 310}, std::nullopt},
        {"not finite", {0, 0, inf, 0, inf, 20, 0, 20}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto box = crop_box(c.quad, 200, 100);
        // Must stop the test on a mismatch, since both boxes are dereferenced below.
        ASSERT_EQ(box.has_value(), c.box.has_value());
        if (!box) continue;
        EXPECT_EQ(box->x0, c.box->x0);
        EXPECT_EQ(box->y0, c.box->y0);
        EXPECT_EQ(box->cols, c.box->cols);
        EXPECT_EQ(box->rows, c.box->rows);
    }
    // A box under three pixels a side is no crop.
    EXPECT_FALSE(crop_box({0, 0, 0, 0, 0, 40, 0, 40}, 2, 50).has_value());
}

// Each pixel holds its own index, so the values show where they came from: column 1 of row 2 is 2
// × 5 + 1 = 11, and the next row starts 5 later at 16.
TEST(SignalRecoveryCopyCrop, RowsPackedFromTheFrame) {
    std::vector<std::uint8_t> frame(5 * 4);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(copy_crop(frame, 5, CropBox{1, 2, 3, 2}), (std::vector<std::uint8_t>{11, 12, 13, 16, 17, 18}));
}

}  // namespace
}  // namespace brontive::signal_recovery
