/*
 * Draws a known QR symbol, passes its four corners to recover as a region, and checks which
 * regions are read and what the returned detections hold. The helpers form a chain: drawn gives
 * the image and its exact corners, corner_order rearranges them, and region and with_regions wrap
 * them into the scan that recover takes. The last two tests check covered, probes and
 * transpose_modules directly, without an image.
 */
#include "engine/qr_grid/recover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/modes.h"
#include "core/qr_frontend/drawn_qr.h"
#include "engine/modes.h"

namespace brontive::qr_grid {
namespace {

using qr_frontend::testing::Drawing;
using qr_frontend::testing::Gray;

const char* const kText = "QR front end, version 2";

struct Drawn {
    Gray gray;
    multiformat::Quad corners;  // top left, top right, bottom right, bottom left
};

// Computes the corners from the drawing's own measures, so no detector is involved. The symbol is
// centred at half, and its edges lie n / 2 modules to either side: with 25 modules of 4 px, lo is
// 4 * margin and hi is 100 px further. The margin thus stays outside the corners.
Drawn drawn(const Drawing& d) {
    const auto modules = qr_frontend::testing::load_modules("v2-modules.txt");
    Drawn out{qr_frontend::testing::draw(modules, d), {}};
    const float n = static_cast<float>(modules.size());
    const float half = static_cast<float>((n / 2 + d.margin) * d.module);
    const float lo = half - static_cast<float>(n / 2 * d.module), hi = half + static_cast<float>(n / 2 * d.module);
    out.corners = {lo, lo, hi, lo, hi, hi, lo, hi};
    return out;
}

// Entry k of order names the corner of q that goes to place k, so {2, 3, 0, 1} starts at the
// bottom right and keeps the winding, while {0, 3, 2, 1} reverses it and makes the sampled grid a
// transposed one. Nothing is range-checked: order must hold at most four indices, each from 0 to
// 3.
multiformat::Quad corner_order(const multiformat::Quad& q, std::initializer_list<int> order) {
    multiformat::Quad out{};
    int k = 0;
    for (int i : order) {
        out[2 * k] = q[2 * i];
        out[2 * k + 1] = q[2 * i + 1];
        ++k;
    }
    return out;
}

multiformat::Scan with_regions(std::vector<multiformat::regions::Region> regions) {
    multiformat::Scan s;
    s.regions = std::move(regions);
    return s;
}

// The 6 is the value that the first test expects back as the detection's support, so the two must
// change together.
multiformat::regions::Region region(const char* name, const multiformat::Quad& q) {
    return {name, "", q, 6, 1.0f};
}

TEST(QrGridRecover, ReadsFromFourCornersInAnyOrderMirroredOrInverted) {
    const Drawn plain = drawn({.module = 4});
    // Swaps the brightness of the modules and gives the paper the light modules' value, so the
    // margin still blends with them.
    const Drawn inverted = drawn({.module = 4, .dark = 230, .light = 25, .paper = 25});
    struct Case {
        const char* what;
        const Drawn* image;
        // The braces that initialise cases directly keep these index arrays alive as long as cases
        // itself; a Case copied out of the test would be left with a dangling list.
        std::initializer_list<int> order;
    };
    const Case cases[] = {
        {"upright", &plain, {0, 1, 2, 3}},
        {"starting at the bottom right", &plain, {2, 3, 0, 1}},
        {"the other way round", &plain, {0, 3, 2, 1}},
        {"starting at the top right, the other way round", &plain, {1, 0, 3, 2}},
        {"light on dark", &inverted, {3, 0, 1, 2}},
    };
    for (const Mode* mode : {&kLow, &kHigh}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const auto q = corner_order(c.image->corners, c.order);
            const auto scan = recover(*mode, c.image->gray.pixels, c.image->gray.width, c.image->gray.height,
                                      with_regions({region("QRCode", q)}), {});
            ASSERT_EQ(scan.detections.size(), 1u);
            const auto& d = scan.detections[0];
            EXPECT_EQ(d.format, "QRCode");
            EXPECT_EQ(d.text, kText);
            EXPECT_EQ(d.support, 6u);
            EXPECT_TRUE(d.bytes.has_value());
            EXPECT_TRUE(scan.truncated);
            // The input held one region, so this shows that the result does not carry the searched
            // regions along.
            EXPECT_TRUE(scan.regions.empty());
            EXPECT_EQ(scan.lines, 0u);
            // The polygon is the region's corners, starting where the symbol's top left lies.
            float sx = 0, sy = 0;
            // Sums do not depend on the order of the corners, so one check serves all cases even
            // though the polygon may start at another corner than q does.
            for (int k = 0; k < 4; ++k) {
                sx += d.polygon[2 * k];
                sy += d.polygon[2 * k + 1];
            }
            EXPECT_NEAR(sx, q[0] + q[2] + q[4] + q[6], 1e-3f);
            EXPECT_NEAR(sy, q[1] + q[3] + q[5] + q[7], 1e-3f);
        }
    }
}

TEST(QrGridRecover, WhichRegionsAreSearched) {
    const Drawn plain = drawn({.module = 4});
    const auto& g = plain.gray;
    const auto q = plain.corners;
    // A detection of any format over the region covers it.
    multiformat::Detection other;
    other.format = "Aztec";
    // Each corner is pushed out by 1 px, so the region lies strictly inside and the result does
    // not hinge on edge tolerance.
    other.polygon = {q[0] - 1, q[1] - 1, q[2] + 1, q[3] - 1, q[4] + 1, q[5] + 1, q[6] - 1, q[7] + 1};
    const multiformat::Detection* known[] = {&other};
    EXPECT_TRUE(recover(kLow, g.pixels, g.width, g.height, with_regions({region("QRCode", q)}), known)
                    .detections.empty());
    // Two regions of one symbol: the second lies inside the read of the first.
    auto twice = recover(kLow, g.pixels, g.width, g.height,
                         with_regions({region("QRCode", q), region("QRCode", q)}), {});
    EXPECT_EQ(twice.detections.size(), 1u);
    // Other names neither count nor stop the walk; the ninth "QRCode" region is never searched.
    // (Each tiny region spends some 50,000 samples on its probes, within the high budget.)
    const multiformat::Quad tiny{1, 1, 3, 1, 3, 3, 1, 3};
    std::vector<multiformat::regions::Region> list(8, region("QRCode", tiny));
    // This region has the symbol's own corners, so the empty result also shows that its name kept
    // it from being read.
    list.insert(list.begin(), region("DataMatrix", q));
    list.push_back(region("QRCode", q));
    EXPECT_TRUE(recover(kHigh, g.pixels, g.width, g.height, with_regions(list), {}).detections.empty());
    // Removes a tiny region, not the DataMatrix one in front of it; erasing begin() instead would
    // leave the symbol ninth among the "QRCode" regions.
    list.erase(list.begin() + 1);  // now the symbol is the eighth
    EXPECT_EQ(recover(kHigh, g.pixels, g.width, g.height, with_regions(list), {}).detections.size(), 1u);
    // The low budget runs out on the seven tiny ones before it.
    EXPECT_TRUE(recover(kLow, g.pixels, g.width, g.height, with_regions(list), {}).detections.empty());
    // Nothing to search still marks the scan truncated.
    const auto none = recover(kLow, g.pixels, g.width, g.height, with_regions({}), {});
    EXPECT_TRUE(none.detections.empty());
    EXPECT_TRUE(none.truncated);
}

TEST(QrGridCovered, CornersInsideOrOnTheEdges) {
    const multiformat::Quad square{0, 0, 10, 0, 10, 10, 0, 10};
    const multiformat::Quad reversed{0, 0, 0, 10, 10, 10, 10, 0};
    const multiformat::Quad inner{1, 1, 9, 1, 9, 9, 1, 9};
    const multiformat::Quad edge{0, 0, 10, 0, 10, 10, 0, 10};
    const multiformat::Quad out{1, 1, 11, 1, 9, 9, 1, 9};
    const float nan = std::nanf("");
    EXPECT_TRUE(covered(inner, square));
    EXPECT_TRUE(covered(inner, reversed));
    EXPECT_TRUE(covered(edge, square));
    EXPECT_FALSE(covered(out, square));
    EXPECT_FALSE(covered(inner, {0, 0, 10, 0, 10, 0, 0, 0}));  // no area
    EXPECT_FALSE(covered(inner, {0, 0, 10, 0, 10, nan, 0, 10}));
    EXPECT_FALSE(covered({nan, 1, 9, 1, 9, 9, 1, 9}, square));
}

TEST(QrGridProbes, TimingAndFinderModules) {
    for (std::uint64_t v : {1u, 2u, 40u}) {
        const std::uint64_t dim = 4 * v + 17;
        const auto list = probes(dim);
        // Each of the dim - 16 timing positions gives two probes and the three 7 x 7 finders give
        // 147, so the total is 2 * (4v + 1) + 147 = 8v + 149. For v = 1 that is 10 + 147 = 157,
        // with the first finder starting at index 10.
        ASSERT_EQ(list.size(), 8 * v + 149);
        EXPECT_EQ(list[0].column, 6u);
        EXPECT_EQ(list[0].row, 8u);
        EXPECT_TRUE(list[0].dark);
        EXPECT_FALSE(list[2].dark);  // m = 9
        const auto& finder = list[2 * (dim - 16)];
        EXPECT_EQ(finder.column, 0u);
        EXPECT_TRUE(finder.dark);
        EXPECT_FALSE(list[2 * (dim - 16) + 7 + 1].dark);  // (1, 1) lies on the light ring
        EXPECT_EQ(list.back().column, 6u);
        EXPECT_EQ(list.back().row, dim - 1);
    }
    const std::vector<std::uint8_t> m{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(transpose_modules(m, 3), (std::vector<std::uint8_t>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
}

}  // namespace
}  // namespace brontive::qr_grid
