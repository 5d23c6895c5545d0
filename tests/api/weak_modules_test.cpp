// Retail symbols of about 1.1 pixels a module, hard-edged (a nearest-neighbour reduction: pure
// black and white, bars and spaces one or two pixels wide, some modules without a pixel of their
// own). Their run widths are off by whole modules on every line alike, so many lines agreeing is
// no evidence there; decoders had read other digits whose check digit holds. In every mode and
// add-on policy each symbol reads right or not at all, also with every symbology selected.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/host_scan.h"
#include "brontive.h"

namespace {

struct Case {
    const char* file;
    std::uint32_t formats;
    std::vector<std::string> texts;  // what a read may say: the symbol's text in its forms
};

TEST(WeakModules, HardEdgedSymbolsReadRightOrNotAtAll) {
    const Case cases[] = {
        {"weak_modules/ean13-6895618013368.png", BRONTIVE_FORMAT_EAN13, {"6895618013368"}},
        {"weak_modules/ean13-6895618013368.png", BRONTIVE_FORMAT_ALL, {"6895618013368"}},
        {"weak_modules/upca-454089502106.png", BRONTIVE_FORMAT_EAN13, {"0454089502106"}},
        {"weak_modules/upca-454089502106.png", BRONTIVE_FORMAT_ALL, {"454089502106", "0454089502106"}},
        {"weak_modules/upce-01707506.png", BRONTIVE_FORMAT_ALL, {"01707506"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", formats " + std::to_string(c.formats));
        brontive::test::scan_every_mode_and_policy(
            brontive::test::load_fixture(c.file), c.formats,
            [&](const brontive::test::HostScan& scan, std::uint32_t) {
                for (const auto& read : scan.barcodes)
                    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), read.text), c.texts.end()) << read.text;
            });
    }
}

}  // namespace
