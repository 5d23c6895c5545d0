// Whole candidates scanned end to end: rendered zint symbols under a full-frame quadrilateral.
#include "core/candidate_scanner/scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "modes.h"
#include "retail_images.h"

namespace brontive::candidate_scanner {
namespace {

using testing::AllCores;

template <class C>
class ScanCandidateTest : public ::testing::Test {};
TYPED_TEST_SUITE(ScanCandidateTest, AllCores);

struct Case {
    const char* id;
    double angle;   // degrees
    double module;  // pixels
    double blur;
};

// Quarter and half turns use 2 pixels per module; the blurred symbols are also tilted and get 2.5.
const Case kCases[] = {
    {"ean13_example", 0, 2.0, 0},  {"ean13_example", 7, 2.0, 0},   {"ean13_lead7", 180, 2.0, 0},
    {"upca", 0, 2.0, 0},           {"upca", -6, 2.5, 0},           {"upca", 90, 2.0, 0},
    {"ean8", 0, 2.0, 0},           {"ean8", 8, 2.5, 0},            {"ean8", 180, 2.0, 0},
    {"ean13_lead3", 12, 2.5, 0.8}, {"ean8_digits", 15, 2.5, 0.6}, {"upce_ns0_check0", 0, 2.0, 0}, {"upce_ns0_check1", 6, 2.5, 0}, {"upce_ns0_check2", 270, 2.0, 0},
};

// Must run before each symbol whose reads are inspected: the test below expects exactly one
// coverage in the collector, and without the reset those of earlier symbols would still be there.
template <Mode M>
void prepare(CandidateScanner<M>& scanner) {
    scanner.collector.formats = 0xF;
    scanner.collector.run_search = scanner.collector.peak_reads = scanner.collector.wide_peak_budget = true;
    scanner.collector.reset();
}

TYPED_TEST(ScanCandidateTest, FullFrameReadsEveryRetailSymbol) {
    constexpr Mode M = TypeParam::mode;
    CandidateScanner<M> scanner;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.angle));
        const auto symbol = testing::retail_symbol(c.id);
        testing::Layout layout;
        layout.module = c.module;
        // Makes the bars 1.3 times as long as the symbol is wide. A symbol of 95 modules at 2
        // pixels is 190 pixels wide and gets bars of 247 pixels.
        layout.height = 1.3 * c.module * static_cast<double>(symbol.modules.size());
        layout.angle = c.angle;
        layout.blur = c.blur;
        layout.quiet = 10;
        layout.supersample = 3;
        const auto image = testing::render_symbol(symbol, layout);
        prepare(scanner);
        association::Budget budget{200000, 2000000};
        // The flag restricts the scan to axis 0, but a full-frame quadrilateral is exempt. That is
        // how the symbols turned by 90 and 270 degrees still get lines across their bars when kLow
        // passes true.
        const Candidate<M> candidate = scan_candidate(scanner, image.view(), core_line_policy<M>(), M.effort == sampling::Effort::Low, 0,
                                                      budget, Quad::full_frame(image.width, image.height));
        EXPECT_FALSE(candidate.sampling_error);
        // Thirteen entries for either kind. A UPC-A text gets a leading 0; an EAN-8 text becomes
        // 14, then four zeros, then its eight digits.
        const Digits expected = symbol.digits();
        if (symbol.full_length()) {
            ASSERT_FALSE(candidate.tracks.empty());
            for (const Track& t : candidate.tracks) EXPECT_EQ(t.digits, expected);
        } else {
            // Short symbols produce no tracks, so their reads are looked up in the collector's
            // single coverage instead.
            EXPECT_TRUE(candidate.tracks.empty());
            ASSERT_EQ(scanner.collector.coverages.size(), 1u);
            const auto& reads = scanner.collector.coverages[0].reads;
            EXPECT_TRUE(std::any_of(reads.begin(), reads.end(), [&](const auto& o) { return o.digits == expected; }));
            for (const auto& o : reads) {
                // Vetoed reads may carry wrong digits, but a read without a veto must be right.
                // The check above needs only one matching read, vetoed or not.
                if (!o.veto) {
                    EXPECT_EQ(o.digits, expected);
                }
            }
        }
    }
}

