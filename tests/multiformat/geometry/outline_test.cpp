#include "multiformat/geometry/outline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace brontive::multiformat::component_geometry {
namespace {

struct Canvas {
    std::uint64_t w, h;
    std::vector<std::uint8_t> px;
    Canvas(std::uint64_t w_, std::uint64_t h_) : w(w_), h(h_), px(w_ * h_, 0) {}
    void fill(std::uint64_t x, std::uint64_t y, std::uint64_t cw, std::uint64_t ch, std::uint8_t v = 1) {
        for (std::uint64_t j = y; j < y + ch; ++j)
            for (std::uint64_t i = x; i < x + cw; ++i) px[j * w + i] = v;
    }
    std::optional<std::vector<dm_detect::Point>> at(std::uint64_t sx, std::uint64_t sy, Box box,
                                                    AreaLimits lim = {1, 1e6f}) const {
        return outline(px, w, sx, sy, box, lim);
    }
};

using Points = std::vector<dm_detect::Point>;

void expect_points(const Points& got, const Points& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
    }
}

TEST(ComponentOutline, SolidSquareGivesItsOuterCorners) {
    Canvas c(30, 30);
    c.fill(10, 12, 7, 7);
    const auto got = c.at(13, 15, {0, 0, 30, 30});
    ASSERT_TRUE(got);
    expect_points(*got, {{10, 12}, {17, 12}, {17, 19}, {10, 19}});
}

TEST(ComponentOutline, TouchingTheBoxBorderIsRefused) {
    Canvas c(30, 30);
    c.fill(10, 12, 7, 7);
    EXPECT_FALSE(c.at(13, 15, {10, 0, 30, 30}));  // first column of the box
    EXPECT_FALSE(c.at(13, 15, {0, 0, 17, 30}));   // last column
    EXPECT_FALSE(c.at(13, 15, {0, 12, 30, 30}));  // first row
    EXPECT_FALSE(c.at(13, 15, {0, 0, 30, 19}));   // last row
    EXPECT_TRUE(c.at(13, 15, {9, 11, 18, 20}));   // one pixel of margin everywhere
}

TEST(ComponentOutline, RingHullCoversItsHole) {
    Canvas c(40, 40);
    c.fill(10, 10, 9, 9);
    c.fill(12, 12, 5, 5, 0);
    const auto got = c.at(10 + 1, 14, {0, 0, 40, 40}, {1, 81});
    ASSERT_TRUE(got);
    expect_points(*got, {{10, 10}, {19, 10}, {19, 19}, {10, 19}});
}

TEST(ComponentOutline, DiagonalNeighboursAreSeparate) {
    Canvas c(30, 30);
    c.fill(5, 5, 4, 4);
    c.fill(9, 9, 4, 4);
    const auto got = c.at(6, 6, {0, 0, 30, 30}, {16, 16});
    ASSERT_TRUE(got);
    expect_points(*got, {{5, 5}, {9, 5}, {9, 9}, {5, 9}});
}

TEST(ComponentOutline, AreaLimitsAreInclusive) {
    Canvas c(30, 30);
    c.fill(10, 10, 7, 7);  // 49 pixels
    EXPECT_TRUE(c.at(12, 12, {0, 0, 30, 30}, {49, 49}));
    EXPECT_FALSE(c.at(12, 12, {0, 0, 30, 30}, {1, 48}));
    EXPECT_FALSE(c.at(12, 12, {0, 0, 30, 30}, {50, 100}));
}

TEST(ComponentOutline, SeedPositionRules) {
    Canvas c(20, 20);
    c.fill(0, 0, 20, 20, 1);
    c.fill(0, 0, 20, 20, 0);
    c.fill(8, 8, 1, 1, 1);
    // Box columns 0 … 9: x1 − 2 = 8 is still a seed position, x1 − 1 = 9 is not.
    EXPECT_TRUE(c.at(8, 8, {0, 0, 10, 20}));
    c.fill(8, 8, 1, 1, 0);
    c.fill(9, 8, 1, 1, 1);
    EXPECT_FALSE(c.at(9, 8, {0, 0, 10, 20}));
    EXPECT_FALSE(c.at(0, 8, {0, 0, 10, 20}));  // on x0
}

