// Finishing a short-retail collection: typed items from scanned EAN-8 and UPC-E symbols, the
// merge rule, protection rejects, recovery boxes and anchors, and the short-retail report.
#include "core/retail_pipeline/finish.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../candidate_scanner/modes.h"
#include "../candidate_scanner/retail_images.h"
#include "core/candidate_scanner/scan.h"

namespace brontive::retail_pipeline {
namespace {

namespace cs = candidate_scanner;
using cs::Mode;

template <class C>
class RetailFinishTest : public ::testing::Test {};
TYPED_TEST_SUITE(RetailFinishTest, cs::testing::AllCores);

// Sets the switches on a collector that may already hold an earlier scan, then resets it. The
// order is harmless because reset keeps the switches and clears only what was collected.
template <Mode M>
void want_short(Collector<M>& c) {
    c.formats = 0xF;
    c.run_search = c.peak_reads = true;
    c.reset();
}

// Two pixels per module with a bar height that grows with the symbol's module count, so EAN-8 and
// the narrower UPC-E are drawn in like proportions.
cs::testing::Rendered draw(const cs::testing::RetailSymbol& symbol, double angle) {
    cs::testing::Layout layout;
    layout.module = 2.0;
    layout.height = 1.2 * 2.0 * static_cast<double>(symbol.modules.size());
    layout.angle = angle;
    layout.quiet = 10;
    layout.supersample = 2;
    return cs::testing::render_symbol(symbol, layout);
}

// The collection of one candidate scan over the whole image.
template <Mode M>
void collect(cs::CandidateScanner<M>& scanner, const cs::testing::Rendered& image) {
    // The scanner is reused for several images, so its coverages and protected quads must be
    // cleared first, or those of the previous symbol would enter this finish.
    want_short(scanner.collector);
    association::Budget budget{100000, 1000000};
    cs::scan_candidate(scanner, image.view(), cs::core_line_policy<M>(), false, 0, budget,
                       Quad::full_frame(image.width, image.height));
}

// Skips the type code in slot 0 and the unused slots 1 to 4, and turns the eight digit values into
// characters.
std::string text_of(const cs::Track& t) {
    std::string s;
    for (std::size_t i = 5; i < 13; ++i) s += static_cast<char>('0' + t.digits[i]);
    return s;
}

TYPED_TEST(RetailFinishTest, ScannedShortSymbolsBecomeTypedItems) {
    constexpr Mode M = TypeParam::mode;
    cs::CandidateScanner<M> scanner;
    for (const auto& [id, angle] : {std::pair{"ean8", 0.0}, std::pair{"upce_ns0_check3", 0.0}}) {
        SCOPED_TRACE(id);
        const auto symbol = cs::testing::retail_symbol(id);
        const auto image = draw(symbol, angle);
        collect(scanner, image);
        RetailResult r = scanner.collector.finish_typed(image.view(), true);
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0].digits, symbol.digits());
        EXPECT_GE(r.items[0].support, 2u);
        ASSERT_TRUE(r.report.has_value());
        const auto report = nlohmann::json::parse(*r.report);
        ASSERT_EQ(report["barcodes"].size(), 1u);
        EXPECT_EQ(report["barcodes"][0]["format"], symbol.format == "EAN8" ? "EAN8" : "UPCE");
        EXPECT_EQ(report["barcodes"][0]["text"], symbol.text);
        // The report must agree with the collector's live counter, which is why it is compared
        // with paths and not with a fixed number that would vary by mode.
        EXPECT_EQ(report["paths"], scanner.collector.paths);
        EXPECT_GT(report["checks"].get<std::uint64_t>(), 0u);
        EXPECT_EQ(report["unfinished"], r.unfinished);
        // Parsing hides spacing, so the compact nested-array form of the polygon is checked in the
        // raw text.
        EXPECT_NE(r.report->find("\"polygon\":[["), std::string::npos);

