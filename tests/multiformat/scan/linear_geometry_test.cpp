/*
 * Tests two steps applied to linear detections: fitting a box to the bars in the image, and
 * merging repeated detections. For the first, a synthetic bar image with known edges is drawn,
 * optionally slanted, and the quad from refine_axes is compared with those edges. For the second,
 * lists of hand-made detections are passed to distinct, which edits the list in place. Quads hold
 * four x, y pairs starting at the top left and running clockwise on screen, and the coordinate
 * checks depend on that order.
 */
#include "multiformat/scan/linear_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace brontive::multiformat::linear_geometry {
namespace {

struct Image {
    std::uint64_t width;
    std::uint64_t height;
    std::vector<std::uint8_t> pixels;
};

// Bar pattern along x: a fixed sequence of bar and space widths from x = 40 on.
bool dark_at(double x) {
    // Widths alternate between bar and space, starting with a bar. The bar that ends at 158 is the
    // last one, as the space after it reaches 164 and ends the loop.
    static const int widths[] = {4, 2, 2, 6, 4, 4, 2, 2, 6, 2, 2, 4, 4, 6, 2, 4, 2, 2, 4, 6,
                                 2, 2, 4, 2, 6, 4, 2, 4, 2, 2, 6, 2, 4, 4, 2, 6, 2, 4, 2, 4};
    double pos = 40.0;
    bool dark = true;
    for (int w : widths) {
        if (x >= pos && x < pos + w) return dark;
        pos += w;
        dark = !dark;
        if (pos >= 160.0) break;
    }
    return false;
}

// 200 x 100 light image whose rows y0 .. y1 - 1 carry the bars, sheared by `slant` pixels of x
// per row away from row 50. Pixels are area-sampled so that slanted edges stay smooth.
Image bars(int y0, int y1, double slant = 0.0) {
    Image img{200, 100, std::vector<std::uint8_t>(200 * 100, 230)};
    constexpr int kSub = 16;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < 200; ++x) {
            int covered = 0;
            for (int i = 0; i < kSub; ++i) {
                // Takes 16 points spread evenly over the pixel, which spans x - 0.5 to x + 0.5.
                // The 0.5 added below makes pixel 40 cover pattern positions 40 to 41, so the
                // first bar fills pixels 40 to 43.
                const double sx = x - 0.5 + (i + 0.5) / kSub;
                if (dark_at(sx + 0.5 - (y - 50) * slant)) ++covered;
            }
            // Runs from 230 with no point covered to 20 with all 16 covered; half coverage gives
            // 125.
            img.pixels[y * 200 + x] = static_cast<std::uint8_t>(230 - 210 * covered / kSub);
        }
    }
    return img;
}

Quad box(float x0, float y0, float x1, float y1) { return {x0, y0, x1, y0, x1, y1, x0, y1}; }

// With hold set the box keeps its own direction; without it the axis may turn to run across the
// bars.
Quad refine(const Image& img, const Quad& q, bool hold) {
    return refine_axes(q, img.pixels, img.width, img.height, hold);
}

TEST(LinearGeometryRefineAxes, GrowsALineBoxToTheBarHeight) {
    const Image img = bars(20, 80);
    const Quad out = refine(img, box(40, 45, 160, 55), false);
    EXPECT_NEAR(out[0], 40.0f, 1.0f);
    // Pixel centres lie on whole numbers, so the upper edge of row 20 is at 19.5 and the lower
    // edge of row 79 at 79.5.
    EXPECT_NEAR(out[1], 19.5f, 1.0f);
    EXPECT_NEAR(out[2], 160.0f, 1.0f);
    EXPECT_NEAR(out[3], 19.5f, 1.0f);
    EXPECT_NEAR(out[4], 160.0f, 1.0f);
    EXPECT_NEAR(out[5], 79.5f, 1.0f);
    EXPECT_NEAR(out[6], 40.0f, 1.0f);
    EXPECT_NEAR(out[7], 79.5f, 1.0f);
}