TEST(ComponentOutline, LightComponentsAndBoxesBeyondTheImage) {
    Canvas c(20, 20);
    c.fill(0, 0, 20, 20, 1);
    c.fill(5, 6, 3, 2, 0);  // a light blob on dark
    const auto got = c.at(6, 7, {0, 0, 1000, 1000});  // box cut to the image
    ASSERT_TRUE(got);
    expect_points(*got, {{5, 6}, {8, 6}, {8, 8}, {5, 8}});
    // A seed inside the oversized box but outside the image is refused, not read.
    EXPECT_FALSE(c.at(500, 7, {0, 0, 1000, 1000}));
    EXPECT_FALSE(outline({}, 0, 1, 1, {0, 0, 3, 3}, {0, 10}));
}

TEST(ComponentOutline, BackgroundSeedStopsAtTheAreaMaximum) {
    Canvas c(200, 200);
    EXPECT_FALSE(c.at(100, 100, {50, 50, 150, 150}, {1, 30}));
}

TEST(ComponentOutline, ConcaveShapeIsFilledWhateverTheSpanOrder) {
    // A U shape: the fill must go down one arm and up the other.
    Canvas c(30, 30);
    c.fill(5, 5, 3, 15);
    c.fill(5, 17, 15, 3);
    c.fill(17, 5, 3, 15);
    const auto got = c.at(6, 6, {0, 0, 30, 30});
    ASSERT_TRUE(got);
    expect_points(*got, {{5, 5}, {20, 5}, {20, 20}, {5, 20}});
}


// The outline as its contract states it, by a plain breadth-first labelling of the whole
// component: the fills under test must agree with it on every input.
std::optional<std::vector<dm_detect::Point>> reference_outline(const Canvas& c, std::uint64_t sx,
                                                               std::uint64_t sy, Box box,
                                                               AreaLimits lim) {
    box.x1 = std::min(box.x1, c.w);
    box.y1 = std::min(box.y1, c.h);
    if (!(box.x0 < sx && sx + 1 < box.x1 && box.y0 < sy && sy + 1 < box.y1)) return std::nullopt;
    const std::uint8_t v = c.px[sy * c.w + sx];
    std::vector<std::uint8_t> in(c.w * c.h, 0);
    std::vector<std::uint64_t> todo{sy * c.w + sx};
    in[sy * c.w + sx] = 1;
    std::vector<std::uint64_t> left(c.h, c.w), right(c.h, 0);
    std::uint64_t area = 0;
    bool inside = true;
    while (!todo.empty()) {
        const std::uint64_t i = todo.back();
        todo.pop_back();
        const std::uint64_t x = i % c.w, y = i / c.w;
        ++area;
        inside = inside && box.x0 < x && x + 1 < box.x1 && box.y0 < y && y + 1 < box.y1;
        left[y] = std::min(left[y], x);
        right[y] = std::max(right[y], x);
        const std::int64_t steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& d : steps) {
            const std::int64_t nx = static_cast<std::int64_t>(x) + d[0];
            const std::int64_t ny = static_cast<std::int64_t>(y) + d[1];
            if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(c.w) ||
                ny >= static_cast<std::int64_t>(c.h)) {
                continue;
            }
            const std::uint64_t j = static_cast<std::uint64_t>(ny) * c.w + static_cast<std::uint64_t>(nx);
            if (in[j] || c.px[j] != v) continue;
            in[j] = 1;
            todo.push_back(j);
        }
    }
    if (!inside || static_cast<double>(area) > static_cast<double>(lim.max) ||
        static_cast<double>(area) < static_cast<double>(lim.min)) {
        return std::nullopt;
    }
    std::vector<dm_detect::Point> corners;
    for (std::uint64_t y = 0; y < c.h; ++y) {
        if (left[y] == c.w) continue;
        const float fy = static_cast<float>(y);
        const float l = static_cast<float>(left[y]), r = static_cast<float>(right[y] + 1);
        corners.insert(corners.end(), {{l, fy}, {r, fy}, {r, fy + 1.0f}, {l, fy + 1.0f}});
    }
    return dm_detect::hull(std::move(corners));
}

