/*
 * Checks the filters that pick which finder candidates are still free once others are used, and
 * the helper that matches the corners of one quad to another. Hand-placed candidates sit on both
 * sides of each limit, and the survivors are recognised by coordinate or address. The corner test
 * shares two lists, q and p, that hold the same square in different orders.
 */
#include "multiformat/qr_detect/finder_sets.h"

#include <gtest/gtest.h>

#include "multiformat/qr_detect/finders.h"

namespace brontive::multiformat::qr_detect {
namespace {

using testing::at;

TEST(QrFrontendFinders, DropUsedFindersUsesTheSmallerModuleStrictly) {
    const std::vector<FinderCandidate> used = {at(100, 100, 5)};
    std::vector<FinderCandidate> c = {
        at(100, 109.9f, 5),  // inside 2 × 5
        at(10, 10, 5),
        at(100, 110, 5),     // exactly 10 away: kept
        at(100, 107, 3),     // 2 × min(3, 5) = 6 < 7: kept
        at(105, 100, 40),    // 2 × min(40, 5) = 10 > 5: dropped
    };
    // The checks below go by position, so the survivors must also keep their order.
    drop_used_finders(c, used);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].x, 10.0f);
    EXPECT_EQ(c[1].y, 110.0f);
    EXPECT_EQ(c[2].y, 107.0f);
    drop_used_finders(c, {});
    EXPECT_EQ(c.size(), 3u);
}

TEST(QrFrontendFinders, UnusedFindersNeedHitsAnOutlineAndDistance) {
    const std::vector<FinderCandidate> used = {at(0, 0, 4)};
    const std::vector<FinderCandidate> c = {at(50, 50, 4, 2, true), at(60, 60, 4, 1, true),
                                            at(70, 70, 4, 5, false), at(5, 0, 4, 9, true),
                                            at(90, 90, 4, 3, true)};
    // Each rejected entry fails one condition: the second has one hit, the third has no outline,
    // and the fourth lies 5 pixels from the used finder of module 4.
    const auto unused = partial::unused_finders(c, used);
    ASSERT_EQ(unused.size(), 2u);
    // The result refers into c, so c must outlive it.
    EXPECT_EQ(&unused[0].get(), &c[0]);
    EXPECT_EQ(&unused[1].get(), &c[4]);
}

TEST(QrFrontendFinders, CornerAssignmentSensesAndStarts) {
    const partial::Corners q = {Point{0, 0}, Point{10, 0}, Point{10, 10}, Point{0, 10}};
    const partial::Corners p = {Point{10, 0}, Point{0, 0}, Point{0, 10}, Point{10, 10}};
    // Sense false walks q forward from the start index: q1, q2, q3, q0.
    const auto plain = partial::corner_assignment_error(false, 1, q, q);
    EXPECT_EQ(plain.corners[0].x, 10.0f);
    EXPECT_EQ(plain.corners[3].y, 0.0f);  // q[0]
    // Sense true from 1: q1, q0, q3, q2 — exactly p.
    const auto flipped = partial::corner_assignment_error(true, 1, q, p);
    EXPECT_EQ(flipped.error, 0.0f);
    EXPECT_EQ(flipped.corners[1].x, 0.0f);
    EXPECT_EQ(flipped.corners[2].y, 10.0f);
    // Start 0, sense true: q0, q3, q2, q1; squared distances 100 + 100 + 100 + 100.
    EXPECT_EQ(partial::corner_assignment_error(true, 0, q, p).error, 400.0f);

    // This start scores 400, 100 per corner, so the search must change sense to reach 0.
    const auto start = partial::corner_assignment_error(false, 0, q, p);
    const auto best = partial::best_corner_order(q, p, start);
    EXPECT_EQ(best.error, 0.0f);
    EXPECT_EQ(best.corners[0].x, 10.0f);
    // An equal error never replaces the current best.
    const partial::Assignment zero{0.0f, q};
    const auto kept = partial::best_corner_order(q, p, zero);
    EXPECT_EQ(kept.corners[0].x, 0.0f);
}

}  // namespace
}  // namespace brontive::multiformat::qr_detect
