/*
 * Exercises how two sets of reads from one line are combined, and how a list of such sets is
 * folded into an accumulator. The cases build small inputs by hand with spans chosen so that
 * overlap alone decides whether two reads are the same, contradict each other or stand apart.
 * Argument order matters: the first argument is the accumulator, whose read wins over a
 * near-duplicate, and the last is the cap on kept reads. Counters, conflict spans and observations
 * are pooled alongside the reads.
 */
#include "core/transition/merge_reads.h"

#include <limits>

#include <gtest/gtest.h>

namespace brontive::transition {
namespace {

using multi_profile::Digits;
using multi_profile::ProfileRead;
using multi_profile::Reads;
using multi_profile::Span;
using multi_profile::WindowObservation;

// Equal digits on strongly overlapping spans make a duplicate, while different digits on
// overlapping spans make a contradiction, so the cases need several distinct values.
constexpr Digits kA = {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
constexpr Digits kB = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
constexpr Digits kC = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
constexpr Digits kD = {9, 7, 8, 0, 2, 0, 1, 3, 7, 9, 6, 2, 4};

// The default mean and margin lie within the limits that folding applies (0.06 and 0.1), so a read
// built without them is not dropped as weak.
ProfileRead read(double start, double end, const Digits& digits, float mean = 0.02f, float margin = 0.3f) {
    return {start, end, mean, margin, digits};
}

Reads with_reads(std::vector<ProfileRead> reads) {
    Reads r;
    r.reads = std::move(reads);
    return r;
}

TEST(MergeReads, MergingWithNothingStillCleansTheAccumulator) {
    Reads a = with_reads({read(0, 100, kA), read(5, 100, kA), read(200, 300, kB), read(400, 500, kC)});
    a.conflicts = {{250, 260}};
    a.conflicted = 1;
    const Reads merged = merge_reads(a, Reads{}, 64);
    // The near-duplicate (95 % overlap) and the read on an old conflict span are gone.
    EXPECT_EQ(merged.reads, (std::vector<ProfileRead>{read(0, 100, kA), read(400, 500, kC)}));
    // Dropping a read because it lies on an existing span adds no new span and does not raise the
    // count.
    EXPECT_EQ(merged.conflicts, (std::vector<Span>{{250, 260}}));
    EXPECT_EQ(merged.conflicted, 1u);

    // The same list as the other side gives the same reads.
    EXPECT_EQ(merge_reads(Reads{}, a, 64).reads, merged.reads);
}

// The spans share 90 of 100 units. The accumulator's read stays although the other has the lower
// mean error, 0.01 against 0.05.
TEST(MergeReads, NearDuplicatesKeepTheAccumulatorsRead) {
    const Reads merged =
        merge_reads(with_reads({read(0, 100, kA, 0.05f)}), with_reads({read(10, 110, kA, 0.01f)}), 64);
    EXPECT_EQ(merged.reads, (std::vector<ProfileRead>{read(0, 100, kA, 0.05f)}));
    EXPECT_TRUE(merged.conflicts.empty());
}

// The spans share 8 of 10 units, so a duplicate needs strictly more than 80 percent. The result is
// ordered by start, not by which list came first.
TEST(MergeReads, ExactlyEightyPercentOverlapIsNoDuplicate) {
    const Reads merged = merge_reads(with_reads({read(2, 12, kA)}), with_reads({read(0, 10, kA)}), 64);
    EXPECT_EQ(merged.reads, (std::vector<ProfileRead>{read(0, 10, kA), read(2, 12, kA)}));
}

TEST(MergeReads, ContradictionsAcrossTheListsAreWithdrawn) {
    Reads a = with_reads({read(0, 100, kA), read(300, 400, kC)});
    a.conflicts = {{1000, 1100}};
    a.conflicted = 1;
    // The second read of the other list agrees with the first but touches its span.
    Reads b = with_reads({read(90, 190, kB), read(150, 250, kB)});
    // Repeated spans are kept as they are, so the expected list holds this one twice, after the
    // accumulator's span and before the new ones.
    b.conflicts = {{2000, 2100}, {2000, 2100}};
    b.conflicted = 2;
    const Reads merged = merge_reads(a, b, 64);
    EXPECT_EQ(merged.reads, (std::vector<ProfileRead>{read(300, 400, kC)}));
    EXPECT_EQ(merged.conflicts, (std::vector<Span>{{1000, 1100}, {2000, 2100}, {2000, 2100}, {0, 100}, {90, 190}}));
    // 1 and 2 carried over, plus the two reads withdrawn here; the read at 150 is dropped without
    // being counted.
    EXPECT_EQ(merged.conflicted, 5u);
}

// The count starts at zero beside three spans and is raised to 3.
TEST(MergeReads, ConflictedCountsAtLeastTheSpans) {
    Reads a;
    a.conflicts = {{0, 1}, {2, 3}, {4, 5}};
    EXPECT_EQ(merge_reads(a, Reads{}, 64).conflicted, 3u);
}

// The starts alternate between the lists, so a cap of 4 must cut after ordering by position. Six
// reads under a cap of 6 are not truncated.
TEST(MergeReads, CapKeepsTheFirstReadsOnTheLine) {
    const Reads a = with_reads({read(0, 95, kA), read(200, 295, kB), read(400, 495, kC)});
    const Reads b = with_reads({read(100, 195, kD), read(300, 395, kA), read(500, 595, kB)});
    const Reads four = merge_reads(a, b, 4);
    EXPECT_TRUE(four.truncated);
    EXPECT_EQ(four.reads, (std::vector<ProfileRead>{read(0, 95, kA), read(100, 195, kD), read(200, 295, kB),
                                                    read(300, 395, kA)}));
    const Reads six = merge_reads(a, b, 6);
    EXPECT_FALSE(six.truncated);
    EXPECT_EQ(six.reads.size(), 6u);
}

TEST(MergeReads, PoolsCountersFlagsAndObservations) {
    Reads a;
    a.windows = 1, a.measured = 2, a.guard_consistent = 3, a.bias_corrected = 4, a.bias_guard_consistent = 5,
    a.decode_attempts = 6;
    a.observations = {{0, 95, 0.05f, 0.2f, kA, true}, {0, 95, 0.05f, 0.2f, kB, false}};
    Reads b;
    b.windows = 10, b.measured = 20, b.guard_consistent = 30, b.bias_corrected = 40, b.bias_guard_consistent = 50,
    b.decode_attempts = 60;
    b.truncated = true;
    // The first entry matches the accumulator's kB observation and replaces it in place with its
    // lower error; kD matches nothing and is appended.
    b.observations = {{0, 95, 0.01f, 0.3f, kB, false},
                      {0, 95, 0.01f, std::numeric_limits<float>::quiet_NaN(), kC, true},
                      {10, 105, 0.02f, 0.3f, kD, true}};
    const Reads m = merge_reads(a, b, 64);
    EXPECT_EQ(m.windows, 11u);
    EXPECT_EQ(m.measured, 22u);
    EXPECT_EQ(m.guard_consistent, 33u);
    EXPECT_EQ(m.bias_corrected, 44u);
    EXPECT_EQ(m.bias_guard_consistent, 55u);
    EXPECT_EQ(m.decode_attempts, 66u);
    EXPECT_TRUE(m.truncated);
    EXPECT_TRUE(m.observations_dropped);  // the NaN margin
    EXPECT_EQ(m.observations, (std::vector<WindowObservation>{{0, 95, 0.05f, 0.2f, kA, true},
                                                              {0, 95, 0.01f, 0.3f, kB, false},
                                                              {10, 105, 0.02f, 0.3f, kD, true}}));
    // The flag carries over from the second argument even when nothing is dropped in this merge.
    Reads dropped;
    dropped.observations_dropped = true;
    EXPECT_TRUE(merge_reads(Reads{}, dropped, 64).observations_dropped);
}

TEST(MergeReads, FullObservationListRefusesNewOnesButTakesImprovements) {
    Reads a;
    for (std::size_t k = 0; k < multi_profile::kMaxObservations; ++k) {
        a.observations.push_back({static_cast<double>(k), static_cast<double>(k) + 95, 0.05f, 0.2f, kA, true});
    }
    Reads b;
    // The first matches entry 9 exactly and has a lower error; the second would need a new slot.
    // Neighbouring entries share digits and 94 of 95 units, so overlap alone would not single out
    // entry 9.
    b.observations = {{9, 104, 0.01f, 0.2f, kA, true}, {2000, 2095, 0.01f, 0.2f, kA, true}};
    const Reads m = merge_reads(a, b, 64);
    EXPECT_TRUE(m.observations_dropped);
    ASSERT_EQ(m.observations.size(), multi_profile::kMaxObservations);
    EXPECT_EQ(m.observations[9].mean_error, 0.01f);
}

// Unlike a merge with an empty set, folding no elements keeps even the near-duplicate.
TEST(FoldReads, EmptyListLeavesTheAccumulatorAlone) {
    const Reads a = with_reads({read(0, 100, kA), read(5, 100, kA)});
    EXPECT_EQ(fold_reads(a, {}, 64), a);
}

TEST(FoldReads, WeakReadsContributeEverythingButThemselves) {
    // The first read fails on mean error, the second on margin; the third sits exactly on both
    // limits, which are inclusive.
    Reads weak = with_reads({read(0, 95, kA, 0.07f), read(100, 195, kB, 0.05f, 0.09f), read(200, 295, kC, 0.06f, 0.1f)});
    weak.windows = 4;
    weak.conflicts = {{500, 600}, {550, 650}};
    weak.conflicted = 2;
    weak.observations = {{0, 95, 0.07f, 0.3f, kA, true}};
    Reads other = with_reads({read(1000, 1095, kD)});
    other.windows = 3;
    const Reads folded = fold_reads(with_reads({read(560, 655, kA)}), {weak, other}, 64);
    // Only the read at the limits survives, plus the other element's; the accumulator's read
    // lies on the weak element's conflict spans.
    EXPECT_EQ(folded.reads, (std::vector<ProfileRead>{read(200, 295, kC, 0.06f, 0.1f), read(1000, 1095, kD)}));
    EXPECT_EQ(folded.windows, 7u);
    EXPECT_EQ(folded.conflicted, 2u);
    EXPECT_EQ(folded.observations.size(), 1u);
}

}  // namespace
}  // namespace brontive::transition
