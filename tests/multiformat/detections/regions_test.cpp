/*
 * Exercises the geometry and bookkeeping for candidate symbol regions. The first tests pin down
 * two area ratios: a symmetric overlap between quads, and the share of a region that a detection
 * covers. The add tests then build up a capped candidate list, where a same-named quad with enough
 * overlap merges and others append in order. The last test removes candidates that detections of
 * the same name already cover. Expected values are worked out by hand from simple rectangles.
 */
#include "multiformat/detections/regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "multiformat/detections/detection.h"

namespace brontive::multiformat::regions {
namespace {

// Corners are stored as x, y pairs going round from (x, y), so index 0 is the first corner's x and
// index 6 the fourth corner's x.
Quad rect(float x, float y, float w, float h) { return {x, y, x + w, y, x + w, y + h, x, y + h}; }

// Keeps the first corner and swaps the second with the fourth, which gives the same shape with the
// opposite winding.
Quad reversed(const Quad& q) { return {q[0], q[1], q[6], q[7], q[4], q[5], q[2], q[3]}; }

Detection detection(const char* format, const Quad& polygon) {
    Detection d;
    d.format = format;
    d.polygon = polygon;
    return d;
}

TEST(RegionsOverlap, MeasuresIntersectionOverSmallerArea) {
    struct Case {
        const char* what;
        Quad a;
        Quad b;
        float expected;
    };
    // The divisor is the smaller of the two areas. In the quarter case the quads share 5 x 5 = 25
    // of the smaller one's 100, hence 0.25. The tiny quad lies wholly inside the other, yet its
    // area of about 0.0001 is too small to count, so the result is 0 instead of 1.
    const Case cases[] = {
        {"identical", rect(0, 0, 10, 10), rect(0, 0, 10, 10), 1.0f},
        {"inside", rect(2, 2, 3, 3), rect(0, 0, 10, 10), 1.0f},
        {"containing", rect(0, 0, 10, 10), rect(2, 2, 3, 3), 1.0f},
        {"disjoint", rect(0, 0, 10, 10), rect(20, 0, 10, 10), 0.0f},
        {"half", rect(0, 0, 10, 10), rect(5, 0, 10, 10), 0.5f},
        {"quarter of smaller", rect(0, 0, 20, 20), rect(15, 15, 10, 10), 0.25f},
        {"tiny", rect(0, 0, 10, 10), rect(1, 1, 0.01f, 0.01f), 0.0f},
        {"opposite winding", rect(0, 0, 10, 10), reversed(rect(5, 0, 10, 10)), 0.5f},
        {"both reversed", reversed(rect(0, 0, 10, 10)), reversed(rect(0, 5, 10, 10)), 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(overlap(c.a, c.b), c.expected, 1e-5f) << c.what;
        // The ratio must not depend on argument order, so a caller may pass candidate and held
        // quad either way round.
        EXPECT_NEAR(overlap(c.b, c.a), c.expected, 1e-5f) << c.what << " (swapped)";
    }
}

TEST(RegionsOverlap, RotatedSquareInsideItsCircumscribedSquare) {
    // A diamond touching the midpoints of a square's sides covers exactly half of it.
    const Quad square = rect(0, 0, 10, 10);
    // Its area is 50 against the square's 100, so it is the smaller quad and full containment
    // gives 1, not one half.
    const Quad diamond{5, 0, 10, 5, 5, 10, 0, 5};
    EXPECT_NEAR(overlap(square, diamond), 1.0f, 1e-5f);
    const Quad shifted{10, 0, 15, 5, 10, 10, 5, 5};  // half of the diamond leaves the square
    EXPECT_NEAR(overlap(square, shifted), 0.5f, 1e-5f);
}

TEST(RegionsOverlap, NonFiniteCornersGiveZero) {
    Quad bad = rect(0, 0, 10, 10);
    // Index 3 is the y of the second corner; one bad coordinate is enough to make the whole result
    // 0.
    bad[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(overlap(bad, rect(0, 0, 10, 10)), 0.0f);
    EXPECT_EQ(overlap(rect(0, 0, 10, 10), bad), 0.0f);
    bad[3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(overlap(bad, rect(0, 0, 10, 10)), 0.0f);
}

TEST(RegionsCoverage, ShareOfTheRegionInsideTheDetection) {
    // Unlike overlap, the divisor is the first argument's area even when that is the larger one:
    // 50 of 100 here.
    EXPECT_NEAR(region_coverage(rect(0, 0, 10, 10), rect(0, 0, 5, 10)), 0.5f, 1e-5f);
    EXPECT_NEAR(region_coverage(rect(2, 2, 2, 2), rect(0, 0, 10, 10)), 1.0f, 1e-5f);
    // A big region is covered only in part by a small detection inside it.
    EXPECT_NEAR(region_coverage(rect(0, 0, 10, 10), rect(0, 0, 2, 5)), 0.1f, 1e-5f);
    // Three corners coincide, so the region collapses to a line of zero area; the result must be 0
    // and not the outcome of a division by zero.
    EXPECT_EQ(region_coverage(Quad{1, 1, 1, 1, 1, 1, 5, 5}, rect(0, 0, 10, 10)), 0.0f);
}

TEST(RegionsAdd, IgnoresQuadsUnderFourSquarePixelsAndNonFiniteOnes) {
    Regions list;
    // 2 x 1.5 is 3 square pixels, under the limit. The 2 x 2 quad further down has exactly 4 and
    // is accepted, so the limit itself is allowed.
    list.add("QRCode", rect(0, 0, 2, 1.5f), 1, 0.5f);
    EXPECT_TRUE(list.regions.empty());
    Quad bad = rect(0, 0, 10, 10);
    bad[0] = std::numeric_limits<float>::quiet_NaN();
    list.add("QRCode", bad, 1, 0.5f);
    EXPECT_TRUE(list.regions.empty());
    list.add("QRCode", rect(0, 0, 2, 2), 3, 0.5f);
    ASSERT_EQ(list.regions.size(), 1u);
    EXPECT_EQ(list.regions[0].name, "QRCode");
    EXPECT_EQ(list.regions[0].text, "");
    EXPECT_EQ(list.regions[0].support, 3u);
    EXPECT_FALSE(list.overflow);
}

TEST(RegionsAdd, RepeatedSightingKeepsPlaceAndTakesStrictlyHigherScore) {
    Regions list;
    list.add("QRCode", rect(0, 0, 10, 10), 1, 0.5f);
    list.add("Aztec", rect(50, 50, 10, 10), 1, 0.5f);
    // The winner replaces score, support and quad together but stays at index 0, so the order of
    // first sightings is kept.
    list.add("QRCode", rect(1, 0, 10, 10), 7, 0.9f);  // overlap 0.9: same candidate
    ASSERT_EQ(list.regions.size(), 2u);
    EXPECT_EQ(list.regions[0].name, "QRCode");
    EXPECT_EQ(list.regions[0].score, 0.9f);
    EXPECT_EQ(list.regions[0].support, 7u);
    EXPECT_EQ(list.regions[0].quad[0], 1.0f);

    list.add("QRCode", rect(0, 0, 10, 10), 9, 0.9f);  // equal score: the held one stays
    ASSERT_EQ(list.regions.size(), 2u);
    EXPECT_EQ(list.regions[0].support, 7u);
    // No comparison with NaN is true, so a NaN score can never displace a held candidate.
    list.add("QRCode", rect(0, 0, 10, 10), 9, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(list.regions[0].support, 7u);
    EXPECT_EQ(list.regions.size(), 2u);
}

TEST(RegionsAdd, OtherNamesAndSmallOverlapsAreSeparateCandidates) {
    Regions list;
    list.add("QRCode", rect(0, 0, 10, 10), 1, 0.5f);
    list.add("DataMatrix", rect(0, 0, 10, 10), 1, 0.5f);
    // Sharing 60 of 100 is too little to merge, while the 0.75 used in the next test is enough.
    list.add("QRCode", rect(4, 0, 10, 10), 1, 0.9f);  // overlap 0.6
    ASSERT_EQ(list.regions.size(), 3u);
    EXPECT_EQ(list.regions[1].name, "DataMatrix");
    EXPECT_EQ(list.regions[2].score, 0.9f);
}

TEST(RegionsAdd, FirstMatchingRegionDecidesEvenWhenALaterOneWouldToo) {
    Regions list;
    list.add("Code39", rect(0, 0, 10, 10), 1, 0.8f);
    list.add("Code39", rect(2.5f, 0, 10, 10), 1, 0.1f);  // overlap 0.75 with the first: dropped
    ASSERT_EQ(list.regions.size(), 1u);
    // Pushed directly, because add would have merged this duplicate into the first entry.
    list.regions.push_back(Region{"Code39", "", rect(0, 0, 10, 10), 1, 0.1f});
    list.add("Code39", rect(0, 0, 10, 10), 2, 0.5f);  // first decides: 0.5 < 0.8, dropped
    EXPECT_EQ(list.regions[0].score, 0.8f);
    // A score of 0.5 would have beaten this entry's 0.1, so the unchanged value shows that the
    // search ended at the first match.
    EXPECT_EQ(list.regions[1].score, 0.1f);
}

TEST(RegionsAdd, FullListDropsNewCandidatesButStillMerges) {
    Regions list;
    for (int i = 0; i < 256; ++i) {
        // Squares 10 wide on a pitch of 20 never touch, so none of the 256 merge and each takes a
        // slot.
        list.add("QRCode", rect(static_cast<float>(20 * (i % 16)), static_cast<float>(20 * (i / 16)), 10, 10),
                 1, 0.5f);
    }
    ASSERT_EQ(list.regions.size(), kMaxRegions);
    // Filling the last slot is not an overflow; the flag means that a new candidate was turned
    // away.
    EXPECT_FALSE(list.overflow);
    list.add("QRCode", rect(0, 0, 10, 10), 5, 0.9f);  // merges with the first
    EXPECT_FALSE(list.overflow);
    EXPECT_EQ(list.regions[0].score, 0.9f);
    list.add("QRCode", rect(1000, 1000, 10, 10), 1, 0.5f);
    EXPECT_TRUE(list.overflow);
    EXPECT_EQ(list.regions.size(), kMaxRegions);
    list.add("QRCode", rect(0, 0, 2, 1), 1, 0.5f);  // degenerate: the flag is simply kept
    EXPECT_TRUE(list.overflow);
}

TEST(RegionsRetainUncovered, RemovesOnlyRegionsCoveredByTheSameSymbology) {
    std::vector<Region> regions = {
        {"Code39", "", rect(10, 10, 10, 10), 3, 0.9f},
        {"Code39", "", rect(100, 0, 10, 10), 3, 0.9f},   // covered to 0.69
        {"Code128", "", rect(10, 10, 10, 10), 3, 0.9f},  // inside a detection of another name
        {"Code39", "", Quad{12, 12, 12, 12, 12, 12, 15, 15}, 1, 0.5f},  // zero area
    };
    const std::vector<Detection> detections = {
        detection("Code39", rect(0, 0, 50, 50)),
        detection("Code39", rect(103.1f, 0, 20, 10)),
    };
    // Copied before the call below, which edits its vector in place and shifts the entries.
    std::vector<Region> second = {regions[1]};
    retain_uncovered(regions, detections);
    ASSERT_EQ(regions.size(), 3u);
    // Survivors keep their order. The first Code39 region is gone, so this one, covered for 6.9 of
    // its 10 units of width, moves to index 0.
    EXPECT_EQ(regions[0].quad[0], 100.0f);
    EXPECT_EQ(regions[1].name, "Code128");
    // The zero-area region lies inside the first detection, but its coverage counts as 0 and so it
    // is kept.
    EXPECT_EQ(regions[2].quad[6], 15.0f);

    // Starting at 103 instead of 103.1 covers exactly 7 of 10, which is already enough for
    // removal.
    const std::vector<Detection> seventy = {detection("Code39", rect(103, 0, 20, 10))};
    retain_uncovered(second, seventy);
    EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace brontive::multiformat::regions
