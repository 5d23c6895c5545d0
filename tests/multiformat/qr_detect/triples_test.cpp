/*
 * Checks how finder candidates are grouped into triples, which triples come first and how a chosen
 * triple is turned into named corners. Candidate lists are built by hand and passed to
 * local_triples, whose order is compared with a plain triple loop for short lists and with
 * local_triple_set for longer ones. The partner, score and orientation steps are then called
 * directly with small layouts whose results can be worked out on paper. Triples hold indices into
 * the candidate list, so the position of a candidate in the list matters throughout.
 */
#include "multiformat/qr_detect/triples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "multiformat/qr_detect/finder_sets.h"
#include "multiformat/qr_detect/finders.h"

namespace brontive::multiformat::qr_detect {
namespace {

using testing::at;

// Lays candidates out row by row, nine to a row, so index 9 starts the second row at (0, pitch).
std::vector<FinderCandidate> grid(std::size_t n, float pitch) {
    std::vector<FinderCandidate> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(at(pitch * static_cast<float>(i % 9), pitch * static_cast<float>(i / 9)));
    }
    return out;
}

TEST(QrTripleOrder, UpToTwelveCandidatesGiveEveryTripleInOrder) {
    // Sizes 0 and 2 cannot form a triple, so the expected list stays empty for them; 12 gives 12 *
    // 11 * 10 / 6 = 220.
    for (std::size_t n : {0, 2, 3, 5, 12}) {
        const TripleOrder order = local_triples(grid(n, 50));
        std::vector<Triple> expected;
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i + 1; j < n; ++j)
                for (std::uint32_t l = j + 1; l < n; ++l) expected.push_back({i, j, l});
        EXPECT_EQ(order.triples, expected) << n;
        EXPECT_FALSE(order.exhaustive_cut);
    }
}

TEST(QrTripleOrder, LocalTriplesByScoreThenTheRestLexicographically) {
    // Twelve leading candidates far away, then an L of three near one another.
    std::vector<FinderCandidate> c = grid(12, 400);
    c.push_back(at(5000, 5000));
    c.push_back(at(5100, 5000));
    c.push_back(at(5000, 5100));
    const TripleOrder order = local_triples(c);
    EXPECT_FALSE(order.exhaustive_cut);
    // Every triple of 15 candidates exactly once.
    std::set<Triple> seen(order.triples.begin(), order.triples.end());
    EXPECT_EQ(seen.size(), order.triples.size());
    // 15 * 14 * 13 / 6 = 455, which together with the uniqueness check above proves that no triple
    // is missing.
    EXPECT_EQ(order.triples.size(), 455u);
    // The first 220 are the leading ones; the L follows as the best-scored local triple.
    EXPECT_EQ(order.triples[219], (Triple{9, 10, 11}));
    EXPECT_EQ(order.triples[220], (Triple{12, 13, 14}));
    // The exhaustive tail is lexicographic.
    const auto& local = local_triple_set(c);
    std::vector<Triple> tail;
    for (std::size_t i = 220; i < order.triples.size(); ++i) {
        if (!std::binary_search(local.begin(), local.end(), order.triples[i])) tail.push_back(order.triples[i]);
    }
    EXPECT_TRUE(std::is_sorted(tail.begin(), tail.end()));
    EXPECT_FALSE(tail.empty());
}

TEST(QrTripleOrder, MoreThanEightyCandidatesLeaveOutTheExhaustivePart) {
    const std::vector<FinderCandidate> c = grid(81, 60);
    const TripleOrder order = local_triples(c);
    EXPECT_TRUE(order.exhaustive_cut);
    const auto local = local_triple_set(c);
    for (const Triple& t : order.triples) {
        // Indices within a triple ascend, so testing the last one is enough to know that the whole
        // triple lies among the leading candidates.
        const bool leading = t[2] < kLeadingCandidates;
        EXPECT_TRUE(leading || std::binary_search(local.begin(), local.end(), t));
    }
    EXPECT_TRUE(local_triples(grid(80, 60)).triples.size() > order.triples.size() / 2);
    EXPECT_FALSE(local_triples(grid(80, 60)).exhaustive_cut);
}

TEST(QrTripleOrder, PartnersNeedCompatibleModules) {
    std::vector<FinderCandidate> c = {at(0, 0, 4), at(10, 0, 4 * 2.85f), at(20, 0, 4 * 2.9f),
                                      at(30, 0, 4 * 0.35f), at(40, 0, 4 * 0.3f)};
    // The seed has module 4. Ratios 2.85 and 0.35 (1 / 0.35 is about 2.86) pass, while 2.9 and 0.3
    // do not, so the limit works in both directions.
    const auto partners = collect_partners(c, 0);
    ASSERT_EQ(partners.size(), 2u);
    EXPECT_EQ(partners[0].index, 1u);
    EXPECT_FLOAT_EQ(partners[0].distance_squared, 100.0f);
    EXPECT_EQ(partners[1].index, 3u);
    // Index 5 is one past the last candidate and yields an empty list.
    EXPECT_TRUE(collect_partners(c, 5).empty());
}

TEST(QrTripleScore, RightIsoscelesBeatsSkewedAndUnevenModules) {
    const std::vector<FinderCandidate> c = {at(0, 0), at(100, 0), at(0, 100), at(50, 5),
                                            at(0, 100, 8)};
    // The best triple is passed last, so its place at the front of the result shows that the
    // output is sorted by ascending score.
    const auto scored = score_triples(c, {{0, 1, 3}, {0, 1, 4}, {0, 1, 2}});
    ASSERT_EQ(scored.size(), 3u);
    EXPECT_EQ(scored[0].triple, (Triple{0, 1, 2}));
    // 0 + (100 + 100) / 2 / 4 + 0
    EXPECT_FLOAT_EQ(scored[0].score, 25.0f);
    EXPECT_GT(scored[2].score, scored[1].score);
}

TEST(QrTripleOrientation, CornerBecomesTopLeftWithClockwiseLegs) {
    const std::array<FinderCandidate, 3> points = {at(10, 10), at(110, 10), at(10, 110)};
    std::array<int, 3> perm = {0, 1, 2};
    do {
        const Oriented o = orient(points[perm[0]], points[perm[1]], points[perm[2]]);
        EXPECT_EQ(o.top_left.x, 10.0f);
        EXPECT_EQ(o.top_left.y, 10.0f);
        EXPECT_EQ(o.top_right.x, 110.0f);
        EXPECT_EQ(o.bottom_left.y, 110.0f);
    } while (std::next_permutation(perm.begin(), perm.end()));

    // A mirrored layout (top-right found below): the legs are swapped to keep screen clockwise.
    const Oriented m = orient(at(10, 10), at(10, 110), at(-90, 10));
    // The legs (0, 100) and (-100, 0) have a positive cross product, the same sign as the legs
    // (100, 0) and (0, 100) above.
    EXPECT_EQ(m.top_right.x, 10.0f);
    EXPECT_EQ(m.top_right.y, 110.0f);
    EXPECT_EQ(m.bottom_left.x, -90.0f);
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
