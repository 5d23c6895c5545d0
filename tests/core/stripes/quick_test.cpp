/*
 * Small synthetic images go through the quick detector in medium mode, from the pixel gradients
 * sampled in each cell to the boxes proposed in source coordinates. Detection leaves its cells in
 * the detector, and some tests group those cells again without growth and fit the groups
 * themselves to check that the proposals came from the same steps. The last two tests skip the
 * pixels and call the fit on cells written by hand.
 */
#include "core/stripes/quick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/modes.h"
#include "core/stripes/stripe_images.h"
#include "support/error.h"

namespace brontive::stripes {
namespace {

using testing::TestImage;

// `limit` bounds the longer side of the raster: a source 640 pixels wide with a limit of 320 is
// worked on at scale 0.5.
StripeResult quick_detect(Detector& d, const TestImage& image, double limit = 768.0) {
    return quick::detect<kMedium>(d, image.view(), limit);
}

TEST(QuickStripes, NarrowSourceIsRefusedAndLeavesTheDetectorAlone) {
    Detector d;
    // Arbitrary values that fit neither each other nor the image, so that any write made before
    // the size check would show up below.
    d.width = 5;
    d.height = 7;
    d.scale = 0.5;
    d.cells.assign(1, Cell{1, 2, 3, 0.1, true});
    // One side below three pixels is enough for a refusal, whichever side it is. The gradient
    // needs a neighbour on both sides of a pixel.
    for (auto [w, h] : {std::pair{2, 50}, std::pair{50, 2}}) {
        const StripeResult r = quick_detect(d, TestImage(w, h));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), sampling::Error::Dimensions);
        EXPECT_EQ(d.width, 5u);
        EXPECT_EQ(d.height, 7u);
        EXPECT_EQ(d.scale, 0.5);
        ASSERT_EQ(d.cells.size(), 1u);
        EXPECT_EQ(d.cells[0].sxx, 1.0);
    }
}

TEST(QuickStripes, SmallestSourceSamplesItsCentreFourTimes) {
    TestImage image(3, 3, 10);
    // The right column is 170 against 10 on the left, which gives the horizontal gradient. The 90
    // below the centre is the only vertical difference, as the corners of the top and bottom rows
    // match.
    for (std::uint64_t y = 0; y < 3; ++y) image.set(2, y, 170);
    image.set(1, 2, 90);
    Detector d;
    const StripeResult r = quick_detect(d, image);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 3u);
    EXPECT_EQ(d.scale, 1.0);
    ASSERT_EQ(d.cells.size(), 1u);
    // Weights 3, 10, 3 over 16 give gx = 2560 / 16 = 160 and gy = 800 / 16 = 50. The centre is the
    // only pixel with a full neighbourhood, so all four samples of the cell land on it, and each
    // product is scaled by 16: sxx = 4 * 16 * 160 * 160 = 1638400.
    const double gx = (3.0 * 160 + 10.0 * 160 + 3.0 * 160) / 16.0;
    const double gy = (10.0 * 80) / 16.0;
    EXPECT_DOUBLE_EQ(d.cells[0].sxx, 4 * 16 * gx * gx);
    EXPECT_DOUBLE_EQ(d.cells[0].sxy, 4 * 16 * gx * gy);
    EXPECT_DOUBLE_EQ(d.cells[0].syy, 4 * 16 * gy * gy);
    EXPECT_DOUBLE_EQ(d.cells[0].angle, 0.5 * std::atan2(2 * gx * gy, gx * gx - gy * gy));
    // A single cell can't reach the minimum of three for a group.
    EXPECT_TRUE(r->proposals.empty());
}

TEST(QuickStripes, RewritesSizeAndCellsButNotThePlanes) {
    Detector d;
    // Contents that no call on this image would produce, so an unchanged plane proves that it
    // wasn't touched. After a quick call the planes need not match the new width and height.
    d.gray.assign(10, 42.0f);
    d.gradient_x.assign(4, 1.0f);
    d.sparse = true;
    TestImage image(1536, 400, 200);
    ASSERT_TRUE(quick_detect(d, image).has_value());
    EXPECT_EQ(d.width, 768u);
    EXPECT_EQ(d.height, 200u);
    EXPECT_EQ(d.scale, 0.5);
    // The raster of 768 x 200 holds 96 x 25 cells of 8 x 8 pixels.
    EXPECT_EQ(d.cells.size(), 96u * 25u);
    EXPECT_EQ(d.gray, std::vector<float>(10, 42.0f));
    EXPECT_EQ(d.gradient_x, std::vector<float>(4, 1.0f));
    EXPECT_FALSE(d.sparse);
}

