// The short-retail collector: coverages, filing and repeats, caps, peak requests, the peak runs
// and the protected segments.
#include "core/retail_pipeline/collector.h"

#include <gtest/gtest.h>

#include <vector>

#include "../candidate_scanner/modes.h"
#include "core/modes.h"

namespace brontive::retail_pipeline {
namespace {

using candidate_scanner::Mode;
namespace rs = multi_profile::retail_short;

template <class C>
class CollectorTest : public ::testing::Test {};
// Each TypeParam carries a compile-time mode, so every TYPED_TEST below runs once per entry of
// AllCores and its expected numbers must hold in all of those modes.
TYPED_TEST_SUITE(CollectorTest, candidate_scanner::testing::AllCores);

const Quad kQuad{{Point{0, 0}, Point{100, 0}, Point{100, 40}, Point{0, 40}}};

// Switches on what a default Collector leaves off. Without this, coverage() files nothing, so a
// test that expects coverages has to start from here or set the same three fields itself.
template <Mode M>
Collector<M> wanting_short() {
    Collector<M> c;
    c.formats = 0xF;
    c.run_search = c.peak_reads = true;
    return c;
}

// start and end are in samples along the line, not in line coordinates. The digits are fixed, so
// two reads from this helper differ only in where they lie, which is what the repeat rule is
// tested on.
rs::ShortRead ean8_read(double start, double end) {
    rs::ShortRead r;
    r.digits = {9, 6, 3, 8, 5, 0, 7, 4};
    r.start = start;
    r.end = end;
    r.kind = rs::kEan8Kind;
    r.error = 0.04f;
    r.margin = 0.3f;
    return r;
}

// The default of 3 for measured is the amount that each append adds to digit_calls, and the score
// a fresh coverage shows after one append.
rs::ShortReads line_of(std::vector<rs::ShortRead> reads, std::uint64_t measured = 3) {
    rs::ShortReads s;
    s.reads = std::move(reads);
    s.measured = measured;
    return s;
}

TYPED_TEST(CollectorTest, CoveragesAreSharedOnlyByIdenticalQuads) {
    auto c = wanting_short<TypeParam::mode>();
    c.coverage(kQuad);
    c.coverage(kQuad);
    Quad other = kQuad;
    // Near 100 a double can still tell 1e-12 apart, so this quad is truly different. The lookup
    // has no tolerance: the smallest change in one corner opens a new coverage.
    other[2].x += 1e-12;
    c.coverage(other);
    EXPECT_EQ(c.coverages.size(), 2u);
    EXPECT_EQ(c.current, 1u);
    // Returning to a known quad only moves current back to 0. The scores, peak counts and peak
    // caches run parallel to the coverages, so they stay at two entries as well.
    c.coverage(kQuad);
    EXPECT_EQ(c.current, 0u);
    EXPECT_EQ(c.scores.size(), 2u);
    EXPECT_EQ(c.peak_counts.size(), 2u);
    EXPECT_EQ(c.peak_cache.size(), 2u);

    Collector<TypeParam::mode> unwanted;  // EAN-13 only
    unwanted.coverage(kQuad);
    EXPECT_TRUE(unwanted.coverages.empty());
    // With no coverage to file into, append still counts the line and its measured digits. The
    // work counters therefore do not depend on whether short formats are wanted.
    unwanted.append(0.5, -0.15, 1.15, line_of({ean8_read(10, 60)}), 0, 100);
    EXPECT_EQ(unwanted.paths, 1u);
    EXPECT_EQ(unwanted.digit_calls, 3u);
}

TYPED_TEST(CollectorTest, FilesReadsInLineCoordinatesWithoutRepeats) {
    auto c = wanting_short<TypeParam::mode>();
    c.coverage(kQuad);
    // Over [0, 1] with 100 samples a sample s lies at (s + 0.5) / 100.
    c.append(0.5, 0.0, 1.0, line_of({ean8_read(9.5, 59.5)}), 0, 100);
    ASSERT_EQ(c.coverages[0].reads.size(), 1u);
    const auto& o = c.coverages[0].reads[0];
    EXPECT_DOUBLE_EQ(o.start, 0.1);
    EXPECT_DOUBLE_EQ(o.end, 0.6);
    // Slot 0 holds the type code 14, slots 1 to 4 stay zero, and the eight digits fill slots 5 to
    // 12.
    EXPECT_EQ(o.digits, (candidate_scanner::Digits{14, 0, 0, 0, 0, 9, 6, 3, 8, 5, 0, 7, 4}));
    EXPECT_FALSE(o.veto);
    EXPECT_EQ(c.scores[0], 3u);

    // Overlap of exactly 0.9 of the longer is filed again, more is a repeat; another axis or an
    // offset 1e-8 away is filed.
    c.append(0.5, 0.0, 1.0, line_of({ean8_read(14.5, 64.5)}), 0, 100);
    // 14.5..64.5 shares 45 of 50 samples with the first read, exactly 0.9, so it is filed as a
    // second one.
    EXPECT_EQ(c.coverages[0].reads.size(), 2u);
    // 12.5..62.5 shares 47 of 50 samples with the first read and 48 of 50 with the second. Both
    // are above 0.9, so the count stays at two.
    c.append(0.5, 0.0, 1.0, line_of({ean8_read(12.5, 62.5)}), 0, 100);
    EXPECT_EQ(c.coverages[0].reads.size(), 2u);
    c.append(0.5, 0.0, 1.0, line_of({ean8_read(9.5, 59.5)}), 1, 100);
    c.append(0.5 + 1e-8, 0.0, 1.0, line_of({ean8_read(9.5, 59.5)}), 0, 100);
    EXPECT_EQ(c.coverages[0].reads.size(), 4u);
    // Repeats are dropped from the reads but not from the counters: five appends give five paths
    // and 5 x 3 digit calls.
    EXPECT_EQ(c.paths, 5u);
    EXPECT_EQ(c.digit_calls, 15u);

    rs::ShortReads blocked;
    // This span matches the first read on the same axis and offset, yet it is filed: a blocked
    // span does not count as a repeat of a decoded read. It is stored as a veto with all-zero
    // digits.
    blocked.blocked = {multi_profile::Span{9.5, 59.5}};
    c.append(0.5, 0.0, 1.0, blocked, 0, 100);
    ASSERT_EQ(c.coverages[0].reads.size(), 5u);
    EXPECT_TRUE(c.coverages[0].reads.back().veto);
    EXPECT_EQ(c.coverages[0].reads.back().digits, candidate_scanner::Digits{});
}

TYPED_TEST(CollectorTest, ACoverageHoldsAtMost512Reads) {
    auto c = wanting_short<TypeParam::mode>();
    c.coverage(kQuad);
    // Offsets step by 1/1024, far more than the repeat tolerance, so all 512 reads are filed.
    // Filling the coverage exactly to its limit does not yet mark the collection unfinished.
    for (int i = 0; i < 512; ++i) c.append(i / 1024.0, 0.0, 1.0, line_of({ean8_read(10, 60)}), 0, 100);
    EXPECT_FALSE(c.unfinished);
    rs::ShortReads last = line_of({ean8_read(10, 60)});
    // The last line brings both a read and a blocked span, at an offset not used before. Neither
    // fits, so the size stays at 512 and unfinished records the loss.
    last.blocked = {multi_profile::Span{70, 80}};
    c.append(0.9, 0.0, 1.0, last, 0, 100);
    EXPECT_TRUE(c.unfinished);
    EXPECT_EQ(c.coverages[0].reads.size(), 512u);
}

TYPED_TEST(CollectorTest, ResetForgetsCoveragesAndAStaleCurrentFilesNothing) {
    auto c = wanting_short<TypeParam::mode>();
    c.coverage(kQuad);
    Quad other = kQuad;
    other[0].x = 1;
    c.coverage(other);
    c.unfinished = true;
    c.protected_quads.push_back(kQuad);
    c.reset();
    EXPECT_TRUE(c.coverages.empty());
    EXPECT_TRUE(c.scores.empty());
    EXPECT_TRUE(c.protected_quads.empty());
    EXPECT_FALSE(c.unfinished);
    // The wanted formats survive a reset, so a collector can be configured once and reused.
    EXPECT_EQ(c.formats, 0xFu);
    EXPECT_EQ(c.current, 1u);  // kept, but it names no coverage any more
    c.append(0.5, 0.0, 1.0, line_of({ean8_read(10, 60)}), 0, 100);
    const std::vector<float> profile(100, 0.5f);
    c.peaks(0.5, 0.0, 1.0, profile, multi_profile::Reads{}, 0);
    EXPECT_TRUE(c.coverages.empty());
    EXPECT_EQ(c.peak_requests, 0u);
    // The one path comes from append. With current out of range, peaks returns before it counts a
    // path or a request.
    EXPECT_EQ(c.paths, 1u);
}

TYPED_TEST(CollectorTest, PeakRequestsAreBudgetedPerCoverage) {
    for (const bool wide : {false, true}) {
        auto c = wanting_short<TypeParam::mode>();
        c.wide_peak_budget = wide;
        c.coverage(kQuad);
        const std::vector<float> profile(100, 0.5f);
        // Forty identical calls exceed both budgets. Each granted call counts as a request, a
        // unique request and a path; calls past the limit change none of these counters.
        for (int i = 0; i < 40; ++i) c.peaks(0.5, 0.0, 1.0, profile, multi_profile::Reads{}, 0);
        const std::uint64_t budget = wide ? 32 : 6;
        EXPECT_EQ(c.peak_requests, budget);
        EXPECT_EQ(c.peak_unique, budget);
        EXPECT_EQ(c.peak_counts[0], budget);
        EXPECT_EQ(c.paths, budget);
        // 0.5 lands on 128 (127.5 rounds away from zero).
        EXPECT_EQ(c.gray[0], 128);
    }
    auto off = wanting_short<TypeParam::mode>();
    // Short formats and run search stay on here, so peak_reads alone is enough to stop the
    // requests.
    off.peak_reads = false;
    off.coverage(kQuad);
    off.peaks(0.5, 0.0, 1.0, std::vector<float>(100, 0.5f), multi_profile::Reads{}, 0);
    EXPECT_EQ(off.peak_requests, 0u);
}

TEST(PeakScratch, RunsFollowTheExtrema) {
    peak_scratch::Scratch s;
    const std::vector<std::uint8_t> levels{200, 200, 100, 100, 200};
    const auto runs = s.runs_of(levels);
    ASSERT_EQ(runs.size(), 3u);
    // On a plateau the extremum is its last sample: 1 for the first pair of 200s and 3 for the
    // pair of 100s.
    EXPECT_EQ(s.extrema, (std::vector<peak_scratch::Extremum>{{1, 200}, {3, 100}, {4, 200}}));
    // Borders lie where the level passes 150, halfway between neighbouring extrema: at 1.5 between
    // samples 1 and 2, and at 3.5 between samples 3 and 4. The runs cover 0 to 5 without gaps, and
    // the low one is marked dark.
    EXPECT_EQ(runs[0], (multi_profile::SubsampleRun{0.0, 1.5, false}));
    EXPECT_EQ(runs[1], (multi_profile::SubsampleRun{1.5, 3.5, true}));
    EXPECT_EQ(runs[2], (multi_profile::SubsampleRun{3.5, 5.0, false}));

    // The levels span only 7 steps, from 97 to 104, too little to split the line. It becomes one
    // light run, and nothing is left over from the previous call on the same scratch.
    const std::vector<std::uint8_t> flat{100, 104, 97, 103};
    const auto plain = s.runs_of(flat);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], (multi_profile::SubsampleRun{0.0, 4.0, false}));
    EXPECT_TRUE(s.runs_of({}).empty());
}

