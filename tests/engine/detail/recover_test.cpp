#include "engine/detail/recover.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../core/candidate_scanner/retail_images.h"
#include "core/modes.h"
#include "detail_images.h"
#include "engine/modes.h"

namespace brontive::detail {
namespace {

namespace cs = candidate_scanner::testing;
using Core = region_scan::RegionScanner<candidate_scanner::kLow>;

cs::Rendered small_symbol(const std::string& id, double module) {
    return cs::render_small(cs::retail_symbol(id), module);
}

std::string text_of(const frame::Barcode& b) {
    std::string t;
    for (auto d : b.digits) t += static_cast<char>('0' + d);
    return t;
}

// The report with the values of its time keys ("ms", "...Ms") cleared, at every depth.
nlohmann::json without_times(nlohmann::json j) {
    if (j.is_object()) {
        for (auto& [key, value] : j.items()) {
            if (key == "ms" || (key.size() > 2 && key.ends_with("Ms"))) value = nullptr;
            else value = without_times(std::move(value));
        }
    } else if (j.is_array()) {
        for (auto& value : j) value = without_times(std::move(value));
    }
    return j;
}

struct ModeCase {
    const Mode* mode;
    std::uint64_t max_probes;
};

class DetailRecover : public ::testing::TestWithParam<ModeCase> {};

// The main core scan of the whole image reads nothing; the search reads the symbol in its
// enlarged window and appends it to the frame's barcodes, in image coordinates.
TEST_P(DetailRecover, ReadsASmallEan13ThatTheMainScanMisses) {
    const auto image = small_symbol("ean13_example", 0.96);
    Core core;
    core.scanner.collector.formats = 1;
    core.scanner.collector.reset();
    const Quad full = Quad::full_frame(image.width, image.height);
    auto main = core.scan(image.view(), std::span<const Quad>(&full, 1), multi_scan::ScanPolicy<candidate_scanner::kLow>{});
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->frame.barcodes.empty());

