#include "multiformat/qr_detect/alignment.h"

#include <gtest/gtest.h>

#include "qr_detect_support.h"

namespace brontive::multiformat::qr_detect {
namespace {

using testing::Canvas;

// An axis-aligned alignment pattern of m-pixel modules centred on pixel corner (cx, cy).
void draw_alignment(Canvas& c, std::int64_t cx, std::int64_t cy, std::int64_t m) {
    c.fill(cx - 5 * m / 2, cy - 5 * m / 2, 5 * m, 5 * m, 1);
    c.fill(cx - 3 * m / 2, cy - 3 * m / 2, 3 * m, 3 * m, 0);
    c.fill(cx - m / 2, cy - m / 2, m, m, 1);
}

TEST(QrAlignment, CleanPatternAtThePredictionComesFirst) {
    Canvas c(100, 100);
    draw_alignment(c, 50, 50, 4);
    const auto found = alignment(c.px, c.width, c.height, {50, 50}, {4, 0}, {0, 4});
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].x, 50.0f);
    EXPECT_EQ(found[0].y, 50.0f);
    EXPECT_LE(found.size(), kMaxAlignmentCentres);
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (std::size_t j = i + 1; j < found.size(); ++j) {
            EXPECT_GT(std::hypot(found[i].x - found[j].x, found[i].y - found[j].y), 4.0f);
        }
    }
}

TEST(QrAlignment, ShiftedPatternWinsOverItsNeighbours) {
    // m = 2 (step 1): the pattern whose centre module covers pixels 52 and 53 is first met two
    // pixels right of the prediction (score 0.04); the other passing positions within one
    // module of it are not returned.
    Canvas c(100, 100);
    draw_alignment(c, 53, 51, 2);
    const auto found = alignment(c.px, c.width, c.height, {50, 50}, {2, 0}, {0, 2});
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].x, 52.0f);
    EXPECT_EQ(found[0].y, 50.0f);
    ASSERT_GE(found.size(), 1u);
    for (std::size_t i = 1; i < found.size(); ++i) {
        EXPECT_GT(std::hypot(found[i].x - 52.0f, found[i].y - 50.0f), 2.0f);
    }
}

TEST(QrAlignment, NothingToFind) {
    Canvas blank(100, 100);
    EXPECT_TRUE(alignment(blank.px, 100, 100, {50, 50}, {3, 0}, {0, 3}).empty());
    // At the corner of the image most template points fall outside.
    Canvas c(100, 100);
    draw_alignment(c, 50, 50, 4);
    EXPECT_TRUE(alignment(c.px, 100, 100, {-60, -60}, {4, 0}, {0, 4}).empty());
    // Bytes short of width × height, or absurd steps: nothing, and nothing read.
    EXPECT_TRUE(alignment(c.px, 100, 101, {50, 50}, {4, 0}, {0, 4}).empty());
    EXPECT_TRUE(alignment(c.px, 100, 100, {50, 50}, {INFINITY, 0}, {0, 4}).empty());
    EXPECT_TRUE(alignment(c.px, 100, 100, {50, 50}, {NAN, 0}, {0, 4}).empty());
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
