#include "core/aztec_frontend/bullseye.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/aztec_frontend/render.h"
#include "multiformat/aztec/symbols.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/error.h"

namespace brontive::aztec_frontend {
namespace {

using multiformat::aztec::testing::symbol;
using testing::draw;
using testing::Drawing;

void offsets_of(const std::vector<std::uint8_t>& bits, std::uint64_t width, std::uint64_t y,
                std::vector<std::uint64_t>& out) {
    multiformat::transition_offsets_into(
        std::span<const std::uint8_t>(bits).subspan(y * width, width), out);
}

TEST(AztecFrontendBullseye, RowSearchFindsTheCentreInBothPixelForms) {
    const auto& s = symbol("full2");
    for (double module : {2.0, 3.0, 5.0, 10.0}) {
        for (double degrees : {0.0, 10.0, 25.0, 35.0}) {
            SCOPED_TRACE(::testing::Message() << "module " << module << " at " << degrees);
            Drawing d;
            d.module = module;
            d.degrees = degrees;
            d.dark = 30;
            d.light = 90;  // a two-tone dark print: grey against threshold 60
            const auto f = draw(s.modules, s.n, d);
            const auto bits = f.binary(60);
            const auto binary = scan_rows(BinaryPixels{bits, f.width}, f.width, f.height,
                                          [&](std::uint64_t y, auto& out) { offsets_of(bits, f.width, y, out); });
            const auto grey = scan_rows(GreyPixels{f.gray, f.width, 60}, f.width, f.height,
                                        [&](std::uint64_t y, auto& out) { offsets_of(bits, f.width, y, out); });
            ASSERT_EQ(binary.size(), grey.size());
            for (std::size_t i = 0; i < binary.size(); ++i) {
                EXPECT_EQ(binary[i].hits, grey[i].hits);
                EXPECT_EQ(binary[i].x, grey[i].x);
                EXPECT_EQ(binary[i].module, grey[i].module);
            }
            // Upright, the entry that fits the bull's-eye template best (the search's first)
            // is the drawn centre with the drawn module. Turned, rows above and below the
            // centre see the middle run displaced along the ring sides, so the centres only
            // come near it; the ring outlines of the search make up for that.
            ASSERT_FALSE(binary.empty());
            const auto scores = template_scores(binary, bits, f.width, f.height);
            std::size_t best = 0;
            for (std::size_t i = 1; i < scores.size(); ++i)
                if (scores[i].score < scores[best].score ||
                    (scores[i].score == scores[best].score && scores[i].count > scores[best].count))
                    best = i;
            const double along = module / std::cos(degrees * 3.14159265358979 / 180.0);
            const double off = std::hypot(binary[best].x - f.cx, binary[best].y - f.cy);
            if (degrees == 0.0) {
                EXPECT_LT(off, 0.25 * module);
                EXPECT_NEAR(binary[best].module, module, 0.1 * module);
                EXPECT_EQ(scores[best].score, 0u);
            } else {
                double nearest = 1e9;
                for (const auto& e : binary) nearest = std::fmin(nearest, std::hypot(e.x - f.cx, e.y - f.cy));
                EXPECT_LT(nearest, 1.5 * along);
            }
        }
    }
}

TEST(AztecFrontendBullseye, CrossAndTextureTests) {
    // Seven 1-pixel runs pass; with the outer light run cut off by the edge they do not.
    const std::vector<std::uint8_t> row{0, 1, 0, 1, 0, 1, 0};
    const BinaryPixels line{row, row.size()};
    const auto hit = cross(line, row.size(), 1, 3, 0, false, 1.0f);
    ASSERT_TRUE(hit.has_value());
    EXPECT_FLOAT_EQ(hit->center, 3.5f);
    EXPECT_FLOAT_EQ(hit->module, 1.0f);
    EXPECT_FALSE(cross(line, row.size(), 1, 2, 0, false, 1.0f).has_value());  // light start
    const std::vector<std::uint8_t> cut(row.begin() + 1, row.end());
    EXPECT_FALSE(cross(BinaryPixels{cut, cut.size()}, cut.size(), 1, 2, 0, false, 1.0f).has_value());
    // Module estimate 2: runs of 6 pass the length limit, 7 fail it.
    std::vector<std::uint8_t> wide;
    for (int m : {0, 1, 0, 1, 0, 1, 0})
        for (int i = 0; i < 6; ++i) wide.push_back(static_cast<std::uint8_t>(m));
    EXPECT_TRUE(cross(BinaryPixels{wide, wide.size()}, wide.size(), 1, 20, 0, false, 2.0f).has_value());
    EXPECT_FALSE(cross(BinaryPixels{wide, wide.size()}, wide.size(), 1, 20, 0, false, 1.7f).has_value());

    // Horizontal bars fail the two-direction test; a bull's-eye and a tiny frame pass it.
    std::vector<std::uint8_t> bars(40 * 40);
    for (std::uint64_t y = 0; y < 40; ++y)
        for (std::uint64_t x = 0; x < 40; ++x) bars[y * 40 + x] = (y / 3) % 2;
    EXPECT_FALSE(has_two_directions(BinaryPixels{bars, 40}, 40, 40, 20.0f, 20.0f, 15.0f));
    EXPECT_TRUE(has_two_directions(BinaryPixels{bars, 40}, 2, 20, 1.0f, 1.0f, 15.0f));
    Drawing d;
    d.module = 3;
    const auto f = draw(symbol("compact1").modules, 15, d);
    const auto bits = f.binary();
    EXPECT_TRUE(has_two_directions(BinaryPixels{bits, f.width}, f.width, f.height,
                                   static_cast<float>(f.cx), static_cast<float>(f.cy), 15.0f));
    center_index::Entry e{1, static_cast<float>(f.cx), static_cast<float>(f.cy), 3.0f};
    EXPECT_TRUE(has_oblique_rings(BinaryPixels{bits, f.width}, f.width, f.height, e, 3));
    // Two modules from the left edge the (−, −) ray leaves the image too early.
    std::vector<std::uint8_t> shifted(bits.size(), 0);
    const std::uint64_t by = static_cast<std::uint64_t>(f.cx) - 6;
    for (std::uint64_t y = 0; y < f.height; ++y)
        for (std::uint64_t x = by; x < f.width; ++x) shifted[y * f.width + x - by] = bits[y * f.width + x];
    e.x -= static_cast<float>(by);
    EXPECT_FALSE(has_oblique_rings(BinaryPixels{shifted, f.width}, f.width, f.height, e, 3));
}

TEST(AztecFrontendBullseye, ReferenceGridsAndTemplateMeasures) {
    struct Size {
        std::uint64_t n, points;
    };
    for (const Size& c : {Size{15, 81}, Size{19, 89}, Size{35, 253}, Size{37, 265}, Size{151, 2689}})
        EXPECT_EQ(reference_points::grid(c.n).size(), c.points) << c.n;
    std::uint64_t dark = 0;
    for (const auto& p : reference_points::grid(15)) dark += p.dark;
    EXPECT_EQ(dark, 49u);
    EXPECT_EQ(&reference_points::grid(36), &reference_points::grid(37));
    std::vector<std::uint8_t> blank(16, 0);
    EXPECT_THROW(reference_error(blank, 4, 4, Transform{1, 0, 0, 0, 1, 0, 0, 0}, 153), InternalError);
    EXPECT_FLOAT_EQ(reference_error(blank, 4, 4, Transform{1, 0, 1000, 0, 1, 0, 0, 0}, 15), 1.0f);

    // A bull's-eye turned by 30°, scored with its row-measured module size: error 0.
    Drawing d;
    d.module = 6;
    d.degrees = 30;
    const auto f = draw(symbol("compact1").modules, 15, d);
    const auto bits = f.binary();
    const float along = 6.0f / std::cos(30.0f * 0.017453292f);
    const std::vector<center_index::Entry> entries{
        {4, static_cast<float>(f.cx), static_cast<float>(f.cy), along},
        {1, 3.0f, 3.0f, along}};
    const auto scores = template_scores(entries, bits, f.width, f.height);
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_EQ(scores[0].score, 0u);
    EXPECT_EQ(scores[0].count, 4u);
    EXPECT_EQ(scores[1].score, 81u);  // off the image under every rotation
    EXPECT_EQ(scores[1].index, 1u);
}

}  // namespace
}  // namespace brontive::aztec_frontend
