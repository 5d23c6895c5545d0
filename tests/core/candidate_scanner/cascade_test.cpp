// The line collection cascade on drawn profiles, and the segment retry on rendered symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../run_ean/ean_widths.h"
#include "core/candidate_scanner/records.h"
#include "modes.h"
#include "retail_images.h"

namespace brontive::candidate_scanner {
namespace {

using testing::AllCores;
using testing::draw_runs;

template <class C>
class CollectPolicyTest : public ::testing::Test {};
TYPED_TEST_SUITE(CollectPolicyTest, AllCores);

// Turns on the filing of short reads, which is off in a new scanner. The run search and the peak
// reads have their own switches and both are needed by the tests below.
template <Mode M>
void want_short(CandidateScanner<M>& s) {
    s.collector.formats = 0xF;
    s.collector.run_search = s.collector.peak_reads = true;
}

// collect_policy is called without a candidate, so the test must open the coverage itself.
// retry_segment does this from its candidate's quad, and its tests use want_short alone.
template <Mode M>
void want_short_under(CandidateScanner<M>& s, const Quad& coverage) {
    want_short(s);
    s.collector.coverage(coverage);
}

std::vector<float> widths_of(const std::string& id) {
    return run_ean::testing::run_widths(testing::retail_symbol(id).modules);
}

// Sample s has its centre at (s + 0.5) / n of the way from kLineFrom to kLineTo, so the edge at
// 59.5 lies exactly 60 / 512 along. n must be the length of the profile.
double mapped(double s, std::size_t n) { return kLineFrom + (s + 0.5) * (kLineTo - kLineFrom) / static_cast<double>(n); }

TYPED_TEST(CollectPolicyTest, APlainLineGivesOneFinalRead) {
    constexpr Mode M = TypeParam::mode;
    CandidateScanner<M> scanner;
    // Modules of 3 samples make the symbol 95 * 3 = 285 samples long, from 60 to 345, with ample
    // light on both sides.
    scanner.profile = draw_runs(widths_of("ean13_example"), 3, 60, 512);
    Work<M> work;
    std::vector<Observation<M>> observations;
    scanner.collect_policy(0, work, observations, false, false, 0.5, kLineFrom, kLineTo);
    // The run search and the fallback both read the line, but agreeing digits leave one
    // observation and one accepted path.
    ASSERT_EQ(observations.size(), 1u);
    const Observation<M>& o = observations[0];
    EXPECT_EQ(o.digits, testing::retail_symbol("ean13_example").digits());
    EXPECT_FALSE(o.secondary);
    EXPECT_FALSE(o.veto);
    // The read runs from the first bar's edge at 60 to the last one's at 345, each minus 0.5.
    EXPECT_NEAR(o.start, mapped(59.5, 512), 1e-12);
    EXPECT_NEAR(o.end, mapped(344.5, 512), 1e-12);
    EXPECT_EQ(work.accepted_paths, 1u);
    EXPECT_GT(work.run_windows, 0u);
    EXPECT_EQ(work.forward_blur_calls, 1u);  // the 512-sample fallback confirms it
    EXPECT_EQ(work.conflicts, 0u);
}

TYPED_TEST(CollectPolicyTest, AShortQuietZoneReadComesFirstAndSecondary) {
    constexpr Mode M = TypeParam::mode;
    CandidateScanner<M> scanner;
    // The quiet zone of 8 / 2 = 4 modules is below the 7 that the run decoder asks for, so the
    // ordinary run search cannot give this read.
    scanner.profile = draw_runs(widths_of("ean13_lead2"), 2, 8, 300);  // 4 modules of left quiet zone
    Work<M> work;
    std::vector<Observation<M>> observations;
    scanner.collect_policy(1, work, observations, false, false, 0.2, kLineFrom, kLineTo);
    // Further reads may follow, so the test fixes just the first entry and not the size.
    ASSERT_FALSE(observations.empty());
    EXPECT_TRUE(observations[0].secondary);
    EXPECT_FALSE(observations[0].veto);
    // Axis and offset are passed through from the arguments to the read.
    EXPECT_EQ(observations[0].axis, 1u);
    EXPECT_EQ(observations[0].offset, 0.2);
    EXPECT_EQ(observations[0].digits, testing::retail_symbol("ean13_lead2").digits());
    EXPECT_EQ(work.accepted_paths, 1u);
}

TYPED_TEST(CollectPolicyTest, ALineWithoutReadCountsItsWorkAndAsksForPeaks) {
    constexpr Mode M = TypeParam::mode;
    for (const bool thorough : {false, true}) {
        SCOPED_TRACE(thorough);
        CandidateScanner<M> scanner;
        // An empty quad is enough, as it merely serves as the key under which reads are filed.
        want_short_under(scanner, Quad{});
        std::vector<float> bars;
        // Widths 1, 2, 3 repeated over 70 runs come to 139 modules or 278 samples. There are more
        // runs than the 59 of an EAN-13, so windows are tried, but none of them holds a code.
        for (int i = 0; i < 70; ++i) bars.push_back(static_cast<float>(1 + i % 3));
        scanner.profile = draw_runs(bars, 2, 20, 512);
        Work<M> work;
        std::vector<Observation<M>> observations;
        scanner.collect_policy(0, work, observations, thorough, false, 0.5, kLineFrom, kLineTo);
        EXPECT_TRUE(observations.empty());
        EXPECT_EQ(work.accepted_paths, 0u);
        EXPECT_GT(work.run_windows, 0u);
        // Peak reads belong to the initial lines; the thorough passes run on retries only.
        EXPECT_EQ(scanner.collector.peak_requests, thorough ? 0u : 1u);
        // The cleanup pass runs once on a thorough line and not at all on an initial one.
        EXPECT_EQ(work.cleanup_paths, thorough ? 1u : 0u);
        if (!thorough) {
            EXPECT_EQ(work.extrema_examined, 0u);
        }
        // The run search, then the peak reading or the local-signal short reads.
        EXPECT_EQ(scanner.collector.paths, 2u);
    }
}

TYPED_TEST(CollectPolicyTest, AnEan8LineFilesOneShortRead) {
    constexpr Mode M = TypeParam::mode;
    CandidateScanner<M> scanner;
    want_short_under(scanner, Quad{});
    // An EAN-8 has 67 modules, so the symbol covers 67 * 3 = 201 samples, from 60 to 261.
    scanner.profile = draw_runs(widths_of("ean8"), 3, 60, 512);
    Work<M> work;
    std::vector<Observation<M>> observations;
    scanner.collect_policy(0, work, observations, false, false, 0.5, kLineFrom, kLineTo);
    // Short codes go to the collector and not into observations, which keeps them out of the
    // 13-digit reads.
    EXPECT_TRUE(observations.empty());
    // The read joins the coverage opened above and does not create a second one.
    ASSERT_EQ(scanner.collector.coverages.size(), 1u);
    const auto& reads = scanner.collector.coverages[0].reads;
    ASSERT_EQ(reads.size(), 1u);  // the peak reading found it again: a repeat
    EXPECT_EQ(reads[0].digits, testing::retail_symbol("ean8").digits());
    EXPECT_NEAR(reads[0].start, mapped(59.5, 512), 1e-12);
    EXPECT_NEAR(reads[0].end, mapped(59.5 + 67 * 3, 512), 1e-12);

    // Without short codes wanted nothing is filed.
    CandidateScanner<M> plain;
    plain.profile = scanner.profile;
    plain.collect_policy(0, work, observations, false, false, 0.5, kLineFrom, kLineTo);
    // The same profile holds the same symbol, so the difference comes from the collector settings
    // alone.
    EXPECT_TRUE(plain.collector.coverages.empty());
}

template <class C>
class RetrySegmentTest : public ::testing::Test {};
TYPED_TEST_SUITE(RetrySegmentTest, AllCores);

// A module of 2 pixels makes the symbol 190 pixels wide. Its quad leaves out the quiet zones, so
// segments must reach beyond 0 and 1 to include them.
testing::Rendered ean13_image() {
    testing::Layout layout;
    layout.module = 2.0;
    layout.height = 60;
    layout.quiet = 12;
    layout.supersample = 3;
    return testing::render_symbol(testing::retail_symbol("ean13_example"), layout);
}

TYPED_TEST(RetrySegmentTest, ReadsAPlannedSegmentAndExtendsACutOffOne) {
    constexpr Mode M = TypeParam::mode;
    const auto image = ean13_image();
    const Quad quad = image.symbol;  // the symbol's own 95 modules
    const auto transform = *scan::transform(quad);
    const Digits expected = testing::retail_symbol("ean13_example").digits();
    CandidateScanner<M> scanner;
    want_short(scanner);

    auto whole = Candidate<M>::make(0, quad);
    // The segment runs from -0.15 to 1.15 with 400 samples, which gives about 400 / 1.3 / 95 = 3.2
    // samples per module and leaves quiet zone on both sides.
    scanner.retry_segment(image.view(), transform, multi_scan::Segment{0, 0.5, -0.15, 1.15, 400, false, false}, whole,
                          true, false, true);
    EXPECT_EQ(whole.work.paths, 1u);
    EXPECT_EQ(whole.work.retry_paths, 1u);
    // Exactly the planned samples are counted: the segment already holds the whole symbol, so
    // nothing is added by an extension.
    EXPECT_EQ(whole.work.samples, 400u);
    EXPECT_FALSE(whole.sampling_error);
    EXPECT_TRUE(std::any_of(whole.observations.begin(), whole.observations.end(),
                            [&](const auto& o) { return !o.veto && o.digits == expected; }));
    // More than one decoder may have read the line, and none of them may bring in other digits.
    for (const auto& o : whole.observations) EXPECT_TRUE(o.veto || o.digits == expected);
    EXPECT_EQ(whole.work.accepted_paths, 1u);

    // A segment ending at 70 % of the symbol reads it only through the extension.
    auto cut = Candidate<M>::make(0, quad);
    // The two flags at the end mark the segment as capped and as an unresolved probe; they are
    // counted separately below.
    scanner.retry_segment(image.view(), transform, multi_scan::Segment{0, 0.5, -0.15, 0.7, 300, true, true}, cut,
                          false, false, false);
    EXPECT_EQ(cut.work.capped_paths, 1u);
    EXPECT_EQ(cut.work.unresolved_probe_paths, 1u);
    // The extension is sampled on top of the 300 planned samples, so it shows in the counter.
    EXPECT_GT(cut.work.samples, 300u);
    ASSERT_FALSE(cut.observations.empty());
    EXPECT_EQ(cut.observations.back().digits, expected);
    // An end beyond 0.7 proves that the read used samples past the planned segment.
    EXPECT_GT(cut.observations.back().end, 0.7);
    ASSERT_EQ(scanner.collector.coverages.size(), 1u);  // both filed under the candidate's quad
    EXPECT_EQ(scanner.collector.coverages[0].quad, quad);
}

TYPED_TEST(RetrySegmentTest, InteriorRenormalisationUsesTheSamplesInsideTheQuad) {
    constexpr Mode M = TypeParam::mode;
    const auto image = ean13_image();
    const auto transform = *scan::transform(image.symbol);
    CandidateScanner<M> scanner;
    auto c = Candidate<M>::make(0, image.symbol);
    // 1300 samples over 1.3 units are 0.001 apart, so 150 of them fall before 0 and 150 after 1.
    scanner.retry_segment(image.view(), transform, multi_scan::Segment{0, 0.5, -0.15, 1.15, 1300, false, false}, c,
                          false, true, false);
    EXPECT_EQ(c.work.interior_values, 1000u);  // samples 150 to 1149
    EXPECT_EQ(c.work.interior_paths, 1u);

    auto inside = Candidate<M>::make(0, image.symbol);
    scanner.retry_segment(image.view(), transform, multi_scan::Segment{0, 0.5, 0.0, 1.0, 1000, false, false}, inside,
                          false, true, false);
    // The segment has no samples outside the quad, so the interior range would equal the full one
    // and the step is skipped.
    EXPECT_EQ(inside.work.interior_values, 0u);
    EXPECT_EQ(inside.work.interior_paths, 0u);
}

TYPED_TEST(RetrySegmentTest, FlatSegmentsGetTheirOwnRangeOnlyAsProbes) {
    constexpr Mode M = TypeParam::mode;
    // A light field with one thin dark line: flat by the percentiles, not by its extremes.
    const std::uint64_t w = 200, h = 40;
    // The dark column is one pixel in 200, or 0.5 % of the samples, too few to move the
    // percentiles but enough to set the minimum.
    std::vector<std::uint8_t> pixels(w * h, 200);
    for (std::uint64_t y = 0; y < h; ++y) pixels[y * w + 100] = 100;
    const sampling::ImageView view{pixels.data(), pixels.size(), w, h, 1, w};
    const Quad quad = Quad::full_frame(w, h);
    const auto transform = *scan::transform(quad);
    CandidateScanner<M> scanner;
    for (const bool unresolved : {false, true}) {
        auto c = Candidate<M>::make(0, quad);
        scanner.retry_segment(view, transform, multi_scan::Segment{0, 0.5, 0.0, 1.0, 200, false, unresolved}, c,
                              false, false, false);
        // An unresolved probe is normalised by its extremes, so it gets past the contrast test. An
        // ordinary segment with the same samples ends as low contrast.
        EXPECT_EQ(c.work.sparse_normalizations, unresolved ? 1u : 0u);
        EXPECT_EQ(c.work.low_contrast, unresolved ? 0u : 1u);
        EXPECT_TRUE(c.observations.empty());
    }
    // A segment that cannot be sampled marks the candidate.
    auto bad = Candidate<M>::make(0, quad);
    // 20 samples are too few for the sampler, and the failure is reported through sampling_error
    // on the candidate.
    scanner.retry_segment(view, transform, multi_scan::Segment{0, 0.5, 0.0, 1.0, 20, false, false}, bad, false, true,
                          false);
    EXPECT_TRUE(bad.sampling_error);
    EXPECT_EQ(bad.work.interior_values, 0u);
}

}  // namespace
}  // namespace brontive::candidate_scanner