TYPED_TEST(ScanCandidateTest, LinesAxesAndFailures) {
    constexpr Mode M = TypeParam::mode;
    CandidateScanner<M> scanner;
    prepare(scanner);
    // A flat gray image: each line is sampled and then dropped for low contrast, so the counters
    // show how many lines were tried and nothing else.
    std::vector<std::uint8_t> pixels(120 * 80, 200);
    const sampling::ImageView view{pixels.data(), pixels.size(), 120, 80, 1, 120};
    association::Budget budget{200000, 2000000};

    // A degenerate quadrilateral: no lines, but the collector holds its (empty) coverage.
    const Quad flat{{Point{0, 0}, Point{50, 0}, Point{100, 0}, Point{0, 0}}};
    const auto failed = scan_candidate(scanner, view, core_line_policy<M>(), false, 7, budget, flat);
    EXPECT_TRUE(failed.sampling_error);
    EXPECT_EQ(failed.candidate_index, 7u);
    EXPECT_EQ(failed.work, Work<M>{});
    ASSERT_EQ(scanner.collector.coverages.size(), 1u);
    EXPECT_EQ(scanner.collector.coverages[0].quad, flat);

    // Axis 0 only, unless the quadrilateral is the full frame within a pixel.
    const std::uint64_t per_axis = core_line_policy<M>().sparse ? 3 : 5;
    Quad frame = Quad::full_frame(120, 80);
    // Moving one corner by 1.0 still counts as the full frame, so both axes are scanned: 6 lines
    // for a sparse policy, 10 otherwise. The further 0.5 below makes it 1.5 off, and only axis 0
    // remains.
    frame[2].x += 1.0;
    const auto whole = scan_candidate(scanner, view, core_line_policy<M>(), true, 0, budget, frame);
    EXPECT_EQ(whole.work.paths, 2 * per_axis);
    EXPECT_EQ(whole.work.low_contrast, 2 * per_axis);
    EXPECT_EQ(whole.work.samples, 2 * per_axis * 512);
    frame[2].x += 0.5;
    EXPECT_EQ(scan_candidate(scanner, view, core_line_policy<M>(), true, 0, budget, frame).work.paths, per_axis);
    // With the flag false both axes are scanned whatever the quadrilateral, so the same shifted
    // frame gives twice the lines.
    EXPECT_EQ(scan_candidate(scanner, view, core_line_policy<M>(), false, 0, budget, frame).work.paths, 2 * per_axis);
}

TYPED_TEST(ScanCandidateTest, ALineCutOffInsideTheSymbolIsExtended) {
    constexpr Mode M = TypeParam::mode;
    const auto symbol = testing::retail_symbol("ean13_example");
    testing::Layout layout;
    layout.module = 2.0;
    layout.height = 120;
    layout.quiet = 10;
    layout.supersample = 3;
    const auto image = testing::render_symbol(symbol, layout);
    // The quadrilateral covers the left 55 % of the symbol; even its extended lines stop inside.
    const Quad& s = image.symbol;
    const auto lerp = [](Point a, Point b, double t) { return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
    // Cuts the top and bottom sides at the same fraction, which keeps the bars parallel to the
    // cut. A line reaching 1.15 widths of this part covers only 0.55 * 1.15 = 0.63 of the symbol,
    // whose far edge lies at 1 / 0.55 = 1.82.
    const Quad part{{lerp(s[0], s[1], 0.0), lerp(s[0], s[1], 0.55), lerp(s[3], s[2], 0.55), lerp(s[3], s[2], 0.0)}};
    CandidateScanner<M> scanner;
    association::Budget budget{200000, 2000000};
    const auto candidate = scan_candidate(scanner, image.view(), core_line_policy<M>(), false, 0, budget, part);
    ASSERT_FALSE(candidate.tracks.empty());
    EXPECT_EQ(candidate.tracks[0].digits, symbol.digits());
    // A normal line takes 512 samples, so a total above 512 per path shows that some lines were
    // sampled further.
    EXPECT_GT(candidate.work.samples, candidate.work.paths * 512);
    for (const auto& o : candidate.observations) {
        if (!o.veto) {
            // A read ending at or before 1.15 could not have seen the right part of the symbol, so
            // an accepted one must end beyond it.
            EXPECT_GT(o.end, 1.15);
        }
    }
}

}  // namespace
}  // namespace brontive::candidate_scanner
