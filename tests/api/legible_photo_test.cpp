// Labels a person reads at a glance but whose gray image keeps little of the bars: faint blue
// bars on a white label stuck on a red ground, out of focus at about 2.2 px a module; bars of low
// contrast under light too dim for the exposure, brought back by the camera's gain with strong
// sensor noise; a Data Matrix seen from afar, 1.4 px a module and softened, whose modules the
// first scan locates but cannot sample until its region is looked at again enlarged; black bars
// printed on a red tin under a glare spot, which the gray image keeps too faint and the red
// channel keeps whole. Medium and the higher modes read them under every selection that holds
// the symbol and every add-on policy; no mode reads other text.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

struct LegibleCase {
    const char* fixture;
    const char* text;
    std::uint32_t format;
    std::vector<std::uint32_t> selections;
};

const LegibleCase kPhotos[] = {
    {"legible/ean13-soft-blue-on-red.ppm", "5901234123457", BRONTIVE_FORMAT_EAN13,
     {BRONTIVE_FORMAT_EAN13, BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_UPCA, BRONTIVE_FORMAT_ALL}},
    // The selection of every symbology: the roads of a single bar code do not read these bars
    // even once smoothed.
    {"legible/code128-dim-noisy.pgm", "DIM-LIGHT-48", BRONTIVE_FORMAT_CODE128, {BRONTIVE_FORMAT_ALL}},
    {"legible/itf-dim-noisy.pgm", "48120305", BRONTIVE_FORMAT_ITF, {BRONTIVE_FORMAT_ALL}},
    {"legible/ean13-black-on-red-glare.ppm", "5901234123457", BRONTIVE_FORMAT_EAN13,
     {BRONTIVE_FORMAT_EAN13, BRONTIVE_FORMAT_EAN13 | BRONTIVE_FORMAT_UPCA, BRONTIVE_FORMAT_ALL}},
    {"legible/datamatrix-far-soft.pgm", "LEGIBLE-FAR-2741", BRONTIVE_FORMAT_DATAMATRIX,
     {BRONTIVE_FORMAT_DATAMATRIX, BRONTIVE_FORMAT_ALL}},
};

TEST(LegiblePhoto, ReadFromMediumUpAndNeverWrong) {
    for (const auto& c : kPhotos) {
        const auto image = brontive::test::load_fixture(c.fixture);
        for (const std::uint32_t formats : c.selections) {
            for (std::uint32_t mode = 0; mode < 4; ++mode) {
                for (const std::uint32_t policy : {0u, 1u}) {
                    SCOPED_TRACE(std::string(c.fixture) + ", formats " + std::to_string(formats) + ", mode " +
                                 std::to_string(mode) + ", add-on policy " + std::to_string(policy));
                    const auto scan =
                        brontive::test::host_scan(image, brontive_options{mode, formats, policy}, false);
                    ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
                    for (const auto& read : scan.barcodes) EXPECT_EQ(read.text, c.text);
                    if (mode >= 1) {
                        ASSERT_EQ(scan.barcodes.size(), 1u);
                        EXPECT_EQ(scan.barcodes[0].format, c.format);
                    }
                }
            }
        }
    }
}

}  // namespace
