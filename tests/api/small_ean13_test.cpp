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
    brontive::test::scan_every_mode_and_policy(
        brontive::test::load_fixture("ean13_small/ean13-small-blur.pgm"), BRONTIVE_FORMAT_EAN13,
        [](const brontive::test::HostScan& scan, std::uint32_t) {
            for (const auto& read : scan.barcodes) EXPECT_EQ(read.text, "1583091389579");
        });
}

}  // namespace
