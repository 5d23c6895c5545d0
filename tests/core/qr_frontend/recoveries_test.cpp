#include "core/qr_frontend/recoveries.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/qr_frontend/binarization.h"
#include "core/qr_frontend/geometry.h"
#include "drawn_qr.h"

namespace brontive::qr_frontend::qr_detect {
namespace {

// A version 10 symbol with its bottom-left finder painted out and the image cut through its
// last module row: the format copy beside the missing finder falls off the image. Read as light,
// the grid passes the header test and decodes; the front end's two-finder recovery, whose header
// test refuses a module outside the image, leaves it.
TEST(QrFrontendTwoFinder, HeaderModulesOffTheImageFailTheHeaderTest) {
    testing::Drawing d;
    d.module = 4;
    d.blanked = testing::kBottomLeft;
    testing::Gray g = testing::draw(testing::load_modules("v10-modules.txt"), d);
    const std::uint64_t cut = static_cast<std::uint64_t>((d.margin + 56) * d.module) + 1;
    g.pixels.resize(cut * g.width);
    g.height = cut;
    const std::vector<std::uint8_t> binary = threshold(g.pixels);
    const auto finders = find_finders(binary, g.width, g.height).candidates;
    ASSERT_GE(finders.size(), 2u);

    std::vector<multiformat::Detection> light_read, front_read;
    std::vector<FinderCandidate> used;
    multiformat::regions::Regions regions;
    multiformat::qr_detect::partial::recover(binary, g.width, g.height, finders, light_read, used,
                                             regions);
    ASSERT_EQ(light_read.size(), 1u);
    EXPECT_EQ(light_read[0].text, "QR front end, version 10 symbol");

    used.clear();
    partial::recover(binary, g.width, g.height, finders, front_read, used, regions);
    EXPECT_TRUE(front_read.empty());
    EXPECT_TRUE(used.empty());
}

}  // namespace
}  // namespace brontive::qr_frontend::qr_detect

namespace brontive::qr_frontend::qr_detect {
namespace {

// A version 7 symbol bent along its rows (a tent of 1.5 modules peaking at 0.65 of the way
// across), drawn turned by −atan(2 / 38) and cut at the bottom along a line that, in module
// space, falls towards the right. The timing pattern rates the bend peaking at 0.5 as well as
// the true one, and it comes first; its grid reaches below the cut, the true bend's grid does
// not. One grid leaving the image ends the bent recovery: the true bend, which reads the cut
// symbol when tried, is never tried.
struct BentDrawing {
    std::vector<std::uint8_t> binary;
    std::uint64_t width = 0, height = 0;
    Homography frame{};
};

BentDrawing bent_and_cut(double cut_at_middle) {
    const auto modules = testing::load_modules("v7-modules.txt");
    const double n = static_cast<double>(modules.size());
    const double s = 6, theta = -std::atan(2.0 / (n - 7)), ox = 40, oy = 40;
    const double c = std::cos(theta), sn = std::sin(theta);
    auto tent = [&](double x) {
        const double g = (x - 3.5) / (n - 7);
        return g < 0.65 ? g / 0.65 : (1 - g) / 0.35;
    };
    // The image's bottom row boundary y = H passes through module point (22.5, cut_at_middle).
    const double k = cut_at_middle * c + 22.5 * sn;
    BentDrawing d;
    d.width = static_cast<std::uint64_t>(ox + s * n + 40);
    d.height = static_cast<std::uint64_t>(std::floor(oy + s * k));
    d.binary.assign(d.width * d.height, 0);
    for (std::uint64_t y = 0; y < d.height; ++y) {
        for (std::uint64_t x = 0; x < d.width; ++x) {
            const double px = (x + 0.5 - ox) / s, py = (y + 0.5 - oy) / s;
            const double u = c * px + sn * py, v = -sn * px + c * py;
            const double row = std::floor(v - 1.5 * tent(u)), col = std::floor(u);
            if (col >= 0 && row >= 0 && col < n && row < n) {
                d.binary[y * d.width + x] = modules[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
            }
        }
    }
    d.frame = {static_cast<float>(s * c), static_cast<float>(-s * sn), static_cast<float>(ox),
               static_cast<float>(s * sn), static_cast<float>(s * c), static_cast<float>(oy), 0, 0};
    return d;
}

TEST(QrFrontendBent, AGridLeavingTheImageEndsTheRecovery) {
    const BentDrawing whole = bent_and_cut(60);
    const auto read = curved::recover(whole.binary, whole.width, whole.height, 45, whole.frame);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "QR front end, version 7 with a version block");
    const BentDrawing cut = bent_and_cut(45.8);
    EXPECT_FALSE(curved::recover(cut.binary, cut.width, cut.height, 45, cut.frame));
}

}  // namespace
}  // namespace brontive::qr_frontend::qr_detect
