// Frame reconciliation over crafted candidates: grouping, conflicts, ambiguity, budgets, held-back
// candidates and the barcode limit.
#include "core/frame/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../candidate_scanner/retail_images.h"
#include "core/modes.h"

namespace brontive::frame {
namespace {

using candidate_scanner::Candidate;
using candidate_scanner::kMedium;
using candidate_scanner::Track;
constexpr auto M = kMedium;

Quad box(double x0, double y0, double x1, double y1) {
    return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

Track track(const Quad& polygon, std::uint64_t support = 3, std::uint8_t first = 4) {
    Track t;
    t.polygon = polygon;
    t.support = support;
    t.digits = {first, 0, 0, 6, 3, 8, 9, 1, 2, 3, 4, 5, 6};
    return t;
}

Candidate<M> candidate(std::uint64_t index, std::vector<Track> tracks) {
    auto c = Candidate<M>::make(index, box(0, 0, 400, 300));
    c.tracks = std::move(tracks);
    return c;
}

// No pixels: only overlap decides identity.
const sampling::ImageView kNoPixels{};

TEST(ReconcileImage, OverlappingReadsOfEqualDigitsMerge) {
    std::vector<Candidate<M>> cs{candidate(0, {track(box(10, 10, 110, 40))}),
                                 candidate(1, {track(box(12, 10, 112, 40), 5)})};
    const auto frame = reconcile_image(kNoPixels, cs, multi_scan::ScanPolicy<M>{});
    ASSERT_EQ(frame.barcodes.size(), 1u);
    EXPECT_EQ(frame.barcodes[0].candidate_indices, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(frame.barcodes[0].support, 5u);
    EXPECT_EQ(frame.merged, 1u);
    EXPECT_EQ(frame.comparisons, 1u);
    EXPECT_FALSE(frame.unfinished);
    EXPECT_EQ(frame.candidates.size(), 2u);

    EXPECT_TRUE(reconcile_image(kNoPixels, {}, multi_scan::ScanPolicy<M>{}).barcodes.empty());
}

TEST(ReconcileImage, DisagreeingAndAmbiguousReads) {
    // Two reads in one place with other digits: neither becomes a barcode.
    std::vector<Candidate<M>> conflict{candidate(0, {track(box(10, 10, 110, 40))}),
                                       candidate(1, {track(box(10, 10, 110, 40), 3, 7)})};
    const auto a = reconcile_image(kNoPixels, conflict, multi_scan::ScanPolicy<M>{});
    EXPECT_TRUE(a.barcodes.empty());
    EXPECT_EQ(a.conflicting, 1u);
    EXPECT_TRUE(a.unfinished);

    // A larger read over two separate groups is lost; both groups survive.
    std::vector<Candidate<M>> ambiguous{
        candidate(0, {track(box(0, 0, 100, 30)), track(box(0, 40, 100, 70))}),
        candidate(1, {track(box(0, 0, 100, 70))})};
    const auto b = reconcile_image(kNoPixels, ambiguous, multi_scan::ScanPolicy<M>{});
    EXPECT_EQ(b.barcodes.size(), 2u);
    EXPECT_EQ(b.ambiguous, 1u);
    EXPECT_TRUE(b.unfinished);

    // Of a group's two members a read that matches only one is lost too.
    std::vector<Candidate<M>> partial{candidate(0, {track(box(0, 0, 100, 35)), track(box(0, 0, 100, 40))}),
                                      candidate(1, {track(box(0, 10, 100, 60))})};
    const auto c = reconcile_image(kNoPixels, partial, multi_scan::ScanPolicy<M>{});
    EXPECT_EQ(c.merged, 1u);
    EXPECT_EQ(c.ambiguous, 1u);
    ASSERT_EQ(c.barcodes.size(), 1u);
    EXPECT_EQ(c.barcodes[0].candidate_indices, std::vector<std::uint64_t>{0});  // one candidate, listed once
}

TEST(ReconcileImage, AnExhaustedComparisonBudgetKeepsTheGroupsItFinished) {
    // Three reads in one place need 1 + 2 comparisons; each candidate brings the policy's limit.
    std::vector<Candidate<M>> cs{candidate(0, {track(box(10, 10, 110, 40))}), candidate(1, {track(box(10, 10, 110, 40))}),
                                 candidate(2, {track(box(10, 10, 110, 40))})};
    multi_scan::ScanPolicy<M> policy;
    policy.check_limit = 1;
    const auto enough = reconcile_image(kNoPixels, cs, policy);
    EXPECT_EQ(enough.barcodes.size(), 1u);
    EXPECT_FALSE(enough.truncated);
    cs[0].work.association_checks = 1;  // the candidate scan spent one of them
    // The third read is left undecided over the group of the first two, which it might have
    // contradicted: that group is held back.
    const auto short_one = reconcile_image(kNoPixels, cs, policy);
    EXPECT_TRUE(short_one.barcodes.empty());
    EXPECT_TRUE(short_one.truncated);
    EXPECT_TRUE(short_one.unfinished);
    EXPECT_EQ(short_one.pending_observations, 1u + 2u);
    policy.unbounded = true;
    EXPECT_EQ(reconcile_image(kNoPixels, cs, policy).barcodes.size(), 1u);

    // Two symbols, read twice and three times; the smaller reads come first and need 1
    // comparison, the larger 2 + 3 + 4. With 8 the last read is left undecided: the symbol it
    // lies on is held back, the one finished before stays.
    const Quad a = box(10, 10, 110, 40), b = box(200, 10, 300, 45);
    std::vector<Candidate<M>> two{candidate(0, {track(a), track(b, 4)}), candidate(1, {track(a, 5), track(b)}),
                                  candidate(2, {track(b)})};
    policy.unbounded = false;
    policy.check_limit = 4;  // 12 for the three candidates
    two[0].work.association_checks = 2;
    EXPECT_EQ(reconcile_image(kNoPixels, two, policy).barcodes.size(), 2u);
    two[0].work.association_checks = 4;
    const auto cut = reconcile_image(kNoPixels, two, policy);
    ASSERT_EQ(cut.barcodes.size(), 1u);
    EXPECT_EQ(cut.barcodes[0].polygon, a);
    EXPECT_EQ(cut.barcodes[0].support, 5u);
    EXPECT_EQ(cut.comparisons, 8u);
    EXPECT_TRUE(cut.truncated);
    EXPECT_TRUE(cut.unfinished);
    EXPECT_EQ(cut.pending_observations, 1u + 2u);
}

TEST(ReconcileImage, ReadsOfUnfinishedAssociationsAreHeldBack) {
    // A candidate whose association was truncated (for instance by a link over 2048 px) gives no
    // reads, and quarantines every group its coverage touches.
    auto truncated = candidate(1, {track(box(10, 10, 110, 40)), track(box(200, 10, 300, 40))});
    truncated.work.association_truncated = 1;
    truncated.coverage = box(0, 0, 150, 100);
    std::vector<Candidate<M>> cs{candidate(0, {track(box(10, 10, 110, 40)), track(box(200, 50, 300, 80))}),
                                 truncated};
    const auto frame = reconcile_image(kNoPixels, cs, multi_scan::ScanPolicy<M>{});
    ASSERT_EQ(frame.barcodes.size(), 1u);
    EXPECT_EQ(frame.barcodes[0].polygon, box(200, 50, 300, 80));
    EXPECT_EQ(frame.pending_quarantined, 1u);
    EXPECT_EQ(frame.pending_observations, 2u + 1u);
    EXPECT_EQ(frame.pending_coverage_checks, 2u);
    EXPECT_TRUE(frame.unfinished);
}

TEST(ReconcileImage, RepresentativeAndBarcodeLimit) {
    // Equal supports: the later member stands for the group.
    std::vector<Candidate<M>> tie{candidate(0, {track(box(10, 10, 110, 40), 4)}),
                                  candidate(1, {track(box(11, 10, 111, 40), 4)})};
    const auto t = reconcile_image(kNoPixels, tie, multi_scan::ScanPolicy<M>{});
    ASSERT_EQ(t.barcodes.size(), 1u);
    EXPECT_EQ(t.barcodes[0].polygon, box(11, 10, 111, 40));

    std::vector<Candidate<M>> three{candidate(0, {track(box(0, 0, 100, 30), 2), track(box(0, 100, 100, 130), 5),
                                                  track(box(0, 200, 100, 230), 2)})};
    multi_scan::ScanPolicy<M> policy;
    policy.barcode_limit = 2;
    const auto f = reconcile_image(kNoPixels, three, policy);
    ASSERT_EQ(f.barcodes.size(), 2u);
    EXPECT_EQ(f.barcodes[0].support, 5u);
    EXPECT_EQ(f.barcodes[1].polygon, box(0, 0, 100, 30));
    EXPECT_TRUE(f.truncated);
    EXPECT_TRUE(f.unfinished);
}

// Three readings of one symbol on strips of it: two disagree in one place, the third reads alone
// on a strip that overlaps neither and that no test of the grouping joins to them. The conflict
// covers the whole symbol, so the lone strip is not reported either.
TEST(ReconcileImage, AConflictSpreadsOverTheStripsOfItsSymbol) {
    candidate_scanner::testing::Layout layout;
    layout.module = 2.0;
    layout.height = 60;
    layout.quiet = 10;
    layout.supersample = 2;
    const auto image =
        candidate_scanner::testing::render_symbol(candidate_scanner::testing::retail_symbol("ean13_example"), layout);
    const double x0 = image.symbol[0].x, x1 = image.symbol[1].x, top = image.symbol[0].y;
    const auto strip = [&](double v0, double v1) { return box(x0, top + v0, x1, top + v1); };
    const auto scene = [&](double v0, double v1) {
        return std::vector<Candidate<M>>{candidate(0, {track(strip(35, 45), 12, 7), track(strip(v0, v1), 3)}),
                                         candidate(1, {track(strip(36, 44), 3, 9)})};
    };
    const auto beside = reconcile_image(image.view(), scene(4, 8), multi_scan::ScanPolicy<M>{});
    EXPECT_EQ(beside.conflicting, 1u);
    EXPECT_TRUE(beside.barcodes.empty());
    EXPECT_EQ(beside.source_matches, 1u);
    EXPECT_TRUE(beside.unfinished);

    // Without the image, or with the source test switched off, nothing shows that the strips are
    // one symbol, and the clean strip stands.
    multi_scan::ScanPolicy<M> no_source;
    no_source.source_identity = false;
    for (const auto& frame : {reconcile_image(kNoPixels, scene(4, 8), multi_scan::ScanPolicy<M>{}),
                              reconcile_image(image.view(), scene(4, 8), no_source)}) {
        ASSERT_EQ(frame.barcodes.size(), 1u);
        EXPECT_EQ(frame.barcodes[0].polygon, strip(4, 8));
        EXPECT_EQ(frame.source_pairs, 0u);
    }
    // A strip whose gap to the contested one leaves the bars is not the same symbol.
    const auto apart = reconcile_image(image.view(), scene(64, 68), multi_scan::ScanPolicy<M>{});
    ASSERT_EQ(apart.barcodes.size(), 1u);
    EXPECT_EQ(apart.barcodes[0].polygon, strip(64, 68));
    EXPECT_EQ(apart.source_matches, 0u);
}

}  // namespace
}  // namespace brontive::frame

namespace brontive::frame {
namespace {

TEST(FrameOrdering, AreasCandidatesAndHeldBackBoxes) {
    std::vector<Candidate<M>> cs{candidate(0, {track(box(0, 0, 10, 10)), track(box(0, 0, 5, 8))}),
                                 candidate(1, {track(box(0, 0, 8, 5))})};
    Quad nan = box(0, 0, 10, 10);
    nan[2].x = std::nan("");
    cs[1].tracks.push_back(track(nan));
    const std::span<const Candidate<M>> span(cs);
    auto reads = reconcilable_reads(span);
    ASSERT_EQ(reads.size(), 4u);
    std::stable_sort(reads.begin(), reads.end(), [&](const ReadRef& a, const ReadRef& b) {
        return compare_polygon_area(span, a, b);
    });
    // 40 and 40 by candidate, then 100, then the NaN area last.
    EXPECT_EQ(reads, (std::vector<ReadRef>{{0, 1}, {1, 0}, {0, 0}, {1, 1}}));
    const std::vector<ReadRef> members{{1, 0}, {0, 0}, {1, 1}};
    EXPECT_EQ(member_candidate_indices(span, std::span<const ReadRef>(members)), (std::vector<std::uint64_t>{1, 0, 1}));

    cs[1].work.retained_initial_detections = 2;
    cs[1].coverage[0].y = std::nan("");
    EXPECT_EQ(reconcilable_reads(std::span<const Candidate<M>>(cs)).size(), 2u);
    const auto boxes = quarantine_boxes(std::span<const Candidate<M>>(cs));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(std::isinf(boxes[0][0]) && boxes[0][0] < 0 && std::isinf(boxes[0][3]));
}

}  // namespace
}  // namespace brontive::frame
