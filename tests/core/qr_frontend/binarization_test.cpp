/*
 * Checks how a gray frame becomes binary variants (1 = dark) and how their row transitions are
 * cached. Variants 0 and 1 are the global and the local image, 2 and 3 their inverses; 4 to 7 come
 * from a second threshold inside the dark or the light class and exist only if that class has a
 * split. Images builds variants when asked for and keeps the base for its inverse, so the tests
 * look at state before and after the calls that fill it. The last tests run the free functions
 * threshold and transition_offsets_into on small lists.
 */
#include "core/qr_frontend/binarization.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/error.h"

namespace brontive::qr_frontend::binarization {
namespace {

using Gray = std::vector<std::uint8_t>;
using Kind = SplitState::Kind;

// A frame cycling through the values, every value equally often.
Gray cycled(const std::vector<std::uint8_t>& values, std::size_t width, std::size_t height) {
    Gray g(width * height);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = values[i % values.size()];
    return g;
}

// One frame and the levels expected from it; an empty dark or light level means that the class has
// no split, so its two variants must throw.
struct SplitCase {
    const char* name;
    std::vector<std::uint8_t> values;
    std::uint8_t global;  // the Otsu level of the frame
    std::optional<std::uint8_t> dark;
    std::optional<std::uint8_t> light;
};

// The first two cases sit on either side of the spread a class needs: 10 … 16 is split, 10 … 15 is
// not. Equal scores go to the lower level. Splitting 10 … 16 after 12 or after 13 gives a
// between-class score of 3 × 4 × 3.5² = 147 both times, and 12 is expected; likewise 10 wins over
// 20 in {10, 20, 30}.
TEST(QrFrontendImages, SubThresholdsOfTheDarkAndTheLightClass) {
    const SplitCase cases[] = {
        {"dark spread 6", {10, 11, 12, 13, 14, 15, 16, 200}, 16, 12, std::nullopt},
        {"dark spread 5", {10, 11, 12, 13, 14, 15, 200}, 15, std::nullopt, std::nullopt},
        {"both classes", {10, 20, 30, 200, 220, 240}, 30, 10, 200},
        {"light class only", {10, 150, 170, 190, 210, 230, 250}, 10, std::nullopt, 190},
        {"two values", {40, 90}, 40, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Gray g = cycled(c.values, 60, 14);  // 840 bytes: a multiple of every cycle above
        Images images(g, 60, 14);
        // This call must come first: it measures the splits, while dark_split() and light_split()
        // merely report them. Contrast follows the dark class alone, so the case with just a light
        // split expects false.
        EXPECT_EQ(images.has_qr_contrast(), c.dark.has_value());
        EXPECT_EQ(images.dark_split().present(), c.dark.has_value());
        EXPECT_EQ(images.light_split().present(), c.light.has_value());
        if (c.dark) {
            EXPECT_EQ(images.dark_split().threshold, *c.dark);
        }
        if (c.light) {
            EXPECT_EQ(images.light_split().threshold, *c.light);
        }
        for (std::size_t i = 0; i < g.size(); ++i) ASSERT_EQ(images.get(0)[i], g[i] <= c.global);
        if (c.dark) {
            for (std::size_t i = 0; i < g.size(); ++i) {
                ASSERT_EQ(images.get(4)[i], g[i] <= *c.dark);
                ASSERT_EQ(images.get(5)[i], g[i] > *c.dark);
            }
        } else {
            EXPECT_THROW(images.get(4), InternalError);
            EXPECT_THROW(images.get(5), InternalError);
        }
        if (c.light) {
            for (std::size_t i = 0; i < g.size(); ++i) {
                ASSERT_EQ(images.get(6)[i], g[i] <= *c.light);
                ASSERT_EQ(images.get(7)[i], g[i] > *c.light);
            }
        } else {
            EXPECT_THROW(images.get(6), InternalError);
        }
    }
}

// Before has_qr_contrast() the split is Unmeasured, which is not the same as Absent; that one call
// settles both classes. Index 8 is one past the last variant and throws.
TEST(QrFrontendImages, OneValueHasNoSplitAndIsMeasuredOnce) {
    const Gray g(30 * 20, 77);
    Images images(g, 30, 20);
    EXPECT_EQ(images.dark_split().kind, Kind::Unmeasured);
    EXPECT_FALSE(images.has_qr_contrast());
    EXPECT_EQ(images.dark_split().kind, Kind::Absent);
    EXPECT_EQ(images.light_split().kind, Kind::Absent);
    EXPECT_FALSE(images.has_qr_contrast());
    EXPECT_THROW(images.get(8), InternalError);
}

TEST(QrFrontendImages, InversesBuildTheirBaseOnceAndGlobalEqualsLocalOnFlatFrames) {
    const Gray g = cycled({30, 220}, 50, 40);
    Images images(g, 50, 40);
    // The inverse is asked for first, so its base has to be built on the way. The view taken here
    // is read again after further get() calls, so those must not move the pixels.
    const auto inverse = images.get(2);
    const auto base = images.get(0);
    ASSERT_EQ(inverse.size(), base.size());
    for (std::size_t i = 0; i < base.size(); ++i) ASSERT_EQ(inverse[i], base[i] ^ 1);
    EXPECT_EQ(images.get(0).data(), base.data());  // kept, not rebuilt
    for (std::size_t i = 0; i < base.size(); ++i) ASSERT_EQ(images.get(3)[i], images.get(1)[i] ^ 1);

    const Gray flat(40 * 40, 200);
    // Sameness is worked out on request and then stored: the state stays Unknown until
    // zero_equals_one() runs.
    Images same(flat, 40, 40);
    EXPECT_EQ(same.zero_equals_one_state(), Sameness::Unknown);
    EXPECT_TRUE(same.zero_equals_one());  // both all light
    EXPECT_EQ(same.zero_equals_one_state(), Sameness::Yes);
}

// A reused gray buffer longer than the frame: only the frame's bytes count, in every variant and
// in the histograms, so a tail of other values changes nothing.
TEST(QrFrontendImages, OnlyTheFramesBytesAreRead) {
    Gray g(40 * 40, 200);
    Gray longer = g;
    longer.resize(g.size() + 500, 0);
    Images images(longer, 40, 40);
    for (std::size_t t : {0, 1, 2, 3}) EXPECT_EQ(images.get(t).size(), g.size()) << t;
    EXPECT_TRUE(images.zero_equals_one());
    EXPECT_FALSE(images.has_qr_contrast());
    EXPECT_EQ(images.light_split().kind, Kind::Absent);
    // All pixels are 200, so none is dark. The next check passes 1599 bytes for a 1600-pixel
    // frame, which the constructor must refuse.
    for (auto v : images.get(0)) ASSERT_EQ(v, 0);
    EXPECT_THROW(Images(std::span<const std::uint8_t>(g).first(g.size() - 1), 40, 40), InternalError);
}

// Vertical stripes: every row has the same transitions.
Gray striped(std::size_t width, std::size_t height, std::size_t period) {
    Gray g(width * height);
    // The column alone picks the value: with period 4, columns 0 … 3 are dark, 4 … 7 light, and so
    // on.
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = (i % width) / period % 2 ? 220 : 20;
    return g;
}

TEST(QrFrontendImages, RunCachesAreSharedByInversesAndGrowFromFourRows) {
    const Gray g = striped(40, 30, 4);
    Images images(g, 40, 30);
    EXPECT_TRUE(images.get_with_runs(0, 0).runs.rows.empty());  // step 0 creates, caches nothing
    // Step 10 over 30 rows caches rows 0, 10 and 20. The reference stays in use while the cache
    // grows, so the cache object must keep its address even when its row vector reallocates.
    const auto& cache = images.get_with_runs(0, 10).runs;
    ASSERT_EQ(cache.rows.size(), 3u);
    EXPECT_EQ(cache.rows.capacity(), 4u);
    const std::vector<std::uint32_t> expected = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40};
    EXPECT_EQ(cache.rows[1].offsets, expected);
    EXPECT_EQ(cache.rows[1].row, 10u);
    // The inverse uses the same cache: the rows held are not computed again.
    const auto& again = images.get_with_runs(2, 5).runs;
    EXPECT_EQ(&again, &cache);
    // Step 5 needs rows 0, 5, 10, 15, 20 and 25. Three are held already, and the new ones are
    // merged in so that the list stays sorted by row. Going past four rows doubles the capacity to
    // 8.
    ASSERT_EQ(cache.rows.size(), 6u);
    EXPECT_EQ(cache.rows.capacity(), 8u);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(cache.rows[k].row, 5 * k);
    // 6 rows × 11 offsets × 4 bytes = 264. Inverting an image moves no transition, which is why
    // variants 0 and 2 can share these offsets; variant 1 may have other transitions and has its
    // own cache.
    EXPECT_EQ(cache.used_bytes, 6u * 4u * expected.size());
    EXPECT_NE(&images.get_with_runs(1, 1).runs, &cache);
}

TEST(QrFrontendImages, RunCacheStopsAtItsRowLimitForGood) {
    const Gray g = striped(4, 1500, 2);
    Images images(g, 4, 1500);
    const auto& cache = images.get_with_runs(0, 1).runs;
    EXPECT_EQ(cache.rows.size(), RunCache::kMaxRows);
    EXPECT_TRUE(cache.full);
    // With step 1 the cached rows are consecutive from row 0, so the last one is the limit minus
    // one.
    EXPECT_EQ(cache.rows.back().row, RunCache::kMaxRows - 1);
}

TEST(QrFrontendImages, RunCacheStopsAtItsByteBudget) {
    // Rows of a 4000-pixel frame alternating every pixel hold 4001 offsets, 16,004 bytes each:
    // about 500 fit into the budget, and the rows cached before it ran out stay.
    const std::size_t w = 4000, h = 600;
    const Gray g = striped(w, h, 1);
    Images images(g, w, h);
    const auto& cache = images.get_with_runs(0, 1).runs;
    EXPECT_TRUE(cache.full);
    ASSERT_GT(cache.rows.size(), 400u);
    ASSERT_LT(cache.rows.size(), 600u);
    // The budget covers capacity rather than size: spare row slots and the scratch buffer count
    // along with the offsets.
    const std::uint64_t counted =
        cache.used_bytes + 24 * cache.rows.capacity() + 8 * cache.scratch.capacity();
    EXPECT_LE(counted, RunCache::kBudgetBytes);
    // The size is copied because cache is a live reference. Step 7 asks for rows up to 595, but a
    // full cache takes no more, even for a new step.
    const std::size_t held = cache.rows.size();
    images.get_with_runs(0, 7);
    EXPECT_EQ(cache.rows.size(), held);
}

// A list of one value has no two classes to separate, so its level decides alone: 128 still counts
// as dark, 129 as light. For {10, 20, 200} the best split lies after 20, which makes 10 and 20
// dark.
TEST(QrFrontendThreshold, OtsuLevelOfAnyByteList) {
    EXPECT_TRUE(threshold({}).empty());
    EXPECT_EQ(threshold(Gray(5, 128)), Gray(5, 1));
    EXPECT_EQ(threshold(Gray(5, 129)), Gray(5, 0));
    EXPECT_EQ(threshold(Gray{10, 20, 200, 10, 20, 200}), (Gray{1, 1, 0, 1, 1, 0}));
}

// The offsets are 0, the index of each change, and the row length; {0, 0, 1, 1, 0} changes at 2
// and 4 and ends at 5. An empty row gives a single 0. The first pixel's value is not recorded.
TEST(QrFrontendThreshold, TransitionOffsetsOfABinaryRow) {
    const std::pair<Gray, std::vector<std::uint64_t>> rows[] = {
        {{}, {0}},
        {{1}, {0, 1}},
        {{0, 0, 1, 1, 0}, {0, 2, 4, 5}},
        {{0, 1, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {0, 17, 18}},
    };
    // Starts with stale entries and is reused for the next row, so the function has to replace the
    // contents, not append.
    std::vector<std::uint64_t> out = {7, 7};
    for (const auto& [row, offsets] : rows) {
        transition_offsets_into(row, out);
        EXPECT_EQ(out, offsets);
    }
}

}  // namespace
}  // namespace brontive::qr_frontend::binarization