        // The same coverage once more gives the same track in the same place: merged. Without
        // the report switch nothing is written, but the counters still move.
        const std::uint64_t rejects = scanner.collector.protection_rejects;
        // Scores, peak counts and peak caches are indexed like the coverages, so all four must
        // grow together when a coverage is added by hand.
        scanner.collector.coverages.push_back(scanner.collector.coverages[0]);
        scanner.collector.scores.push_back(scanner.collector.scores[0]);
        scanner.collector.peak_counts.push_back(0);
        scanner.collector.peak_cache.emplace_back();
        // A full-length barcode along the item, at its module size, protects it.
        const Quad& p = r.items[0].polygon;
        const double modules = symbol.format == "EAN8" ? 67.0 : 51.0;
        // The share of the item's length to add at each end so that it spans 95 modules. For EAN-8
        // this is (95 / 67 - 1) / 2 = 0.209, and 67 x (1 + 2 x 0.209) = 95.
        const double stretch = (95.0 / modules - 1.0) / 2.0;
        const Point d{(p[1].x - p[0].x) * stretch, (p[1].y - p[0].y) * stretch};
        // Three pixels are added above and below so the item's axis lies well inside. p refers
        // into r.items, so this quad has to be built before r is assigned again.
        scanner.collector.protected_quads.push_back(
            Quad{{Point{p[0].x - d.x, p[0].y - d.y - 3}, Point{p[1].x + d.x, p[1].y + d.y - 3},
                  Point{p[2].x + d.x, p[2].y + d.y + 3}, Point{p[3].x - d.x, p[3].y - d.y + 3}}});
        r = scanner.collector.finish_typed(image.view(), false);
        EXPECT_TRUE(r.items.empty());
        EXPECT_FALSE(r.report.has_value());
        // One reject, not two: the doubled coverage was merged into a single item before
        // protection was applied.
        EXPECT_EQ(scanner.collector.protection_rejects, rejects + 1);
    }
}

TYPED_TEST(RetailFinishTest, EmptyCollectionReportsEveryKey) {
    constexpr Mode M = TypeParam::mode;
    Collector<M> c;
    want_short(c);
    // Has to follow want_short, since reset clears the flag. It then shows up both in the result
    // and in the report.
    c.unfinished = true;
    std::vector<std::uint8_t> pixels(100 * 50, 200);
    const RetailResult r = c.finish_typed(sampling::ImageView{pixels.data(), pixels.size(), 100, 50, 1, 100}, true);
    EXPECT_TRUE(r.items.empty());
    EXPECT_TRUE(r.unfinished);
    // Compares the exact text, so key order, spacing and the zero counters are all part of the
    // contract. An absent report would fail here too.
    EXPECT_EQ(r.report, std::string(R"({"barcodes":[],"paths":0,"digitCalls":0,"observations":0,"checks":0,"pixels":0,)"
                                    R"("unfinished":true,"peakRequests":0,"peakUnique":0,"peakCached":0,"recoveryBoxes":0,)"
                                    R"("recoveryPaths":0,"recoverySamples":0,"protectionSkips":0,"protectionRejects":0,)"
                                    R"("recoveryProfileCalls":0,"grayCalls":0})"));
}