void expect_same(const std::optional<Points>& got, const std::optional<Points>& want,
                 const char* what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (want) expect_points(*got, *want);
}

// Random blobs of both colours over canvases wider than the vector steps of the fill, probed at
// random seeds with random boxes and limits, one cache per canvas so that later probes are
// answered from earlier fills of the same blob: every answer must be the fresh one.
TEST(ComponentOutline, FillsAndCachedFillsMatchTheWholeComponent) {
    std::mt19937 random(12345);
    auto below = [&](std::uint64_t n) { return static_cast<std::uint64_t>(random() % n); };
    for (int canvas = 0; canvas < 40; ++canvas) {
        Canvas c(20 + below(60), 20 + below(60));
        const int density = static_cast<int>(below(3));  // noise, blobs, or large areas
        for (auto& p : c.px) p = static_cast<std::uint8_t>(below(2));
        for (int k = 0; k < 6 * density; ++k) {
            const std::uint64_t w = 1 + below(c.w / 2), h = 1 + below(c.h / 2);
            c.fill(below(c.w - w), below(c.h - h), w, h, static_cast<std::uint8_t>(below(2)));
        }
        OutlineCache cache(c.px, c.w);
        for (int probe = 0; probe < 60; ++probe) {
            // Seeds near one spot, so that probes share blobs, and some boxes past the canvas.
            const std::uint64_t sx = std::min(c.w - 1, c.w / 2 + below(7));
            const std::uint64_t sy = std::min(c.h - 1, c.h / 2 + below(7));
            const std::uint64_t reach = 2 + below(40);
            const Box box{sx > reach ? sx - reach : 0, sy > reach ? sy - reach : 0,
                          sx + reach + below(3), sy + reach};
            const float top = static_cast<float>(below(4) == 0 ? 1'000'000 : 1 + below(400));
            const AreaLimits lim{static_cast<float>(below(30)), top};
            const auto want = reference_outline(c, sx, sy, box, lim);
            expect_same(outline(c.px, c.w, sx, sy, box, lim), want, "fill");
            expect_same(cache.outline(sx, sy, box, lim), want, "cached");
        }
    }
}

// The cases a cached fill decides without filling again, each after a first fill of the ring.
TEST(ComponentOutline, CachedFillAnswersEachLaterCase) {
    Canvas c(60, 60);
    c.fill(10, 10, 21, 21);
    c.fill(13, 13, 15, 15, 0);  // a ring of 21 × 21 - 15 × 15 = 216 pixels
    const Box wide{0, 0, 60, 60};
    struct Case {
        const char* name;
        std::uint64_t sx, sy;
        Box box;
        AreaLimits lim;
    };
    const Case cases[] = {
        {"whole ring again", 11, 20, wide, {1, 1000}},
        {"another seed of it", 29, 29, wide, {1, 1000}},
        {"box touching it", 11, 20, {10, 0, 60, 60}, {1, 1000}},
        {"box one pixel wider", 11, 20, {9, 9, 32, 32}, {1, 1000}},
        {"area above the maximum", 11, 20, wide, {1, 215}},
        {"area at the maximum", 11, 20, wide, {1, 216}},
        {"area below the minimum", 11, 20, wide, {217, 1000}},
    };
    for (const auto& first : {AreaLimits{1, 1000}, AreaLimits{1, 50}}) {
        // A first fill whole, then one stopped by its maximum, and one stopped by its box.
        for (const Box& first_box : {wide, Box{0, 0, 60, 20}}) {
            OutlineCache cache(c.px, c.w);
            cache.outline(11, 12, first_box, first);
            for (const Case& k : cases) {
                expect_same(cache.outline(k.sx, k.sy, k.box, k.lim),
                            outline(c.px, c.w, k.sx, k.sy, k.box, k.lim), k.name);
            }
        }
    }
}

}  // namespace
}  // namespace brontive::multiformat::component_geometry
