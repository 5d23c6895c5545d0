#include "core/qr_frontend/recoveries.h"

#include <gtest/gtest.h>

#include "core/qr_frontend/binarization.h"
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
