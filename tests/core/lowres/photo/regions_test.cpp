/*
 * Renders EAN-13 symbols whose corners are known and checks the quads that regions() proposes for
 * a candidate area around them. The image carries the true symbol quad, so the tests build a
 * candidate from it and then measure the results against it, by position along the symbol's length
 * or by angle. Further tests cover turned, blank and very thin candidates, and the settings of
 * three modes.
 */
#include "core/lowres/photo/regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/lowres/photo/ean_render.h"
#include "core/lowres/photo/mode.h"
#include "core/modes.h"

namespace brontive::lowres::photo {
namespace {

using testing::Layout;
using testing::render;

// Position of a point along the symbol's length axis, in pixels from its p0.
double along(const Quad& symbol, const Point& p) {
    // Projects p onto the edge from corner 0 to corner 1, so the result is signed (negative before
    // the start) and ignores any offset across the bars. The two corners must differ, as their
    // distance is the divisor.
    const double lx = symbol[1].x - symbol[0].x, ly = symbol[1].y - symbol[0].y;
    const double len = std::hypot(lx, ly);
    return ((p.x - symbol[0].x) * lx + (p.y - symbol[0].y) * ly) / len;
}

double angle_of(const Quad& q) { return std::atan2(q[1].y - q[0].y, q[1].x - q[0].x) * 180.0 / std::numbers::pi; }

// Corners are compared index by index, so two quads pass when their four corner distances add up
// to at least 8 pixels, for example a plain shift by 2 pixels.
void expect_separated(const std::vector<Quad>& found) {
    EXPECT_LE(found.size(), 3u);
    for (std::size_t i = 0; i < found.size(); ++i)
        for (std::size_t j = i + 1; j < found.size(); ++j) {
            double total = 0;
            for (std::size_t k = 0; k < 4; ++k) total += std::hypot(found[i][k].x - found[j][k].x, found[i][k].y - found[j][k].y);
            EXPECT_GE(total, 8.0) << i << " " << j;
        }
}

struct RegionCase {
    const char* symbol;
    Layout layout;
    // Both growths are in pixels, not modules, so the same value is a wider margin on a symbol
    // with small modules.
    double grow_along;   // candidate beyond the symbol's ends, pixels
    double grow_across;  // candidate beyond its top and bottom
};

class PhotoRegions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(PhotoRegions, FindsTheSymbolInsideItsCandidate) {
    const RegionCase& c = GetParam();
    const auto symbol = testing::zint_symbol(c.symbol);
    const auto image = render(symbol.modules, c.layout);
    // The candidate is grown from the symbol's own quad and shares its angle, which is why even
    // the 30 degree case must succeed with rotate off.
    const Quad candidate = testing::grown(image.symbol, c.grow_along, c.grow_across);
    // An EAN-13 is 95 modules wide, so 1.5 pixel modules give 142.5 pixels.
    const double length = 95 * c.layout.module;
    for (bool rotate : {false, true}) {
        const auto found = regions(image.view(), candidate, rotate);
        ASSERT_FALSE(found.empty()) << rotate;
        expect_separated(found);
        // The first quad has to be the good one; later ones are only checked for separation.
        const Quad& best = found.front();
        // Its ends lie within two modules of the symbol's, at either of its length edges.
        EXPECT_NEAR(along(image.symbol, best[0]), 0.0, 2 * c.layout.module) << rotate;
        EXPECT_NEAR(along(image.symbol, best[3]), 0.0, 2 * c.layout.module) << rotate;
        EXPECT_NEAR(along(image.symbol, best[1]), length, 2 * c.layout.module) << rotate;
        EXPECT_NEAR(along(image.symbol, best[2]), length, 2 * c.layout.module) << rotate;
    }
}

INSTANTIATE_TEST_SUITE_P(Symbols, PhotoRegions,
                         ::testing::Values(RegionCase{"ean13_example", Layout{.module = 1.5, .blur = 0.5}, 12, 2},
                                           RegionCase{"ean13_lead7", Layout{.module = 1.0, .height = 26, .blur = 0.4}, 20, 0},
                                           RegionCase{"ean13_lead2", Layout{.module = 1.8, .angle = 30, .blur = 0.7}, 6, 4},
                                           RegionCase{"ean13_lead9", Layout{.module = 1.3, .blur = 0.6, .noise = 10}, 9, 1}));

TEST(PhotoRegionsTurn, RotateSearchesTheTurnedCandidate) {
    // The symbol is turned by 4 degrees inside an upright candidate.
    const auto symbol = testing::zint_symbol("ean13_lead4");
    const auto image = render(symbol.modules, Layout{.module = 1.5, .height = 40, .angle = 4, .blur = 0.5});
    const Point c{(image.symbol[0].x + image.symbol[2].x) / 2, (image.symbol[0].y + image.symbol[2].y) / 2};
    // This gives 81.25 by 22. Turned by 4 degrees, the symbol's ends shift about 5 pixels up or
    // down, so its outermost corners reach slightly past the candidate's top and bottom.
    const double half_length = 95 * 1.5 / 2 + 10, half_height = 22;
    const Quad upright{{Point{c.x - half_length, c.y - half_height}, Point{c.x + half_length, c.y - half_height},
                        Point{c.x + half_length, c.y + half_height}, Point{c.x - half_length, c.y + half_height}}};
    // Without rotation, each quad must keep the candidate's own angle; finding none also passes.
    for (const Quad& q : regions(image.view(), upright, false)) EXPECT_NEAR(angle_of(q), 0.0, 1e-9);
    const auto turned = regions(image.view(), upright, true);
    ASSERT_FALSE(turned.empty());
    expect_separated(turned);
    // The tight tolerance demands that the search lands on 4 degrees itself, not on a neighbouring
    // angle.
    EXPECT_NEAR(angle_of(turned.front()), 4.0, 1e-9);
}

TEST(PhotoRegionsEmpty, NothingOnABlankOrTinyCandidate) {
    std::vector<std::uint8_t> blank(200 * 100, 200);
    const sampling::ImageView view{blank.data(), blank.size(), 200, 100, 1, 200};
    const Quad q{{Point{20, 20}, Point{180, 20}, Point{180, 80}, Point{20, 80}}};
    EXPECT_TRUE(regions(view, q, false).empty());
    EXPECT_TRUE(regions(view, q, true).empty());
    // Fewer than 120 pixels in every band.
    const auto symbol = testing::zint_symbol("ean13_lead1");
    const auto image = render(symbol.modules, Layout{.module = 1.0, .height = 6});
    const Point a = image.symbol[0], b{a.x + 60, a.y};
    // The quad is 60 pixels long, but sampling also takes about 0.17 of the length beyond each
    // end: 60 * 1.34 is about 80.
    const Quad thin{{a, b, Point{b.x, b.y + 1}, Point{a.x, a.y + 1}}};  // one row of 80 pixels
    EXPECT_TRUE(regions(image.view(), thin, true).empty());
}

TEST(PhotoRegionsModes, EachCoreFindsTheSymbol) {
    const auto symbol = testing::zint_symbol("ean13_lead5");
    const auto image = render(symbol.modules, Layout{.module = 1.4, .blur = 0.6});
    const Quad candidate = testing::grown(image.symbol, 8, 2);
    for (const Mode& mode : {kMedium, kHigh, kVeryHigh}) {
        const auto found = regions(image.view(), candidate, mode.rotate_regions);
        // Each mode must be given at least as many regions as it tries.
        ASSERT_GE(found.size(), mode.regions_tried);
        EXPECT_NEAR(along(image.symbol, found.front()[0]), 0.0, 3.0);
        EXPECT_NEAR(along(image.symbol, found.front()[1]), 95 * 1.4, 3.0);
    }
}

}  // namespace
}  // namespace brontive::lowres::photo
