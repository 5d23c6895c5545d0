/*
 * Runs the PDF417 detector end to end on gray images, and the line fitting behind its candidate
 * search on hand-made points. Images are loaded from fixtures, pasted together, damaged or filled
 * with noise, then passed as row-major bytes with width and height. Checks cover the text, bytes,
 * outline and error value that come back, and the regions the detector leaves in the object handed
 * to it. Each image test makes its own image and regions object, so the tests can run in any
 * order.
 */
#include "multiformat/pdf417/detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "multiformat/pdf417/gray_fixtures.h"
#include "multiformat/pdf417/localize.h"
#include "multiformat/pdf417/rows.h"

namespace brontive::multiformat::pdf417 {
namespace {

using testing::Gray;
using testing::kText;
using testing::load;
// The eci26 cases compare this literal's own bytes with the decoded ones, so it has to be compiled
// as UTF-8.
const std::string kUtf8 = "Grüße aus Köln, 5 € — ünïcödé";
// These 101 digits exceed two full groups of numeric compaction, which holds at most 44 digits a
// group: 44 + 44 + 13.
const std::string kNumeric =
    "31415926535897932384626433832795028841971693993751058209749445923078164062862089986280348253421170679";
// Not valid UTF-8, since 0xc3 is followed by 0x28, so the reported text cannot simply be these
// bytes. The case below expects each byte from 0x80 up as two bytes of text: 19 bytes with five
// such values give 24.
const std::vector<std::uint8_t> kBinary = {0x00, 0x01, 0x02, 0x7f, 0x80, 0x81, 0xfe, 0xff, 0x10, 0x20,
                                           0x30, 0x40, 'P',  'D',  'F',  0xc3, 0x28, 0x0d, 0x0a};


// Copies of an image placed side by side on a white canvas with gaps.
Gray side_by_side(const Gray& g, int copies, std::uint64_t gap) {
    Gray out;
    // One gap stands before each copy and one after the last: two copies of width 100 with gap 20
    // need 2 * 120 + 20 = 260 columns.
    out.width = copies * (g.width + gap) + gap;
    out.height = g.height + 2 * gap;
    out.pixels.assign(out.width * out.height, 255);
    for (int c = 0; c < copies; ++c) {
        for (std::uint64_t y = 0; y < g.height; ++y) {
            for (std::uint64_t x = 0; x < g.width; ++x) {
                out.pixels[(y + gap) * out.width + gap + c * (g.width + gap) + x] = g.pixels[y * g.width + x];
            }
        }
    }
    return out;
}

// The point is inside when the cross products with the edges never have opposite signs. A product
// of zero decides nothing, so points on the outline count as inside, and so does every point if
// the quad has shrunk to a single spot.
bool inside(const Quad& q, float x, float y) {
    // Point in convex quad, either orientation.
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const float ax = q[2 * i], ay = q[2 * i + 1];
        // The corners lie flat as x, y pairs, and the remainder closes the outline: for i = 3 the
        // indices 8 and 9 become 0 and 1, the first corner.
        const float bx = q[(2 * i + 2) % 8], by = q[(2 * i + 3) % 8];
        const float cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
        const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        if (s != 0 && sign != 0 && s != sign) return false;
        if (s != 0) sign = s;
    }
    return true;
}

struct FixtureCase {
    const char* file;
    std::string text;
    std::vector<std::uint8_t> bytes;  // empty: the text's own bytes
    // Tilted symbols leave the corners of their image empty, so those cases pass a lower share
    // than upright ones.
    float outline_share = 0.75f;      // least share of the image that the outline covers
};

class Pdf417Detect : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Pdf417Detect, ReadsTheSymbol) {
    const auto& param = GetParam();
    Gray g = load(param.file);
    regions::Regions regions;
    auto result = detect(g.pixels, g.width, g.height, regions);
    // Has to stop the test on failure, because the next line indexes the first detection.
    ASSERT_EQ(result.detections.size(), 1u) << param.file;
    const Detection& d = result.detections[0];
    EXPECT_EQ(d.format, "PDF417");
    EXPECT_EQ(d.text, param.text);
    ASSERT_TRUE(d.bytes.has_value());
    const std::vector<std::uint8_t> bytes =
        param.bytes.empty() ? std::vector<std::uint8_t>(param.text.begin(), param.text.end()) : param.bytes;
    EXPECT_EQ(*d.bytes, bytes);
    EXPECT_FALSE(d.reader_initialization);
    EXPECT_FALSE(d.gs1);
    EXPECT_GE(d.support, 3u);
    for (float v : d.polygon) EXPECT_TRUE(std::isfinite(v));
    // The outline is in image coordinates and holds the symbol's centre.
    EXPECT_TRUE(inside(d.polygon, g.width / 2.0f, g.height / 2.0f));
    EXPECT_GT(area(d.polygon), param.outline_share * static_cast<float>(g.width * g.height));
    // Together with the lower bound this rejects an outline that merely takes in the whole image.
    EXPECT_LT(area(d.polygon), static_cast<float>(g.width * g.height));
    EXPECT_EQ(d.error, 0.0f);  // clean fixtures need no repair
    for (const auto& r : regions.regions) EXPECT_EQ(r.name, "PDF417");
}