TEST(QuickStripes, CellTestThresholdsAreStrict) {
    // Vertical bars of period 8 give samples at offsets 3 and 7 a gradient and none at 1 and 5;
    // the bar contrast sets the energy: 2 samples x 16 x gx^2 with gx = contrast.
    struct Case {
        int contrast;
        bool stripe;
    };
    // 2 * 16 * 12^2 = 4608 (below), 2 * 16 * 13^2 = 5408 (above).
    for (const Case c : {Case{12, false}, Case{13, true}, Case{100, true}}) {
        // At offset 3 the pixels on either side are dark and light, at 7 light and dark; the sign
        // drops out when squared. The sample at 7 reads pixel 8, which belongs to the next cell,
        // so the image has to be wider than the one cell under test.
        TestImage image(16, 16, 100);
        for (std::uint64_t y = 0; y < 16; ++y)
            for (std::uint64_t x = 0; x < 16; ++x)
                if (x % 8 >= 4) image.set(x, y, static_cast<std::uint8_t>(100 + c.contrast));
        Detector d;
        ASSERT_TRUE(quick_detect(d, image).has_value());
        EXPECT_EQ(d.cells[0].stripe, c.stripe) << c.contrast;
        EXPECT_EQ(d.cells[0].angle, 0.0);
    }
}

TEST(QuickStripes, ThreeAndFourChannelsGiveTheSameStatistics) {
    TestImage gray(320, 240, 210);
    testing::draw_bars(gray, 40, 40, 280, 200, 7.0, 0.3);
    TestImage rgb(320, 240, 0, 3), rgbx(320, 240, 0, 4);
    for (std::uint64_t i = 0; i < 320 * 240; ++i) {
        const std::uint8_t v = gray.pixels[i];
        // The three channels carry different patterns, so a wrong stride or a shifted channel in
        // either layout would change the sums.
        const std::uint8_t px[3] = {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2)};
        for (int c = 0; c < 3; ++c) {
            rgb.pixels[i * 3 + c] = px[c];
            rgbx.pixels[i * 4 + c] = px[c];
        }
        // The fourth channel varies from pixel to pixel, wrapping at 256. If it entered the
        // gradients, the two results would differ.
        rgbx.pixels[i * 4 + 3] = static_cast<std::uint8_t>(i * 7);
    }
    Detector a, b;
    const StripeResult ra = quick_detect(a, rgb);
    const StripeResult rb = quick_detect(b, rgbx);
    ASSERT_TRUE(ra.has_value() && rb.has_value());
    ASSERT_EQ(a.cells.size(), b.cells.size());
    // Exact equality is intended, as both layouts hold the same colour values and should go
    // through the same arithmetic.
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        EXPECT_EQ(a.cells[i].sxx, b.cells[i].sxx);
        EXPECT_EQ(a.cells[i].sxy, b.cells[i].sxy);
        EXPECT_EQ(a.cells[i].syy, b.cells[i].syy);
        EXPECT_EQ(a.cells[i].stripe, b.cells[i].stripe);
    }
    EXPECT_EQ(ra->proposals.size(), rb->proposals.size());
}

TEST(QuickStripes, UniformImageGivesNothing) {
    Detector d;
    const StripeResult r = quick_detect(d, TestImage(500, 300, 128));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->proposals.empty());
    EXPECT_EQ(r->dropped, 0u);
    EXPECT_FALSE(r->truncated);
}

TEST(QuickStripes, BarPatchBecomesTheBoxOfItsGroup) {
    // Vertical bars over cells 5..19 x 4..9, in a source twice the raster size.
    TestImage image(640, 256, 215);
    testing::draw_bars(image, 80, 64, 320, 160, 12.0);
    Detector d;
    // The raster is 320 x 128, so a cell covers 16 source pixels: x from 80 to 320 becomes columns
    // 5 to 19, and y from 64 to 160 becomes rows 4 to 9.
    const StripeResult r = quick_detect(d, image, 320.0);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(d.scale, 0.5);
    ASSERT_EQ(r->proposals.size(), 1u);
    const Envelope& e = r->proposals[0];
    EXPECT_EQ(e.score, 0.75);
    const Quad::Bounds b = e.quad.bounds();
    // The box follows whole cells, and a cell on the border may or may not pass the stripe test.
    // The tolerance is one cell of 16 source pixels plus one.
    EXPECT_NEAR(b.min_x, 80, 17);
    EXPECT_NEAR(b.max_x, 320, 17);
    EXPECT_NEAR(b.min_y, 64, 17);
    EXPECT_NEAR(b.max_y, 160, 17);
    // It is the plain box of the leading group, mapped to the source.
    const groups::Groups g = groups::collect_with_growth<kMedium>(d, false);
    ASSERT_FALSE(g.groups.empty());
    const auto box = quick::fit_group(g.groups[0], d, 640, 256);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->quad, e.quad);
}