TEST(LinearGeometryRefineAxes, AnswersDegenerateCasesWithTheBoxUnchanged) {
    const Image img = bars(20, 80);
    struct Case {
        const char* what;
        Image image;
        Quad q;
    };
    const Image uniform{200, 100, std::vector<std::uint8_t>(200 * 100, 128)};
    const Image narrow{2, 100, std::vector<std::uint8_t>(2 * 100, 0)};
    const Case cases[] = {
        {"short box", img, box(40, 45, 69, 55)},
        {"uniform area", uniform, box(40, 45, 160, 55)},
        {"image two wide", narrow, box(0, 0, 40, 50)},
        {"bars along the box", img, box(50, 10, 50.5f, 90)},  // P0->P1 across the bar direction
        {"box leaves the image", img, box(-30, 45, 160, 55)},
        {"taller than the bars", img, box(40, 10, 160, 95)},
    };
    // Both modes must hand the box back exactly. The short box is 29 pixels long, and the tall one
    // reaches from 10 to 95 while the bars cover rows 20 to 79.
    for (const Case& c : cases) {
        EXPECT_EQ(refine(c.image, c.q, false), c.q) << c.what;
        EXPECT_EQ(refine(c.image, c.q, true), c.q) << c.what;
    }
    Quad nan_box = box(40, 45, 160, 55);
    nan_box[2] = NAN;
    const Quad out = refine(img, nan_box, false);
    // NaN never equals itself, so comparing whole quads would fail here even when the box is
    // unchanged.
    EXPECT_TRUE(std::isnan(out[2]));  // returned as given, not turned into other garbage
    // A buffer shorter than the image is never read.
    const Image shortened{200, 100, std::vector<std::uint8_t>(100, 0)};
    EXPECT_EQ(refine(shortened, box(40, 45, 160, 55), false), box(40, 45, 160, 55));
}

TEST(LinearGeometryRefineAxes, StopsAtTheImageBorder) {
    const Image img = bars(20, 100);
    const Quad out = refine(img, box(40, 45, 160, 55), false);
    EXPECT_NEAR(out[1], 19.5f, 1.0f);
    // The bars run down to the last row, 99, so no light row ends the growth and the image border
    // has to.
    EXPECT_LE(out[5], 99.0f);
    EXPECT_GE(out[5], 97.0f);
}

TEST(LinearGeometryRefineAxes, HoldAxisKeepsTheBoxDirectionAndShearsAlongSlantedBars) {
    const double slant = std::tan(3.0 * M_PI / 180.0);
    const Image img = bars(20, 80, slant);
    const Quad held = refine(img, box(40, 45, 160, 55), true);
    // P0 -> P1 stays horizontal and as long as the box.
    EXPECT_NEAR(held[3], held[1], 0.01f);
    EXPECT_NEAR(held[2] - held[0], 120.0f, 0.01f);
    // The sides follow the bars: about 3 px of shear over the 60 px height.
    EXPECT_NEAR(held[7] - held[1], 60.0f, 2.0f);
    // 60 * tan 3 degrees is about 3.14 pixels. The lower side moves right because the bars shift
    // to larger x as y grows.
    EXPECT_NEAR(held[6] - held[0], 60.0 * slant, 1.0f);

    const Quad turned = refine(img, box(40, 45, 160, 55), false);
    const double ux = turned[2] - turned[0];
    const double uy = turned[3] - turned[1];
    // The axis turns across the bars: about -3 degrees, length 120 cos 3 degrees.
    EXPECT_NEAR(std::atan2(uy, ux) * 180.0 / M_PI, -3.0, 0.7);
    // The box's 120 pixels are projected onto the turned axis: at 3 degrees that is about 119.8.
    EXPECT_NEAR(std::hypot(ux, uy), 120.0 * std::cos(std::atan2(uy, ux)), 0.05);
    EXPECT_NEAR(std::hypot(turned[6] - turned[0], turned[7] - turned[1]), 60.0, 3.0);
}

Detection det(const char* format, const char* text, std::uint64_t support, const Quad& polygon) {
    Detection d;
    d.format = format;
    d.text = text;
    d.support = support;
    d.polygon = polygon;
    return d;
}