// The binary case gives its text length explicitly because the literal starts with a zero byte, at
// which a plain C string conversion would stop and leave an empty text.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Pdf417Detect,
    ::testing::Values(FixtureCase{"text_upright.png", kText, {}}, FixtureCase{"text_rot90.png", kText, {}},
                      FixtureCase{"text_rot180.png", kText, {}}, FixtureCase{"compact_upright.png", kText, {}},
                      FixtureCase{"compact_rot90.png", kText, {}}, FixtureCase{"numeric_upright.png", kNumeric, {}},
                      FixtureCase{"binary_upright.png",
                                  std::string("\x00\x01\x02\x7f\xc2\x80\xc2\x81\xc3\xbe\xc3\xbf\x10\x20\x30\x40PDF"
                                              "\xc3\x83\x28\x0d\x0a",
                                              24),
                                  kBinary},
                      FixtureCase{"eci26_upright.png", kUtf8, {}}, FixtureCase{"text_tilt30.png", kText, {}, 0.2f},
                      FixtureCase{"eci26_tilt28.png", kUtf8, {}, 0.2f},
                      FixtureCase{"compact_tilt210.png", kText, {}, 0.2f},
                      // Wide symbols turned between the candidate search's line directions, which
                      // cover little of the image that holds them turned.
                      FixtureCase{"wide_tilt25.png", kText, {}, 0.1f}, FixtureCase{"wide_tilt65.png", kText, {}, 0.1f},
                      FixtureCase{"wide_tilt115.png", kText, {}, 0.1f},
                      FixtureCase{"wide_tilt160.png", kText, {}, 0.1f},
                      // Rows that climb while the columns stand upright, as on a label seen at a slant.
                      FixtureCase{"wide_slant30_8.png", kText, {}, 0.08f},
                      FixtureCase{"wide_slant-30_-8.png", kText, {}, 0.08f}));

TEST(Pdf417Detect, NothingWithoutSymbols) {
    Gray g = load("blank.png");
    regions::Regions regions;
    auto result = detect(g.pixels, g.width, g.height, regions);
    EXPECT_TRUE(result.detections.empty());
    EXPECT_TRUE(regions.regions.empty());
    EXPECT_FALSE(result.truncated);

    // Ten bytes against the 100 pixels that 10 x 10 claims. The calls below add a null pointer
    // with length zero and a width of zero; each has to yield no detection.
    std::vector<std::uint8_t> few(10, 0);
    EXPECT_TRUE(detect(few, 10, 10, regions).detections.empty());  // fewer bytes than pixels
    EXPECT_TRUE(detect(nullptr, 0, 10, 10, regions).detections.empty());
    EXPECT_TRUE(detect(few, 0, 5, regions).detections.empty());
}

// Equal text must not be enough to merge two detections. The small overlap also shows that they
// are two places and not one symbol reported twice.
TEST(Pdf417Detect, SameTextAtTwoPlacesIsReportedTwice) {
    Gray g = side_by_side(load("text_upright.png"), 2, 20);
    regions::Regions regions;
    auto result = detect(g.pixels, g.width, g.height, regions);
    ASSERT_EQ(result.detections.size(), 2u);
    EXPECT_EQ(result.detections[0].text, kText);
    EXPECT_EQ(result.detections[1].text, kText);
    EXPECT_LT(regions::overlap(result.detections[0].polygon, result.detections[1].polygon), 0.1f);
}

TEST(Pdf417Detect, TiltedSymbolIsFoundByTheCandidateSearch) {
    Gray g = load("text_tilt30.png");
    // The axis scans alone cannot read a symbol turned by 30 degrees.
    regions::Regions axis_regions;
    EXPECT_TRUE(detect_axes(g.pixels, g.width, g.height, axis_regions, 500).empty());
    auto located = pdf_localize::candidates(g.pixels, g.width, g.height);
    ASSERT_FALSE(located.candidates.empty());
    // One candidate over the image centre is enough; others may lie elsewhere.
    bool centred = false;
    for (const auto& c : located.candidates) centred = centred || inside(c.quad, g.width / 2.0f, g.height / 2.0f);
    EXPECT_TRUE(centred);
}