TEST(QuickStripes, ProposalsAreCappedAndUnfittedGroupsCount) {
    // Seventy separate patches (10 x 7); neighbours in a row differ in orientation and rows are
    // 24 pixels apart, so no two patches merge. The cells just outside the patches form small
    // groups of their own that sort behind the patches.
    TestImage image(720, 392, 215);
    for (int by = 0; by < 7; ++by) {
        // A patch is 48 x 32 pixels, or 6 x 4 cells, and the gap of 24 pixels to the next one is
        // three cells in both directions.
        for (int bx = 0; bx < 10; ++bx) {
            const double angle = (bx % 2 == 0) ? 0.0 : std::numbers::pi / 2;
            testing::draw_bars(image, 72.0 * bx + 8, 56.0 * by + 8, 72.0 * bx + 56, 56.0 * by + 40, 6.0, angle);
        }
    }
    Detector d;
    const StripeResult r = quick_detect(d, image);
    ASSERT_TRUE(r.has_value());
    const groups::Groups g = groups::collect_with_growth<kMedium>(d, false);
    // At least 70 rather than exactly 70, because the small border groups are counted as well.
    ASSERT_GE(g.found, 70u);
    std::uint64_t accepted = 0;
    for (std::uint64_t k = 0; k < 64; ++k) {
        // A patch has about 24 cells, so this confirms that the first 64 entries are patches and
        // that no border group has slipped in among them.
        EXPECT_GE(g.groups[k].size(), 20u) << k;
        accepted += quick::fit_group(g.groups[k], d, 720, 392).has_value();
    }
    EXPECT_EQ(accepted, 64u);
    EXPECT_EQ(r->proposals.size(), 24u);
    // Of the 64 groups that can be fitted, 24 are kept and 64 - 24 = 40 are reported as dropped.
    // The groups beyond the first 64 don't enter this count.
    EXPECT_EQ(r->dropped, 40u);
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(r->groups_found, 0u);
    for (const Envelope& e : r->proposals) EXPECT_EQ(e.score, 0.75);
}

TEST(QuickStripes, FewerThanTheCapAreAllKept) {
    TestImage image(400, 200, 215);
    // The patches share one orientation and are kept apart by distance alone: 48 pixels, or six
    // empty cells, between neighbours.
    for (int k = 0; k < 3; ++k) testing::draw_bars(image, 24.0 + 128 * k, 48, 104.0 + 128 * k, 144, 6.0);
    Detector d;
    const StripeResult r = quick_detect(d, image);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->proposals.size(), 3u);
    EXPECT_EQ(r->dropped, 0u);
    EXPECT_FALSE(r->truncated);
}

TEST(QuickStripesFit, BoxLimits) {
    // A row of cells with vertical bars (tensor angle 0): box 8 n long and 8 wide.
    struct Case {
        // Limits on the box shape: one cell gives an 8 x 8 square and is refused, two give 16 x 8
        // and pass, 40 give a ratio of 40 to 1 and still pass, and 41 is too long.
        std::uint64_t cells;
        bool accepted;
    };
    for (const Case c : {Case{1, false}, Case{2, true}, Case{40, true}, Case{41, false}}) {
        Detector d;
        d.width = 400;
        d.height = 16;
        d.cells.assign(50 * 2, Cell{});
        std::vector<std::uint64_t> list;
        for (std::uint64_t x = 0; x < c.cells; ++x) {
            d.cells[50 + x] = Cell{1000, 0, 0, 0, true};
            list.push_back(50 + x);
        }
        // The source is twice the raster in width but four times in height, so each axis has to be
        // scaled on its own. The row spans y from 8 to 16, which maps to 32 and 64, and n cells
        // map to 16 n across.
        const auto e = quick::fit_group(list, d, 800, 64);
        ASSERT_EQ(e.has_value(), c.accepted) << c.cells;
        if (!e) continue;
        EXPECT_EQ(e->score, 0.75);
        EXPECT_EQ(e->quad[0], (Point{0, 32}));
        EXPECT_EQ(e->quad[1], (Point{16.0 * static_cast<double>(c.cells), 32}));
        EXPECT_EQ(e->quad[2], (Point{16.0 * static_cast<double>(c.cells), 64}));
        EXPECT_EQ(e->quad[3], (Point{0, 64}));
    }
}

TEST(QuickStripesFit, TurnedGroupKeepsItsFrame) {
    // Cells along a diagonal with a tensor at 45 degrees: the box runs along the diagonal.
    Detector d;
    d.width = d.height = 64;
    d.cells.assign(64, Cell{});
    std::vector<std::uint64_t> list;
    for (std::uint64_t k = 0; k < 6; ++k) {
        // Equal entries describe a pure 45 degree gradient. With eight columns, index 9 k walks
        // down the diagonal.
        d.cells[k * 8 + k] = Cell{500, 500, 500, std::numbers::pi / 4, true};
        list.push_back(k * 8 + k);
    }
    const auto e = quick::fit_group(list, d, 64, 64);
    ASSERT_TRUE(e.has_value());
    const Point p0 = e->quad[0], p1 = e->quad[1], p3 = e->quad[3];
    const double along = std::hypot(p1.x - p0.x, p1.y - p0.y);
    const double across = std::hypot(p3.x - p0.x, p3.y - p0.y);
    // The cells run from (0, 0) to (48, 48), which gives the length. The width is the diagonal of
    // one cell, since its other two corners lie on either side of the axis.
    EXPECT_NEAR(along, 48 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(across, 8 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR((p1.x - p0.x) / along, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR((p1.y - p0.y) / along, std::sqrt(0.5), 1e-12);
    // The grid has 64 cells, so index 64 is one past the last.
    EXPECT_THROW(quick::fit_group(std::vector<std::uint64_t>{64}, d, 64, 64), InternalError);
}

}  // namespace
}  // namespace brontive::stripes
