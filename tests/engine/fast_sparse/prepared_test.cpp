/*
 * Checks that a page with little content is scanned through a crop around that content, and that
 * the results still refer to the whole page. Small canvases with dark rectangles pin down when a
 * crop is taken, how wide its margin is and how it stops at the image border. A symbol pasted into
 * a large page is then scanned through the crop and compared, corner by corner, with a scan of the
 * symbol alone.
 */
#include "engine/fast_sparse/prepared.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/modes.h"
#include "engine/modes.h"
#include "support/fixture.h"

namespace brontive::fast_sparse {
namespace {

// A page with one byte per pixel, stored row by row without padding. The buffer is sized from the
// constructor's parameters because `width` and `height` are declared after it and are not yet set
// at that point.
struct Canvas {
    std::vector<std::uint8_t> pixels;
    std::uint64_t width, height;
    Canvas(std::uint64_t w, std::uint64_t h, std::uint8_t fill) : pixels(w * h, fill), width(w), height(h) {}
    // The rectangle has to lie within the page, since nothing is clipped here: an x beyond the
    // width would land in the next row.
    void fill(std::uint64_t x0, std::uint64_t y0, std::uint64_t w, std::uint64_t h, std::uint8_t value) {
        for (std::uint64_t y = y0; y < y0 + h; ++y)
            for (std::uint64_t x = x0; x < x0 + w; ++x) pixels[y * width + x] = value;
    }
    Prepared prepare() const { return Prepared(pixels, width, height); }
};

TEST(FastSparsePrepared, CropAroundTheContentOnlyWhenItIsSmall) {
    Canvas white(64, 64, 255);
    EXPECT_TRUE(white.prepare().blank());
    EXPECT_FALSE(white.prepare().has_crop());
    // A blank page yields an empty scan that is not marked as truncated, unlike the cropped scan
    // in the next test.
    const multiformat::Scan none = white.prepare().scan(formats::kMedium, 0x2000, multiformat::ScanDepth::Quick);
    EXPECT_TRUE(none.detections.empty() && none.regions.empty());
    EXPECT_FALSE(none.truncated);

    // A 100 x 40 block: margin 32 around it.
    Canvas block(1000, 1000, 255);
    block.fill(450, 480, 100, 40, 0);
    const Prepared p = block.prepare();
    ASSERT_TRUE(p.has_crop());
    EXPECT_FALSE(p.blank());
    // Each side moves out by 32: 450 - 32 = 418 and 480 - 32 = 448, with sizes 100 + 64 = 164 and
    // 40 + 64 = 104.
    EXPECT_EQ(p.crop_x(), 418u);
    EXPECT_EQ(p.crop_y(), 448u);
    EXPECT_EQ(p.crop_width(), 164u);
    EXPECT_EQ(p.crop_height(), 104u);

    // Near the border the crop stops at the image.
    Canvas corner(1000, 1000, 255);
    corner.fill(10, 5, 100, 40, 0);
    const Prepared q = corner.prepare();
    ASSERT_TRUE(q.has_crop());
    // 10 - 32 and 5 - 32 would be negative, so the crop starts at 0. The far sides keep their
    // margin: 10 + 100 + 32 = 142 and 5 + 40 + 32 = 77.
    EXPECT_EQ(q.crop_x(), 0u);
    EXPECT_EQ(q.crop_y(), 0u);
    EXPECT_EQ(q.crop_width(), 142u);
    EXPECT_EQ(q.crop_height(), 77u);

    struct Case {
        Canvas canvas;
        const char* what;
    };
    std::vector<Case> whole;
    whole.push_back({Canvas(1000, 1000, 255), "content 600 wide"});
    // With margins this would be 664 by 84, under 6 % of the page, so it is the width and not the
    // area that rules out a crop.
    whole.back().canvas.fill(200, 500, 600, 20, 0);
    whole.push_back({Canvas(200, 200, 255), "a crop over a quarter of the image"});
    // The crop would be 164 by 164, or 26896 of 40000 pixels, far more than a quarter.
    whole.back().canvas.fill(50, 50, 100, 100, 0);
    whole.push_back({Canvas(1000, 1000, 255), "the top-left pixel alone is dark"});
    whole.back().canvas.fill(0, 0, 1, 1, 0);
    for (const Case& c : whole) {
        const Prepared r = c.canvas.prepare();
        EXPECT_FALSE(r.has_crop()) << c.what;
        EXPECT_FALSE(r.blank()) << c.what;
    }
}

TEST(FastSparsePrepared, CropReadsComeBackInImageCoordinates) {
    const tools::Image symbol = test::load_gray_fixture("databar/databar-stacked.png");
    // The fixture's corner has to match the white fill of the canvas that it is pasted into.
    ASSERT_EQ(symbol.pixels[0], 255);
    Canvas canvas(1600, 1200, 255);
    const std::uint64_t ox = 700, oy = 500;
    for (std::uint64_t y = 0; y < symbol.height; ++y)
        for (std::uint64_t x = 0; x < symbol.width; ++x)
            canvas.pixels[(oy + y) * canvas.width + ox + x] = symbol.pixels[y * symbol.width + x];

    // The reference: the same mode, mask and depth on the symbol alone, so the pasted position is
    // the one intended difference.
    const multiformat::Scan direct =
        Prepared(symbol.pixels, symbol.width, symbol.height).scan(formats::kMedium, 0x2000, multiformat::ScanDepth::Quick);
    ASSERT_EQ(direct.detections.size(), 1u);
    const Prepared p = canvas.prepare();
    ASSERT_TRUE(p.has_crop());
    const multiformat::Scan cropped = p.scan(formats::kMedium, 0x2000, multiformat::ScanDepth::Quick);
    ASSERT_EQ(cropped.detections.size(), 1u);
    EXPECT_TRUE(cropped.truncated);
    EXPECT_EQ(cropped.detections[0].text, "0109501101530003");
    // What the symbol's own scan saw at (x, y) lies at (x + ox, y + oy) of the image.
    for (std::size_t i = 0; i < 8; i += 2) {
        // Without adding the crop's origin back, the corners would be off by hundreds of pixels;
        // the tolerance of 1 leaves room for small differences between the two scans.
        EXPECT_NEAR(cropped.detections[0].polygon[i], direct.detections[0].polygon[i] + ox, 1.0);
        EXPECT_NEAR(cropped.detections[0].polygon[i + 1], direct.detections[0].polygon[i + 1] + oy, 1.0);
    }
}

}  // namespace
}  // namespace brontive::fast_sparse