TEST(Pdf417Detect, RepairsADamagedSymbol) {
    Gray g = load("text_upright.png");
    // A dark blot over part of the data region.
    for (std::uint64_t y = 20; y < 34; ++y) {
        // Blackens 30 x 14 pixels without a bounds check, so the fixture must be at least 150
        // pixels wide and 34 high.
        for (std::uint64_t x = 120; x < 150; ++x) g.pixels[y * g.width + x] = 0;
    }
    regions::Regions regions;
    auto result = detect(g.pixels, g.width, g.height, regions);
    ASSERT_EQ(result.detections.size(), 1u);
    EXPECT_EQ(result.detections[0].text, kText);
    EXPECT_GT(result.detections[0].error, 0.0f);
}

TEST(Pdf417Detect, SurvivesClutter) {
    // Noise with many start- and stop-like bar groups at several angles: nothing to read, and
    // nothing may go wrong.
    std::mt19937 rng(5);
    Gray g;
    g.width = 320;
    g.height = 240;
    g.pixels.resize(g.width * g.height);
    for (auto& p : g.pixels) p = static_cast<std::uint8_t>(rng() % 256);
    // Widths in modules, bar first: the start group adds up to 17 and the stop group to 18. Drawn
    // at two pixels a module they are 34 and 36 pixels wide.
    const std::vector<int> start = {8, 1, 1, 1, 1, 1, 1, 3};
    const std::vector<int> stop = {7, 1, 1, 3, 1, 1, 1, 2, 1};
    for (int k = 0; k < 60; ++k) {
        const auto& pattern = (k % 2) ? start : stop;
        const int x0 = static_cast<int>(rng() % 280), y0 = static_cast<int>(rng() % 200);
        const int slant = static_cast<int>(rng() % 3) - 1;
        for (int y = 0; y < 40 && y0 + y < 240; ++y) {
            // Shifts the group by half a pixel per row, to the left, not at all or to the right;
            // the integer division makes that 19 pixels at y = 39.
            int x = x0 + slant * y / 2;
            for (std::size_t e = 0; e < pattern.size(); ++e) {
                for (int m = 0; m < pattern[e] * 2; ++m, ++x) {
                    // A slanted group can leave the image on either side, for instance from x0 = 5
                    // to -14 in its last row. Without the test, such a pixel would land in a
                    // neighbouring row or outside the buffer.
                    if (x >= 0 && x < 320) g.pixels[(y0 + y) * 320 + x] = e % 2 ? 255 : 0;
                }
            }
        }
    }
    regions::Regions regions;
    auto result = detect(g.pixels, g.width, g.height, regions);
    EXPECT_TRUE(result.detections.empty());
    // Regions may be reported for noise, but their corners have to be finite numbers.
    for (const auto& r : regions.regions) {
        for (float v : r.quad) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(Pdf417Localize, StripFitting) {
    pdf_localize::Strip strip;
    strip.module = 2.0f;
    strip.kind = 1;
    // The points are x, y pairs and the line gives x as a function of y: x grows by 0.5 for every
    // 4 rows, hence the slope 0.125 and, at y = 0, the intercept 100.
    for (int v = 0; v < 3; ++v) strip.points.emplace_back(100.0f + 0.5f * v, static_cast<float>(v * 4));
    EXPECT_FALSE(pdf_localize::fit_strip(strip));  // three points are never fitted
    strip.points.emplace_back(101.5f, 12.0f);
    auto line = pdf_localize::fit_strip(strip);
    ASSERT_TRUE(line.has_value());
    EXPECT_NEAR(line->slope, 0.125f, 1e-5f);
    EXPECT_NEAR(line->intercept, 100.0f, 1e-4f);
    // The strip's module is measured along the row, the line's module across the leaning bars, so
    // it shrinks by the cosine of the lean: 2 / sqrt(1.015625) is about 1.985.
    EXPECT_NEAR(line->module, 2.0f / std::sqrt(1.0f + 0.125f * 0.125f), 1e-5f);
    EXPECT_EQ(line->count, 4u);

    pdf_localize::Strip flat = strip;  // rows spread less than two modules
    // The y values run from 0 to 1.5, which is under two modules of 1.
    for (std::size_t i = 0; i < flat.points.size(); ++i) flat.points[i].second = 0.5f * static_cast<float>(i);
    flat.module = 1.0f;
    EXPECT_FALSE(pdf_localize::fit_strip(flat));

    pdf_localize::Strip steep = strip;  // slope beyond 1.4
    // x moves by 8 while y moves by 4, a slope of 2.
    for (std::size_t i = 0; i < steep.points.size(); ++i) steep.points[i].first = 2.0f * 4.0f * i;
    EXPECT_FALSE(pdf_localize::fit_strip(steep));
}

}  // namespace
}  // namespace brontive::multiformat::pdf417
