// A small EAN-13 whose strips read differently: one scan line pattern repeats a misread on
// several strips that do not overlap the strip where it meets the true reading. In every mode
// the symbol reads right or not at all.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

TEST(SmallEan13, ContestedStripsNeverReadWrong) {
    const auto image = brontive::test::load_fixture("ean13_small/ean13-small-blur.pgm");
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        for (std::uint32_t policy : {0u, 1u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", add-on policy " + std::to_string(policy));
            const brontive_options options{mode, BRONTIVE_FORMAT_EAN13, policy};
            const auto scan = brontive::test::host_scan(image, options, false);
            ASSERT_EQ(scan.status, BRONTIVE_STATUS_OK);
            for (const auto& read : scan.barcodes) EXPECT_EQ(read.text, "1583091389579");
        }
    }
}

}  // namespace