TEST(LinearGeometryDistinct, DropsOverlappingRepeatsKeepingTheBestSupported) {
    std::vector<Detection> list = {
        det("QRCode", "hello", 2, box(0, 0, 10, 10)),
        det("QRCode", "hello", 5, box(3, 0, 13, 10)),  // overlap 0.7
        det("QRCode", "other", 1, box(0, 0, 10, 10)),
    };
    // The two \"hello\" boxes share 7 * 10 = 70 of their 100 square pixels. The third box has the
    // same place as the first but other text, so it stays.
    distinct(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].support, 5u);
    EXPECT_EQ(list[0].polygon[0], 3.0f);
    EXPECT_EQ(list[1].text, "other");
}

TEST(LinearGeometryDistinct, JoinsParallelPiecesOfOneLinearSymbol) {
    std::vector<Detection> list = {
        det("Code128", "abc", 3, box(0, 5, 100, 15)),
        det("Code128", "abc", 4, box(1, 0, 101, 10)),  // overlap 0.5, same along range
    };
    distinct(list);
    ASSERT_EQ(list.size(), 1u);
    // The joined detection takes the larger support, not the sum of 7, while its polygon spans
    // both pieces: x from 0 to 101 and y from 0 to 15.
    EXPECT_EQ(list[0].support, 4u);
    const Quad expected = box(0, 0, 101, 15);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(list[0].polygon[i], expected[i], 1e-4f) << i;

    // The same pair as DataBar is not joined, and neither are pieces that overlap too little
    // or cover different along ranges.
    struct Case {
        const char* what;
        Detection a;
        Detection b;
    };
    // Each pair changes one condition of the joined pair above. Little overlap shares 3 of 10 rows
    // instead of 5, the differing ranges share 80 of 100 pixels along the bars, and the short
    // pieces are just 19 long.
    const Case separate[] = {
        {"DataBar", det("DataBar", "abc", 3, box(0, 5, 100, 15)),
         det("DataBar", "abc", 4, box(1, 0, 101, 10))},
        {"little overlap", det("Code128", "abc", 3, box(0, 7, 100, 17)),
         det("Code128", "abc", 4, box(1, 0, 101, 10))},
        {"along ranges differ", det("Code128", "abc", 3, box(0, 5, 100, 15)),
         det("Code128", "abc", 4, box(20, 0, 120, 10))},
        {"too short", det("Code128", "abc", 3, box(0, 5, 19, 15)),
         det("Code128", "abc", 4, box(0, 0, 19, 10))},
    };
    for (const Case& c : separate) {
        std::vector<Detection> pair = {c.a, c.b};
        distinct(pair);
        EXPECT_EQ(pair.size(), 2u) << c.what;
    }
}

TEST(LinearGeometryDistinct, ComparesEveryContentFieldButGs1) {
    std::vector<Detection> list = {det("DataMatrix", "x", 2, box(0, 0, 10, 10)),
                                   det("DataMatrix", "x", 2, box(0, 0, 10, 10))};
    // The boxes coincide, so a difference in this one field is enough to keep both detections.
    list[1].reader_initialization = true;
    distinct(list);
    EXPECT_EQ(list.size(), 2u);

    list = {det("QRCode", "x", 2, box(0, 0, 10, 10)), det("QRCode", "x", 2, box(0, 0, 10, 10))};
    list[1].structured_append = StructuredAppend{1, 2, std::nullopt, 7};
    distinct(list);
    EXPECT_EQ(list.size(), 2u);

    list = {det("QRCode", "x", 2, box(0, 0, 10, 10)), det("QRCode", "x", 3, box(0, 0, 10, 10))};
    // A differing gs1 flag does not keep the two apart, and the survivor's flag is its own: the
    // detection with support 3 wins and brings gs1 along.
    list[1].gs1 = true;
    distinct(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].gs1);  // the better supported one is the one kept

    list = {det("EAN13", "1", 2, box(0, 0, 10, 10)), det("EAN13", "1", 2, box(0, 0, 10, 10))};
    // A read with an add-on and one without count as different content, even with equal text and
    // place.
    list[0].ean_add_on = "12";
    distinct(list);
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace brontive::multiformat::linear_geometry
