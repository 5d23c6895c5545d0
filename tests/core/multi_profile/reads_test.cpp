/*
 * Checks how window observations are collected and how spans are compared. keep_observation
 * returns true when the list already holds or now holds the observation, and false when it is
 * refused as unusable or for lack of room. A match on everything but the error updates the stored
 * entry, so positions in the list stay stable.
 */
#include "core/multi_profile/reads.h"

#include <limits>

#include <gtest/gtest.h>

namespace brontive::multi_profile {
namespace {

constexpr Digits kDigits = {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};

// The second float and the digits are fixed, so two results differ just in what the caller passes.
WindowObservation observation(double start, double end, float mean, bool check_ok = true) {
    return {start, end, mean, 0.3f, kDigits, check_ok};
}

TEST(KeepObservation, RefusesValuesThatCannotBeMapped) {
    const double inf = std::numeric_limits<double>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<WindowObservation> list;
    // Covers infinite ends, an empty span, a reversed span and NaN in either float. NaN compares
    // false with everything, so an ordinary less-than test would not catch it.
    for (auto o : {observation(inf, 100, 0.01f), observation(0, inf, 0.01f), observation(-inf, 100, 0.01f),
                   observation(50, 50, 0.01f), observation(60, 50, 0.01f), observation(0, 100, nan),
                   WindowObservation{0, 100, 0.01f, nan, kDigits, true}}) {
        EXPECT_FALSE(keep_observation(list, o));
    }
    EXPECT_TRUE(list.empty());
}

TEST(KeepObservation, EqualObservationsAreImprovedInPlace) {
    std::vector<WindowObservation> list;
    ASSERT_TRUE(keep_observation(list, observation(0, 100, 0.05f)));
    ASSERT_TRUE(keep_observation(list, observation(200, 300, 0.05f)));
    // Same everything but the error: only a strictly lower one replaces, keeping its place.
    EXPECT_TRUE(keep_observation(list, observation(0, 100, 0.05f)));
    // A worse error still returns true, because the observation is already represented, but 0.05
    // stays stored.
    EXPECT_TRUE(keep_observation(list, observation(0, 100, 0.07f)));
    EXPECT_EQ(list[0].mean_error, 0.05f);
    EXPECT_TRUE(keep_observation(list, observation(0, 100, 0.02f)));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].mean_error, 0.02f);
    EXPECT_EQ(list[1].start, 200);
    // A different check flag, span or digit string is another observation.
    EXPECT_TRUE(keep_observation(list, observation(0, 100, 0.05f, false)));
    EXPECT_TRUE(keep_observation(list, observation(0, 101, 0.05f)));
    auto other = observation(0, 100, 0.05f);
    other.digits[3] = 7;
    EXPECT_TRUE(keep_observation(list, other));
    // The two original entries plus one each for the changed flag, end and digit.
    EXPECT_EQ(list.size(), 5u);
}

TEST(KeepObservation, HoldsAtMost512) {
    std::vector<WindowObservation> list;
    // Each start is different, so no two entries match and the list really fills up.
    for (std::size_t k = 0; k < kMaxObservations; ++k) {
        ASSERT_TRUE(keep_observation(list, observation(static_cast<double>(k), static_cast<double>(k) + 95, 0.05f)));
    }
    // Its error is lower than any stored one, yet it is refused: a full list does not evict
    // entries to make room.
    EXPECT_FALSE(keep_observation(list, observation(1000, 1095, 0.01f)));
    EXPECT_EQ(list.size(), kMaxObservations);
    // A full list still takes improvements.
    EXPECT_TRUE(keep_observation(list, observation(7, 102, 0.01f)));
    EXPECT_EQ(list[7].mean_error, 0.01f);
}

TEST(SpansOverlap, StrictOnBothSides) {
    EXPECT_TRUE(spans_overlap(0, 10, 9.5, 20));
    // Spans that merely touch at 10 do not overlap, whichever is given first.
    EXPECT_FALSE(spans_overlap(0, 10, 10, 20));
    EXPECT_FALSE(spans_overlap(10, 20, 0, 10));
    EXPECT_TRUE(spans_overlap(0, 10, 2, 3));
}

}  // namespace
}  // namespace brontive::multi_profile
