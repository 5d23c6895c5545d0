#include "core/aztec_frontend/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/aztec_frontend/render.h"
#include "multiformat/aztec/symbols.h"

namespace brontive::aztec_frontend::geometry {
namespace {

// A square ring (dark frame) of outer side `outer` and inner side `inner` at (x, y), with its
// four outer corners cut by `cut` pixels.
std::vector<std::uint8_t> ring(std::uint64_t w, std::uint64_t x, std::uint64_t y,
                               std::uint64_t outer, std::uint64_t inner, std::uint64_t cut) {
    std::vector<std::uint8_t> img(w * w, 0);
    const std::uint64_t gap = (outer - inner) / 2;
    for (std::uint64_t j = 0; j < outer; ++j)
        for (std::uint64_t i = 0; i < outer; ++i) {
            const bool inside = i >= gap && i < outer - gap && j >= gap && j < outer - gap;
            const std::uint64_t di = std::min(i, outer - 1 - i), dj = std::min(j, outer - 1 - j);
            if (!inside && di + dj >= cut) img[(y + j) * w + x + i] = 1;
        }
    return img;
}

// A compact symbol of 6-pixel modules turned by 20 degrees: its rings' hulls have many short
// staircase edges.
testing::Frame turned_compact() {
    testing::Drawing d;
    d.module = 6;
    d.degrees = 20;
    return testing::draw(multiformat::aztec::testing::symbol("compact1").modules, 15, d);
}

TEST(AztecFrontendGeometry, HullAndLineFitQuadrilaterals) {
    bool truncated = false;
    const Box box{0, 0, 60, 60};
    const AreaLimits any{1.0f, 10000.0f};
    // A plain square ring: the hull has four points; the line fit names them shifted by one.
    auto img = ring(60, 10, 10, 30, 20, 0);
    auto q = quads(img, 60, 12, 12, box, any, truncated);
    ASSERT_TRUE(q.has_value());
    ASSERT_EQ(q->size(), 2u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ((*q)[1][i].x, (*q)[0][(i + 1) % 4].x);
        EXPECT_FLOAT_EQ((*q)[1][i].y, (*q)[0][(i + 1) % 4].y);
    }
    EXPECT_FALSE(truncated);

    // Cut corners: the line fit puts its corners at the meeting of the long sides, outside the
    // hull, on the ring's uncut square.
    img = ring(60, 10, 10, 30, 20, 4);
    q = quads(img, 60, 12, 25, box, any, truncated);
    ASSERT_TRUE(q.has_value());
    ASSERT_EQ(q->size(), 2u);
    for (const auto& p : (*q)[1]) {
        EXPECT_NEAR(std::fmin(std::fabs(p.x - 10.0f), std::fabs(p.x - 40.0f)), 0.0f, 1e-3f);
        EXPECT_NEAR(std::fmin(std::fabs(p.y - 10.0f), std::fabs(p.y - 40.0f)), 0.0f, 1e-3f);
    }

    // The outline failing gives nothing: too few pixels allowed, or a box the ring reaches.
    EXPECT_FALSE(quads(img, 60, 12, 25, box, AreaLimits{1.0f, 50.0f}, truncated).has_value());
    EXPECT_FALSE(quads(img, 60, 12, 25, Box{11, 0, 60, 60}, any, truncated).has_value());

    // A turned ring's hull has many short staircase edges: more than 12 sets truncated.
    const auto f = turned_compact();
    const auto bits = f.binary();
    const auto cx = static_cast<std::uint64_t>(f.cx), cy = static_cast<std::uint64_t>(f.cy);
    // Ring 2 (dark) straight above the centre.
    const auto seed_y = static_cast<std::uint64_t>(f.cy - 2.0 * 6.0);
    q = quads(bits, f.width, cx, seed_y, Box{cx - 40, cy - 40, cx + 40, cy + 40}, any, truncated);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->size(), 2u);
    EXPECT_TRUE(truncated);
}

// One memo answering many probes of a turned symbol's rings, the same ones again and in between
// others: each answer, and whether it sets `truncated`, must be what a fresh call gives.
TEST(AztecFrontendGeometry, MemoAnswersEveryProbeAsAFreshCall) {
    const auto f = turned_compact();
    const auto bits = f.binary();
    const auto cx = static_cast<std::uint64_t>(f.cx), cy = static_cast<std::uint64_t>(f.cy);
    struct Probe {
        std::int64_t dx, dy;  // seed offset from the centre, in pixels
        std::uint64_t reach;  // box half side
        AreaLimits limits;
    };
    // Rings 1 to 3 above, below and beside the centre (light ring 1 and dark ring 2 hull with
    // few or many edges), boxes that take the whole ring or cut it, and a tight maximum.
    const Probe probes[] = {
        {0, -12, 40, {1, 10000}}, {0, -6, 40, {1, 10000}}, {12, 0, 40, {1, 10000}},
        {0, -12, 10, {1, 10000}}, {0, -12, 40, {1, 50}},   {0, 12, 40, {1, 10000}},
        {-18, 0, 40, {1, 10000}}, {0, -12, 40, {1, 10000}}, {0, -6, 40, {1, 10000}},
        {0, 0, 40, {1, 10000}},   {0, -12, 40, {1, 10000}},
    };
    QuadMemo memo(bits, f.width);
    for (int round = 0; round < 3; ++round) {
        for (const Probe& p : probes) {
            const auto sx = static_cast<std::uint64_t>(static_cast<std::int64_t>(cx) + p.dx);
            const auto sy = static_cast<std::uint64_t>(static_cast<std::int64_t>(cy) + p.dy);
            const Box box{cx - p.reach, cy - p.reach, cx + p.reach, cy + p.reach};
            bool fresh_truncated = false, memo_truncated = false;
            const auto want = quads(bits, f.width, sx, sy, box, p.limits, fresh_truncated);
            const auto got = memo.quads(sx, sy, box, p.limits, memo_truncated);
            const std::string where = std::to_string(p.dx) + "," + std::to_string(p.dy);
            EXPECT_EQ(memo_truncated, fresh_truncated) << where;
            ASSERT_EQ(got.has_value(), want.has_value()) << where;
            if (!want) continue;
            ASSERT_EQ(got->size(), want->size()) << where;
            for (std::size_t q = 0; q < want->size(); ++q) {
                for (std::size_t i = 0; i < 4; ++i) {
                    EXPECT_EQ((*got)[q][i].x, (*want)[q][i].x) << where;
                    EXPECT_EQ((*got)[q][i].y, (*want)[q][i].y) << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brontive::aztec_frontend::geometry