TEST(ProtectedSegment, NeedsScaleDirectionAndPlace) {
    using C = Collector<candidate_scanner::kHigh>;
    // A full-length barcode whose axis is 142 pixels long.
    const Quad barcode{{Point{0, 0}, Point{142, 0}, Point{142, 40}, Point{0, 40}}};
    const std::vector<Quad> quads{barcode};
    // The barcode has 142 / 95 = 1.495 pixels per module and the segment 100 / 67 = 1.493, which
    // gives the ratio. The next check swaps the ends: direction is compared without regard to
    // sense.
    EXPECT_TRUE(C::protected_segment(quads, Point{20, 20}, Point{120, 20}, kEan8Modules));  // ratio 0.9985
    EXPECT_TRUE(C::protected_segment(quads, Point{120, 20}, Point{20, 20}, kEan8Modules));
    const Quad wide{{Point{0, 0}, Point{200, 0}, Point{200, 40}, Point{0, 40}}};
    EXPECT_FALSE(C::protected_segment(std::vector<Quad>{wide}, Point{20, 20}, Point{120, 20}, kEan8Modules));  // 0.709
    EXPECT_FALSE(C::protected_segment(quads, Point{20, 20}, Point{27.9, 20}, kEan8Modules));                     // 7.9 px
    // (0.96, 0.28) is a unit vector, so the segment is still 100 pixels long and its scale still
    // fits, but it is turned by about 16 degrees.
    EXPECT_FALSE(C::protected_segment(quads, Point{20, 20}, Point{20 + 100 * 0.96, 20 + 100 * 0.28}, kEan8Modules));
    // Scale and direction match here; only the place differs, 5 pixels past the barcode's edge at
    // y = 40.
    EXPECT_FALSE(C::protected_segment(quads, Point{20, 45}, Point{120, 45}, kEan8Modules));  // beside it
    EXPECT_FALSE(C::protected_segment({}, Point{20, 20}, Point{120, 20}, kEan8Modules));
}

