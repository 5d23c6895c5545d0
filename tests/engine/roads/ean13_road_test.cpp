// The medium front's road for EAN-13 alone under add-on policy 0, at the engine front: the request
// checks come first, and the pipeline's own list is what the road returns.
#include "engine/roads/ean13_road.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/candidate_scanner/retail_images.h"
#include "engine/entry/front.h"

namespace brontive::formats {
namespace {

namespace ct = candidate_scanner::testing;
using sampling::Error;

constexpr std::uint32_t kInspection = kFlagMultiple | kFlagKeepRegions | kFlagInspect;

// Two different symbols side by side on one light page.
struct Page {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    sampling::ImageView view() const { return {pixels.data(), pixels.size(), width, height, 1, width}; }
};

Page two_symbols(const std::string& left, const std::string& right) {
    ct::Layout layout;
    layout.module = 2.0;
    layout.height = 60;
    const auto a = ct::render_symbol(ct::retail_symbol(left), layout);
    const auto b = ct::render_symbol(ct::retail_symbol(right), layout);
    Page page;
    page.width = a.width + b.width;
    page.height = std::max(a.height, b.height);
    page.pixels.assign(page.width * page.height, 255);
    for (std::uint64_t y = 0; y < a.height; ++y)
        std::copy_n(&a.pixels[y * a.width], a.width, &page.pixels[y * page.width]);
    for (std::uint64_t y = 0; y < b.height; ++y)
        std::copy_n(&b.pixels[y * b.width], b.width, &page.pixels[y * page.width + a.width]);
    return page;
}

std::vector<std::string> texts_of(const types::EngineScan& scan) {
    std::vector<std::string> texts;
    for (const auto& b : scan.barcodes) texts.push_back(b.text);
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A failed check returns its error before the pipeline runs and leaves the scanner as it was.
TEST(Ean13RoadFront, RequestErrorsComeFirstAndLeaveTheScannerUsable) {
    engine::Scanner scanner(engine::Mode::Medium);
    const std::vector<std::uint8_t> bytes(4096, 200);
    struct Bad {
        sampling::ImageView view;
        Error error;
        const char* what;
    };
    const Bad cases[] = {
        {{bytes.data(), bytes.size(), 2, 1000, 1, 2}, Error::Parameters, "a side under 3 px"},
        {{bytes.data(), bytes.size(), 1000, 2, 1, 1000}, Error::Parameters, "a side under 3 px"},
        {{bytes.data(), bytes.size(), 0, 8, 1, 8}, Error::Dimensions, "no width"},
        {{bytes.data(), bytes.size(), 8, 8, 2, 16}, Error::Channels, "two channels"},
        {{bytes.data(), bytes.size(), 8, 8, 4, 31}, Error::Stride, "stride under a pixel row"},
        {{bytes.data(), 8 * 7 + 7, 8, 8, 1, 8}, Error::BufferLength, "the last row a byte short"},
    };
    for (const Bad& c : cases)
        EXPECT_EQ(scan_formats_typed_with_addons(scanner, c.view, kInspection, 1, 0).error(), c.error) << c.what;

    const auto page = two_symbols("ean13_lead5", "ean13_lead7");
    const auto read = scan_formats_typed_with_addons(scanner, page.view(), kInspection, 1, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(texts_of(*read), (std::vector<std::string>{ct::retail_symbol("ean13_lead5").text,
                                                         ct::retail_symbol("ean13_lead7").text}));
    ASSERT_TRUE(read->report);
    EXPECT_EQ((*read->report)["scan"].count("regions"), 0u);
    EXPECT_EQ((*read->report)["scan"]["barcodes"].size(), 2u);
}

// Without the multiple flag the pipeline keeps its best read only, and the road adds nothing back.
TEST(Ean13RoadFront, OneReadUnlessMultiple) {
    engine::Scanner scanner(engine::Mode::Medium);
    const auto page = two_symbols("ean13_lead3", "ean13_lead6");
    const auto all = scan_formats_typed_with_addons(scanner, page.view(), kFlagMultiple, 1, 0);
    const auto best = scan_formats_typed_with_addons(scanner, page.view(), 0, 1, 0);
    ASSERT_TRUE(all);
    ASSERT_TRUE(best);
    EXPECT_EQ(all->barcodes.size(), 2u);
    ASSERT_EQ(best->barcodes.size(), 1u);
    const auto texts = texts_of(*all);
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), best->barcodes[0].text) != texts.end());
    EXPECT_FALSE(best->report);  // not inspected
}

}  // namespace
}  // namespace brontive::formats