TYPED_TEST(RetailFinishTest, RecoveryBoxScansAnUnassembledCoverage) {
    constexpr Mode M = TypeParam::mode;
    const auto symbol = cs::testing::retail_symbol("ean8_digits");
    const auto image = draw(symbol, 0.0);
    Collector<M> c;
    want_short(c);
    const double r = static_cast<double>(image.width - 1), b = static_cast<double>(image.height - 1);
    // Corners that give no transform but bound the whole image; evidence without reads.
    c.coverage(Quad{{Point{-5, -5}, Point{r + 5, -5}, Point{r + 5, b + 5}, Point{r + 5, b + 5}}});
    // The score is set by hand to imitate evidence that led to no read; a score above zero with no
    // read is what makes a coverage a candidate for a box.
    c.scores[0] = 3;
    // A second coverage with evidence and a nearly equal outline gives no second box.
    c.coverage(Quad{{Point{1, 0}, Point{r, 0}, Point{r, b}, Point{1, b}}});
    c.scores[1] = 2;
    // A coverage without evidence is never boxed.
    c.coverage(Quad{{Point{0, 0}, Point{20, 0}, Point{20, 20}, Point{0, 20}}});
    // Recovery adds a coverage and moves counters, so it runs on a copy. c stays untouched for the
    // full finish further down.
    Collector<M> boxed = c;
    association::Budget budget = kFinishBudget;
    cs::Work<M> work;
    // One flag per coverage, all false: none has been read yet. The budget is a local copy of
    // kFinishBudget because the call needs one it can draw from.
    const auto tracks = ::brontive::retail_roi::recover_boxes(boxed, image.view(), std::vector<bool>(3, false), budget, work);
    EXPECT_EQ(boxed.recovery_boxes, 1u);
    EXPECT_EQ(boxed.recovery_paths, 20u);
    // Twenty paths with this total fit ten lines along each image direction, sampled once per
    // pixel.
    EXPECT_EQ(boxed.recovery_samples, 10 * image.width + 10 * image.height);
    ASSERT_EQ(boxed.coverages.size(), 4u);
    // The box is the outline's bounding rectangle cut to the image: -5 becomes 0, and r + 5 and b
    // + 5 become r and b. It is appended after the three existing coverages, so their indexes stay
    // valid.
    EXPECT_EQ(boxed.coverages[3].quad, (Quad{{Point{0, 0}, Point{r, 0}, Point{r, b}, Point{0, b}}}));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(text_of(tracks[0]), symbol.text);
    EXPECT_EQ(boxed.peak_counts[3], 0u);  // the box's lines had an allowance of their own

    const RetailResult result = c.finish_typed(image.view(), false);
    // The direct call above works in every mode, but finish_typed skips recovery at low effort, so
    // the symbol stays unread and no coverage is added.
    if constexpr (M.effort == sampling::Effort::Low) {
        EXPECT_TRUE(result.items.empty());
        EXPECT_EQ(c.recovery_boxes, 0u);
        EXPECT_EQ(c.coverages.size(), 3u);
    } else {
        EXPECT_EQ(c.recovery_boxes, 1u);
        ASSERT_EQ(result.items.size(), 1u);
        EXPECT_EQ(text_of(result.items[0]), symbol.text);
        EXPECT_EQ(result.items[0].digits[0], 14u);
    }
}

TYPED_TEST(RetailFinishTest, AnchorsAreSingleEan8ReadsOffProtectedBarcodes) {
    constexpr Mode M = TypeParam::mode;
    Collector<M> c;
    want_short(c);
    const Quad quad{{Point{0, 0}, Point{200, 0}, Point{200, 60}, Point{0, 60}}};
    c.coverage(quad);
    // Writes straight into the coverage and so bypasses append and its repeat rule. Each read
    // spans 0.2 to 0.8 of its axis.
    auto read = [&](std::uint8_t code, double offset, std::uint64_t axis) {
        auto o = cs::line_observation<M>(axis, offset, 0.2, 0.8);
        o.digits[0] = code;
        o.digits[5] = 1;
        c.coverages[0].reads.push_back(o);
        return o;
    };
    read(14, 0.30, 0);
    read(14, 0.31, 0);  // within 0.02 of the first
    read(18, 0.60, 0);  // UPC-E never anchors
    read(14, 0.60, 1);  // another axis
    auto blocked = cs::line_observation<M>(0, 0.9, 0.1, 0.5);
    // A vetoed observation must not become an anchor, although it is stored among the reads.
    blocked.veto = true;
    c.coverages[0].reads.push_back(blocked);
    read(14, 0.80, 0);
    const auto anchors = retail_anchors::collect_anchors(c, std::vector<bool>{false});
    // Left are 0.30 and 0.80 on axis 0 and 0.60 on axis 1, in filing order. Of two close reads the
    // first stays, so 0.31 gives way to 0.30.
    ASSERT_EQ(anchors.size(), 3u);
    EXPECT_EQ(anchors[0].offset, 0.30);
    EXPECT_EQ(anchors[1].axis, 1u);
    EXPECT_EQ(anchors[2].offset, 0.80);
    // A coverage flagged as already read gives no anchors at all.
    EXPECT_TRUE(retail_anchors::collect_anchors(c, std::vector<bool>{true}).empty());

    // A full-length barcode under the read at 0.80 (pixels 40..160 at y = 48) protects it.
    c.protected_quads.push_back(Quad{{Point{16, 44}, Point{186, 44}, Point{186, 52}, Point{16, 52}}});
    // The barcode has 170 / 95 = 1.789 pixels per module and the read 120 / 67 = 1.791, so the
    // scales agree. The read at 0.30 lies at y = 18, outside the barcode, and the one on axis 1
    // runs across it, so both stay.
    const auto kept = retail_anchors::collect_anchors(c, std::vector<bool>{false});
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(c.protection_skips, 1u);
}

}  // namespace
}  // namespace brontive::retail_pipeline
