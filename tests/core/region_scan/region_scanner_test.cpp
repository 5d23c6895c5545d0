// The region scanner of every core over rendered zint symbols.
#include "core/region_scan/region_scanner.h"
#include "core/retail_pipeline/finish.h"
#include "core/region_json/frame_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "../candidate_scanner/modes.h"
#include "../candidate_scanner/retail_images.h"
#include "core/modes.h"
#include "support/fixture.h"

namespace brontive::region_scan {
namespace {

using candidate_scanner::Mode;

using candidate_scanner::testing::LowAndMedium;

template <class C>
class RegionScannerTest : public ::testing::Test {};
TYPED_TEST_SUITE(RegionScannerTest, LowAndMedium);

template <Mode M>
void want_short(RegionScanner<M>& r) {
    auto& c = r.scanner.collector;
    c.formats = 0xF;
    c.run_search = c.peak_reads = c.wide_peak_budget = true;
    c.reset();
}

struct Case {
    const char* id;
    double angle;
    double module;
    double blur;
};

// Clean, turned and blurred symbols of every retail kind.
constexpr Case kRetailCases[] = {
    {"ean13_example", 0, 2.0, 0},    {"ean13_lead1", 30, 2.0, 0}, {"ean13_lead6", 0, 2.0, 1.0},
    {"upca", 0, 2.0, 0},             {"upca_digits", -35, 2.5, 0}, {"upca", 90, 2.0, 0.8},
    {"ean8", 20, 2.0, 0.6},          {"upce_ns0_check3", -15, 2.0, 0.6},
};

candidate_scanner::testing::Rendered render_case(const Case& c) {
    const auto symbol = candidate_scanner::testing::retail_symbol(c.id);
    candidate_scanner::testing::Layout layout;
    layout.module = c.module;
    layout.height = 0.8 * c.module * static_cast<double>(symbol.modules.size());
    layout.angle = c.angle;
    layout.blur = c.blur;
    layout.quiet = 10;
    layout.supersample = 3;
    return candidate_scanner::testing::render_symbol(symbol, layout);
}


template <class C>
class RegionScannerEveryCoreTest : public ::testing::Test {};
TYPED_TEST_SUITE(RegionScannerEveryCoreTest, candidate_scanner::testing::AllCores);

// Clean, turned and blurred retail symbols over a full-frame quadrilateral: the 13-digit ones
// become the frame's barcodes, seen by the one candidate; the short ones are the collector's,
// as observations in the low and medium cores and as typed items of its finishing in the high
// and very-high ones.
TYPED_TEST(RegionScannerEveryCoreTest, FullFrameReadsRetailSymbols) {
    constexpr Mode M = TypeParam::mode;
    constexpr bool typed_short = M.effort == sampling::Effort::High || M.effort == sampling::Effort::VeryHigh;
    RegionScanner<M> region;
    for (const Case& c : kRetailCases) {
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.angle));
        const auto symbol = candidate_scanner::testing::retail_symbol(c.id);
        const auto image = render_case(c);
        want_short(region);
        const std::vector<Quad> quads{Quad::full_frame(image.width, image.height)};
        const auto result = region.scan(image.view(), quads, multi_scan::ScanPolicy<M>{});
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->failed.empty());
        if (symbol.full_length()) {
            ASSERT_EQ(result->frame.barcodes.size(), 1u);
            EXPECT_EQ(result->frame.barcodes[0].digits, symbol.digits());
            EXPECT_EQ(result->frame.barcodes[0].candidate_indices, std::vector<std::uint64_t>{0});
            continue;
        }
        EXPECT_TRUE(result->frame.barcodes.empty());
        const auto want = symbol.digits();
        if constexpr (typed_short) {
            const auto typed = region.scanner.collector.finish_typed(image.view(), false);
            ASSERT_EQ(typed.items.size(), 1u);
            EXPECT_EQ(typed.items[0].format, want[0]);
            EXPECT_TRUE(std::equal(typed.items[0].digits.begin(), typed.items[0].digits.end(), want.begin() + 5));
        } else {
            const auto& reads = region.scanner.collector.coverages.at(0).reads;
            EXPECT_TRUE(std::any_of(reads.begin(), reads.end(), [&](const auto& o) { return o.digits == want; }));
            for (const auto& o : reads) {
                if (!o.veto) {
                    EXPECT_EQ(o.digits, want);
                }
            }
        }
    }
}

