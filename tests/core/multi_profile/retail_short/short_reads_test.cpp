/*
 * Exercises insert, which folds one decoded read at a time into a ShortReads list by appending it,
 * replacing a stored read, dropping it, or closing a span. The cases build reads with make, feed
 * them to a fresh list and check which reads, blocked spans and overflow flag remain. Insertion
 * order matters: stored reads are searched by list position, not by start, and a blocked span
 * refuses later reads. Spans that only share an endpoint do not overlap.
 */
#include "core/multi_profile/retail_short/short_reads.h"

#include <gtest/gtest.h>

#include <limits>

namespace brontive::multi_profile::retail_short {
namespace {

using Digits = std::array<std::uint8_t, 8>;

// Two different texts, so overlapping reads agree when both digits and kind match and conflict
// otherwise.
constexpr Digits kA{1, 2, 3, 4, 5, 6, 7, 0};
constexpr Digits kB{9, 6, 3, 8, 5, 2, 7, 4};

// The defaults make any two overlapping reads agree unless a case overrides digits or kind. The
// margin is the same everywhere, so whole-read comparisons depend only on the arguments.
ShortRead make(double start, double end, Digits digits = kA, std::uint32_t kind = kEan8Kind, float error = 0.05f,
               bool legacy = false) {
    ShortRead read;
    read.digits = digits;
    read.start = start;
    read.end = end;
    read.kind = kind;
    read.error = error;
    read.margin = 0.2f;
    read.legacy = legacy;
    return read;
}

TEST(RetailShortInsert, NewListIsEmpty) {
    const ShortReads list;
    EXPECT_TRUE(list.reads.empty());
    EXPECT_TRUE(list.blocked.empty());
    EXPECT_EQ(list.bar_runs, 0u);
    EXPECT_EQ(list.windows, 0u);
    EXPECT_EQ(list.measured, 0u);
    EXPECT_FALSE(list.overflow);
}

TEST(RetailShortInsert, AppendsDisjointReadsInOrderAndTouchesNoCounter) {
    ShortReads list;
    insert(list, make(200, 300, kB), kDefaultCap);
    insert(list, make(10, 100), kDefaultCap);
    insert(list, make(100, 200, kB, kUpcEKind), kDefaultCap);  // touches both neighbours
    ASSERT_EQ(list.reads.size(), 3u);
    EXPECT_EQ(list.reads[0].start, 200);
    EXPECT_EQ(list.reads[1].start, 10);
    EXPECT_EQ(list.reads[2].start, 100);
    EXPECT_TRUE(list.blocked.empty());
    EXPECT_EQ(list.bar_runs + list.windows + list.measured, 0u);
    EXPECT_FALSE(list.overflow);
}

TEST(RetailShortInsert, AgreeingReadReplacesOnlyWithStrictlySmallerError) {
    ShortReads list;
    insert(list, make(10, 100, kA, kEan8Kind, 0.05f), kDefaultCap);
    // Equal error keeps the stored read. A wrong replacement would show as span 12 to 98 or a set
    // legacy flag.
    insert(list, make(12, 98, kA, kEan8Kind, 0.05f, true), kDefaultCap);
    ASSERT_EQ(list.reads.size(), 1u);
    EXPECT_EQ(list.reads[0], make(10, 100, kA, kEan8Kind, 0.05f));

    const ShortRead better = make(12, 98, kA, kEan8Kind, 0.04f, true);
    insert(list, better, kDefaultCap);
    ASSERT_EQ(list.reads.size(), 1u);
    EXPECT_EQ(list.reads[0], better);  // span and legacy flag included
    EXPECT_TRUE(list.blocked.empty());
}

TEST(RetailShortInsert, ReplacementKeepsItsPlaceAndComparesOnlyTheFirstOverlap) {
    ShortReads list;
    insert(list, make(0, 50, kB), kDefaultCap);
    insert(list, make(100, 200), kDefaultCap);
    insert(list, make(210, 300, kB), kDefaultCap);
    // Reaches over the third read, but only the first overlapping read (the second) decides.
    const ShortRead wider = make(100, 250, kA, kEan8Kind, 0.01f);
    insert(list, wider, kDefaultCap);
    ASSERT_EQ(list.reads.size(), 3u);
    // The replacement now runs to 250 and covers part of the read at 210 with other digits, yet
    // nothing is blocked: a replacement is not compared again with later reads.
    EXPECT_EQ(list.reads[1], wider);
    EXPECT_EQ(list.reads[2].start, 210);
    EXPECT_TRUE(list.blocked.empty());
}

TEST(RetailShortInsert, DisagreementRemovesEverythingOnTheJointSpanAndBlocksIt) {
    struct Case {
        const char* name;
        ShortRead incoming;
    };
    // A difference in digits or in kind alone is enough to conflict.
    const Case cases[] = {
        {"other digits", make(90, 160, kB)},
        {"other kind", make(90, 160, kA, kUpcEKind)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortReads list;
        insert(list, make(0, 40, kB), kDefaultCap);
        insert(list, make(100, 200), kDefaultCap);    // the first stored read it overlaps
        insert(list, make(60, 95, kB), kDefaultCap);  // overlaps too, later in list order
        insert(list, make(205, 260, kB), kDefaultCap);
        ASSERT_EQ(list.reads.size(), 4u);

        insert(list, c.incoming, kDefaultCap);
        ASSERT_EQ(list.reads.size(), 2u);  // dropped by two
        EXPECT_EQ(list.reads[0].start, 0);
        EXPECT_EQ(list.reads[1].start, 205);
        ASSERT_EQ(list.blocked.size(), 1u);
        // The smaller start and larger end of the incoming 90 to 160 and the first overlapped 100
        // to 200. The read at 60 to 95 is removed too but does not stretch the span to 60.
        EXPECT_EQ(list.blocked[0], (Span{90, 200}));
    }
}

TEST(RetailShortInsert, BlockedSpanStaysClosedEvenForAgreeingReads) {
    ShortReads list;
    insert(list, make(100, 200), kDefaultCap);
    insert(list, make(120, 220, kB), kDefaultCap);
    ASSERT_TRUE(list.reads.empty());
    ASSERT_EQ(list.blocked.size(), 1u);
    EXPECT_EQ(list.blocked[0], (Span{100, 220}));

    insert(list, make(110, 190), kDefaultCap);          // agrees with the first dropped read
    insert(list, make(219, 300, kB), kDefaultCap);      // only its start is inside
    EXPECT_TRUE(list.reads.empty());
    // The refused reads leave no new span. Nor did the one reaching 300 widen the old one, or the
    // next insert at 220 would fail.
    EXPECT_EQ(list.blocked.size(), 1u);

    insert(list, make(220, 300, kB), kDefaultCap);  // starts where the blocked span ends
    insert(list, make(20, 100), kDefaultCap);       // ends where it begins
    EXPECT_EQ(list.reads.size(), 2u);
}

TEST(RetailShortInsert, FullListOverflowsOnlyForNewAreas) {
    ShortReads list;
    insert(list, make(0, 10), 2);
    insert(list, make(20, 30, kB), 2);
    insert(list, make(40, 50), 2);
    EXPECT_TRUE(list.overflow);
    EXPECT_EQ(list.reads.size(), 2u);

    ShortReads other;
    insert(other, make(0, 10), 2);
    insert(other, make(20, 30, kB), 2);
    // Overlap is settled before the cap counts, so a full list can still improve or lose reads.
    insert(other, make(1, 9, kA, kEan8Kind, 0.01f), 2);  // still replaces
    EXPECT_FALSE(other.overflow);
    EXPECT_EQ(other.reads[0].error, 0.01f);
    insert(other, make(25, 35), 2);  // still blocks
    EXPECT_FALSE(other.overflow);
    EXPECT_EQ(other.reads.size(), 1u);
    EXPECT_EQ(other.blocked.size(), 1u);
}

TEST(RetailShortInsert, CapZeroAddsNothing) {
    ShortReads list;
    insert(list, make(0, 10), 0);
    insert(list, make(20, 30), 0);
    EXPECT_TRUE(list.reads.empty());
    EXPECT_TRUE(list.overflow);
}

TEST(RetailShortInsert, ReadWithANotANumberEndOverlapsNothing) {
    ShortReads list;
    insert(list, make(100, 200), kDefaultCap);
    // Starting at 150 with other digits, this would conflict if its end were a number. Ordered
    // comparisons with NaN are false, so an overlap test phrased as a negated "disjoint" would
    // change this result.
    insert(list, make(150, std::numeric_limits<double>::quiet_NaN(), kB), kDefaultCap);
    EXPECT_EQ(list.reads.size(), 2u);
    EXPECT_TRUE(list.blocked.empty());
}

}  // namespace
}  // namespace brontive::multi_profile::retail_short