    std::vector<frame::Barcode> barcodes;
    SearchOptions options;
    options.max_probes = GetParam().max_probes;
    const auto recovery = recover(*GetParam().mode, image.view(), barcodes, core, {}, {}, options);
    ASSERT_EQ(barcodes.size(), 1u);
    EXPECT_EQ(text_of(barcodes[0]), "5901234123457");
    EXPECT_TRUE(barcodes[0].candidate_indices.empty());
    double cx = 0;
    for (const auto& p : barcodes[0].polygon.corners) cx += p.x / 4.0;
    EXPECT_NEAR(cx, image.symbol[0].x + 47.5, 8.0);
    EXPECT_TRUE(recovery.reads.empty());
    EXPECT_FALSE(recovery.report);
}

// The same search inspected gives the same reads and regions, and a report of what it tried.
TEST_P(DetailRecover, ReadsDoNotDependOnInspection) {
    const auto image = small_symbol("ean13_example", 0.96);
    Core core;
    SearchOptions options;
    options.max_probes = GetParam().max_probes;
    options.retail = true;
    std::vector<frame::Barcode> plain, inspected;
    const auto a = recover(*GetParam().mode, image.view(), plain, core, {}, {}, options);
    options.inspect = true;
    const auto b = recover(*GetParam().mode, image.view(), inspected, core, {}, {}, options);
    EXPECT_EQ(plain, inspected);
    ASSERT_EQ(a.regions.size(), b.regions.size());
    ASSERT_EQ(a.reads.size(), b.reads.size());
    ASSERT_TRUE(b.report);
    const auto& r = *b.report;
    ASSERT_EQ(r["additions"].size(), inspected.size());
    EXPECT_EQ(r["additions"][0]["text"], "5901234123457");
    EXPECT_EQ(r["attempts"].size(), r["proposals"].size());
    EXPECT_TRUE(r["searchLimited"].get<bool>());
}

// Searches sharing a book of quad scans: a later one, of another mode too, takes the scans of the
// windows and quads the first one scanned instead of scanning them again, and reads, reports and
// leaves unread exactly what a search of its own gives.
TEST_P(DetailRecover, ASharedBookGivesWhatAFreshSearchGives) {
    // A symbol the search reads, and one too fine for it, whose window the very high search's
    // second pass takes the stripe quads of.
    const auto read = small_symbol("ean13_example", 0.96);
    const auto unread = small_symbol("ean13_example", 0.7);
    const std::pair<sampling::ImageView, std::size_t> cases[] = {{read.view(), 0}, {unread.view(), 1}};
    for (const auto& [view, striped_windows] : cases) {
        SCOPED_TRACE(striped_windows);
        Core core;
        SearchOptions options;
        options.max_probes = GetParam().max_probes;
        options.retail = true;
        options.inspect = true;
        Scans book;
        std::vector<frame::Barcode> first;
        (void)recover(kVeryHigh, view, first, core, {}, {}, options, &book);
        ASSERT_FALSE(book.quads.empty());
        const std::size_t scanned = book.quads.size();
        const std::size_t windows = book.windows.size();
        EXPECT_EQ(windows, striped_windows);

        std::vector<frame::Barcode> fresh, shared;
        const auto a = recover(*GetParam().mode, view, fresh, core, {}, {}, options);
        const auto b = recover(*GetParam().mode, view, shared, core, {}, {}, options, &book);
        // The very high search scans every quad and window the others scan.
        EXPECT_EQ(book.quads.size(), scanned);
        EXPECT_EQ(book.windows.size(), windows);
        EXPECT_EQ(fresh, shared);
        EXPECT_EQ(a.reads.size(), b.reads.size());
        ASSERT_EQ(a.regions.size(), b.regions.size());
        for (std::size_t i = 0; i < a.regions.size(); ++i) EXPECT_EQ(a.regions[i].polygon, b.regions[i].polygon);
        ASSERT_TRUE(a.report && b.report);
        EXPECT_EQ(without_times(*a.report), without_times(*b.report));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DetailRecover,
                         ::testing::Values(ModeCase{&kMedium, 1}, ModeCase{&kHigh, 2}, ModeCase{&kVeryHigh, 2}));

// A known barcode over the seed masks it: nothing is scanned again.
TEST(DetailRecoverScreening, KnownSymbolsAreNotSearchedAgain) {
    const auto image = small_symbol("ean13_example", 0.96);
    Core core;
    std::vector<frame::Barcode> barcodes;
    SearchOptions options;
    options.inspect = true;
    (void)recover(kMedium, image.view(), barcodes, core, {}, {}, options);
    ASSERT_EQ(barcodes.size(), 1u);
    const auto again = recover(kMedium, image.view(), barcodes, core, {}, {}, options);
    EXPECT_EQ(barcodes.size(), 1u);
    EXPECT_TRUE((*again.report)["attempts"].empty());

    std::vector<frame::Barcode> none;
    const Quad all = Quad::full_frame(image.width, image.height);
    const auto found = recover(kMedium, image.view(), none, core, std::span<const Quad>(&all, 1), {}, options);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE((*found.report)["attempts"].empty());
}

// With short retail codes wanted an EAN-8 comes back among the reads, and its quad, which gave
// no 13-digit read, is an unread region.
TEST(DetailRecoverRetail, ReturnsAnEan8AmongTheReads) {
    const auto image = small_symbol("ean8", 1.0);
    Core core;
    std::vector<frame::Barcode> barcodes;
    SearchOptions options;
    options.retail = true;
    const auto recovery = recover(kHigh, image.view(), barcodes, core, {}, {}, options);
    EXPECT_TRUE(barcodes.empty());
    ASSERT_FALSE(recovery.reads.empty());
    EXPECT_EQ(recovery.reads[0].format, "EAN8");
    EXPECT_EQ(recovery.reads[0].text, "96385074");
    EXPECT_FALSE(recovery.regions.empty());
}

// Images of 25 pixels or less in a direction have no seeds: an empty recovery, with an empty
// report when inspecting.
TEST(DetailRecoverScreening, TinyImagesGiveAnEmptyRecovery) {
    for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{25, 400}, {400, 25}, {1, 1}}) {
        const auto image = testing::bars(w, h, 4, 20, 230);
        Core core;
        std::vector<frame::Barcode> barcodes;
        SearchOptions options;
        options.inspect = true;
        const auto recovery = recover(kHigh, image.view(), barcodes, core, {}, {}, options);
        EXPECT_TRUE(barcodes.empty() && recovery.reads.empty() && recovery.regions.empty());
        ASSERT_TRUE(recovery.report);
        EXPECT_TRUE((*recovery.report)["attempts"].empty());
        EXPECT_TRUE((*recovery.report)["additions"].empty());
    }
}

}  // namespace
}  // namespace brontive::detail