TYPED_TEST(RegionScannerTest, TwoSymbolsGiveTwoBarcodes) {
    constexpr Mode M = TypeParam::mode;
    candidate_scanner::testing::Layout layout;
    layout.module = 2.0;
    layout.height = 60;
    layout.quiet = 10;
    layout.supersample = 2;
    const auto top = candidate_scanner::testing::render_symbol(candidate_scanner::testing::retail_symbol("ean13_lead2"), layout);
    const auto bottom =
        candidate_scanner::testing::render_symbol(candidate_scanner::testing::retail_symbol("ean13_lead9"), layout);
    // One image holding both, one above the other.
    const std::uint64_t w = top.width, h = top.height + bottom.height;
    std::vector<std::uint8_t> pixels(top.pixels);
    pixels.insert(pixels.end(), bottom.pixels.begin(), bottom.pixels.end());
    const sampling::ImageView view{pixels.data(), pixels.size(), w, h, 1, w};
    RegionScanner<M> region;
    const std::vector<Quad> quads{Quad::full_frame(w, h)};
    const auto result = region.scan(view, quads, multi_scan::ScanPolicy<M>{});
    ASSERT_TRUE(result);
    std::vector<candidate_scanner::Digits> read;
    for (const auto& b : result->frame.barcodes) read.push_back(b.digits);
    std::sort(read.begin(), read.end());
    std::vector<candidate_scanner::Digits> expected{candidate_scanner::testing::retail_symbol("ean13_lead2").digits(),
                                                    candidate_scanner::testing::retail_symbol("ean13_lead9").digits()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
}

TYPED_TEST(RegionScannerTest, RequestsAndFailedCandidates) {
    constexpr Mode M = TypeParam::mode;
    std::vector<std::uint8_t> pixels(60 * 40, 200);
    const sampling::ImageView view{pixels.data(), pixels.size(), 60, 40, 1, 60};
    RegionScanner<M> region;
    const std::vector<Quad> too_many(65, Quad::full_frame(60, 40));
    const auto refused = region.scan(view, too_many, multi_scan::ScanPolicy<M>{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sampling::Error::Parameters);

    const Quad degenerate{{Point{0, 0}, Point{10, 0}, Point{20, 0}, Point{0, 0}}};
    const std::vector<Quad> quads{Quad::full_frame(60, 40), degenerate};
    const auto result = region.scan(view, quads, multi_scan::ScanPolicy<M>{});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->failed, (std::vector<Failed>{{1, false}}));
    EXPECT_TRUE(result->frame.barcodes.empty());
}

}  // namespace
}  // namespace brontive::region_scan

namespace brontive::region_scan {
namespace {

// Slightly below one pixel per module, turned by a degree and with some sensor noise, the scan
// lines of the medium core read nothing (though some pass a guard test); the whole-symbol fit
// of the low-resolution recovery reads it, and only when the policy names the region strong.
TEST(RegionScannerMedium, ReadsAnEan13OfAboutOnePixelPerModuleThroughTheRecovery) {
    constexpr Mode M = candidate_scanner::kMedium;
    const auto symbol = candidate_scanner::testing::retail_symbol("ean13_example");
    candidate_scanner::testing::Layout layout;
    layout.module = 0.98;
    layout.height = 36;
    layout.angle = 1.0;
    layout.noise = 10;
    layout.quiet = 10;
    layout.supersample = 4;
    const auto image = candidate_scanner::testing::render_symbol(symbol, layout);
    const std::vector<Quad> quads{lowres::photo::testing::grown(image.symbol, 6, 3)};

    RegionScanner<M> lines_only;
    lines_only.scanner.collector.reset();
    const auto unread = lines_only.scan(image.view(), quads, multi_scan::ScanPolicy<M>{});
    ASSERT_TRUE(unread);
    EXPECT_TRUE(unread->frame.barcodes.empty());

    RegionScanner<M> region;
    region.scanner.collector.reset();
    multi_scan::ScanPolicy<M> policy;
    policy.strong_regions = 1;
    const auto result = region.scan(image.view(), quads, policy);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->frame.barcodes.size(), 1u);
    EXPECT_EQ(result->frame.barcodes[0].digits, symbol.digits());
}

}  // namespace
}  // namespace brontive::region_scan