TEST(SetPrimary, ProtectsBarcodesWithSupportAboveTwo) {
    auto c = wanting_short<candidate_scanner::kHigh>();
    std::vector<frame::Barcode> barcodes(2);
    // Support of exactly 2 is the boundary and does not protect.
    barcodes[0].support = 2;
    barcodes[1].support = 3;
    barcodes[1].polygon = kQuad;
    c.set_primary(barcodes);
    EXPECT_EQ(c.protected_quads, std::vector<Quad>{kQuad});
    Collector<candidate_scanner::kHigh> unwanted;
    unwanted.set_primary(barcodes);
    EXPECT_TRUE(unwanted.protected_quads.empty());
}

}  // namespace
}  // namespace brontive::retail_pipeline

namespace brontive::retail_pipeline {
namespace {

TEST(UnreadCoverages, ScoredCoveragesWithoutReads) {
    Collector<candidate_scanner::kMedium> c;
    // Coverage 1 is left out for its zero score and coverage 2 because it already has a read. Only
    // the scores are needed; this collector has no coverages at all.
    c.scores = {3, 0, 5, 2};
    const bool has_read[] = {false, false, true, false};
    EXPECT_EQ(retail_roi::unread_coverages<candidate_scanner::kMedium>(has_read, c, 0, 4),
              (std::vector<std::size_t>{0, 3}));
    // The end of 9 is cut to the four scores present, and the result keeps the collector's own
    // index 3 rather than one counted from the start of the range.
    EXPECT_EQ(retail_roi::unread_coverages<candidate_scanner::kMedium>(has_read, c, 1, 9), (std::vector<std::size_t>{3}));
}

}  // namespace
}  // namespace brontive::retail_pipeline

namespace brontive::retail_pipeline {
namespace {

TEST(RetainUnprotected, DropsShortReadsAlongAFullLengthBarcode) {
    Collector<candidate_scanner::kLow> c;
    c.protected_quads = {Quad{{Point{0, 0}, Point{142, 0}, Point{142, 40}, Point{0, 40}}}};
    const auto item = [](double x0, double x1, std::uint32_t format) {
        return RetailItem{Quad{{Point{x0, 10}, Point{x1, 10}, Point{x1, 30}, Point{x0, 30}}}, 3, format, {}};
    };
    // 100 px is 67 modules at the protected scale but not 51.
    std::vector<RetailItem> items{item(20, 120, 14), item(20, 120, 18), item(20, 96, 18)};
    // The format picks the module count. At 142 / 95 pixels per module, the 76 pixels of the third
    // item are about 51 modules, so it is dropped. The second would need 100 / 51 = 1.96 pixels
    // per module and stays.
    retain_unprotected(items, c);
    EXPECT_EQ(items, (std::vector<RetailItem>{item(20, 120, 18)}));
}

}  // namespace
}  // namespace brontive::retail_pipeline