namespace brontive::region_scan {
namespace {

using HighAndVeryHigh = ::testing::Types<candidate_scanner::testing::Core<candidate_scanner::kHigh>,
                                         candidate_scanner::testing::Core<candidate_scanner::kVeryHigh>>;

template <class C>
class RegionScannerUpperTest : public ::testing::Test {};
TYPED_TEST_SUITE(RegionScannerUpperTest, HighAndVeryHigh);

}  // namespace
}  // namespace brontive::region_scan

namespace brontive::region_scan {
namespace {

// The frame report of a clean symbol, byte for byte, with the times masked: its number forms,
// key order, coordinates and work counters. After a change that alters the report on purpose,
// rewrite both golden texts with
//   BRONTIVE_WRITE_GOLDEN=1 build/tests/brontive_tests --gtest_filter='RegionScannerUpperTest/*.FrameReportOfACleanSymbol'
// and review their diff. The image is rendered at test time from the zint modules of
// ean13_example in tests/data/linear/symbols.txt.
TYPED_TEST(RegionScannerUpperTest, FrameReportOfACleanSymbol) {
    constexpr Mode M = TypeParam::mode;
    const auto image = render_case(Case{"ean13_example", 0, 2.0, 0});
    RegionScanner<M> region;
    region.scanner.collector.reset();
    const std::vector<Quad> quads{Quad::full_frame(image.width, image.height)};
    const auto result = region.scan(image.view(), quads, multi_scan::ScanPolicy<M>{});
    ASSERT_TRUE(result);
    const std::regex ms(R"("ms":[0-9.eE+-]+)");
    const std::string masked = std::regex_replace(region_json::frame_json(result->frame), ms, R"("ms":0)");
    const char* name = M.effort == sampling::Effort::High ? "region_scan/frame_report_high.json"
                                                          : "region_scan/frame_report_very_high.json";
    const std::string path = brontive::test::data_path(name);
    if (std::getenv("BRONTIVE_WRITE_GOLDEN")) std::ofstream(path) << masked;
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << name;
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(masked, std::regex_replace(golden, ms, R"("ms":0)"));
}

// Below one pixel per module the scan lines of the very-high core read nothing; the sub-pixel
// model fitted to the symbol's exact rectangle reads it, and only when the region is strong.
TEST(RegionScannerVeryHigh, ReadsAnEan13BelowOnePixelPerModuleThroughTheSubpixelPass) {
    constexpr Mode M = candidate_scanner::kVeryHigh;
    for (const auto& [id, module, angle] : {std::tuple{"ean13_example", 0.5, 8.0}, std::tuple{"ean13_lead0", 0.7, -12.0},
                                           std::tuple{"ean13_lead6", 0.8, 8.0}}) {
        SCOPED_TRACE(std::string(id) + " at " + std::to_string(module));
        const auto symbol = candidate_scanner::testing::retail_symbol(id);
        candidate_scanner::testing::Layout layout;
        layout.module = module;
        layout.height = 24;
        layout.angle = angle;
        layout.supersample = 24;
        const auto image = candidate_scanner::testing::render_symbol(symbol, layout);
        const std::vector<Quad> quads{image.symbol};
        for (const std::uint64_t strong : {0u, 1u}) {
            RegionScanner<M> region;
            region.scanner.collector.reset();
            multi_scan::ScanPolicy<M> policy;
            policy.strong_regions = strong;
            const auto result = region.scan(image.view(), quads, policy);
            ASSERT_TRUE(result);
            if (strong == 0) {
                EXPECT_TRUE(result->frame.barcodes.empty());
                continue;
            }
            ASSERT_EQ(result->frame.barcodes.size(), 1u);
            EXPECT_EQ(result->frame.barcodes[0].digits, symbol.digits());
            EXPECT_GT(result->frame.candidates.at(0).work.retry_paths, 0u);
        }
    }
}

}  // namespace
}  // namespace brontive::region_scan
