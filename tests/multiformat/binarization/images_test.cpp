/*
 * Checks how gray frames become dark/light images, how the transitions of their rows are cached,
 * and how a texture is judged to run in one or two directions. The local mean is compared with a
 * slow window sum written out here; other expectations are small frames with results worked out by
 * hand. Images 0 and 1 are the global and the local threshold, 2 and 3 their inverses, and 4 and 5
 * the contrast image and its inverse, which exist only when the frame has enough contrast. Run
 * caches belong to an Images object and grow over successive calls, so the order of calls within a
 * test matters.
 */
#include "multiformat/binarization/images.h"

#include <gtest/gtest.h>

#include <random>

#include "multiformat/binarization/local_mean_form.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/error.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::binarization {
namespace {

using Gray = std::vector<std::uint8_t>;

// Straightforward local mean: the 33 × 33 window cut at the frame's edges.
std::vector<std::uint8_t> local_mean_reference(const Gray& g, std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> out(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t n = 0, s = 0;
            // The test before the subtraction keeps the unsigned start from wrapping near the top
            // and left edges. The end is inclusive, so an uncut window spans 16 + 1 + 16 = 33
            // pixels.
            for (std::size_t yy = y > 16 ? y - 16 : 0; yy <= std::min(h - 1, y + 16); ++yy)
                for (std::size_t xx = x > 16 ? x - 16 : 0; xx <= std::min(w - 1, x + 16); ++xx) {
                    ++n;
                    s += g[yy * w + xx];
                }
            // Dark means more than 5 levels below the window's mean; a tie is light. Multiplying
            // by n avoids a rounded division, and the largest product, 260 × 1089 = 283140, fits
            // 32 bits easily.
            out[y * w + x] = (g[y * w + x] + 5u) * n < s;
        }
    }
    return out;
}

// The same seed gives the same frame on every platform: the standard fixes the output of mt19937,
// and the plain remainder avoids library-dependent distributions.
Gray random_frame(std::size_t w, std::size_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Gray g(w * h);
    for (auto& v : g) v = static_cast<std::uint8_t>(rng() % 256);
    return g;
}

TEST(BinarizationLocalMean, MatchesTheWindowRuleAtEverySize) {
    // The sizes lie below, at and above the 33-pixel window, and some are long in one direction
    // only, so the window is cut on one side, on both or not at all.
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {5, 40}, {40, 5}, {32, 32},
                                                         {33, 33}, {34, 2},  {50, 37}, {100, 3}};
    unsigned seed = 1;
    for (auto [w, h] : sizes) {
        const Gray g = random_frame(w, h, seed++);
        EXPECT_EQ(qr_detect::binarize(g, w, h, true), local_mean_reference(g, w, h)) << w << "x" << h;
    }
}

TEST(BinarizationLocalMean, VectorFormMatchesTheWindowRule) {
    // Widths around the window and the 8- and 16-pixel steps of the vector loops, on noise and
    // on flat frames, where window sums reach their extremes and every compare is a near tie.
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 2}, {15, 3}, {33, 34}, {34, 35}, {40, 36},
                                                         {48, 20}, {49, 40}, {63, 5}, {64, 50}, {81, 3}};
    unsigned seed = 40;
    // The argument carries only the type of an instruction set. The scalar form is checked on the
    // same frames, so a mismatch shows whether the shared logic or one vector form is at fault.
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (auto [w, h] : sizes) {
            for (const int flat : {-1, 0, 250, 255}) {
                Gray g = random_frame(w, h, seed++);
                if (flat >= 0) {
                    // Every seventh pixel is lowered slightly: 250 becomes 246 and 255 becomes
                    // 252, while 0 stays 0. The differences stay under the 5-level margin, so
                    // every pixel must come out light.
                    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(flat - (i % 7 == 0 ? flat % 6 : 0));
                }
                const auto want = local_mean_reference(g, w, h);
                EXPECT_EQ(local_mean_form<simd::Scalar>(g, w, h), want) << w << "x" << h << " flat " << flat;
                EXPECT_EQ(local_mean_form<Isa>(g, w, h), want) << w << "x" << h << " flat " << flat;
            }
        }
    });
}

TEST(BinarizationLocalMean, CornerWindowHolds289Pixels) {
    // All pixels 100 but the corner g: dark iff (g + 5) × 289 < 288 × 100 + g, i.e. g ≤ 94.
    for (int g : {94, 95}) {
        // The corner's window is cut to 17 × 17. At 94, 99 × 289 = 28611 is below the sum 28894,
        // so it is dark; at 95, 100 × 289 = 28900 is not below 28895.
        Gray frame(40 * 40, 100);
        frame[0] = static_cast<std::uint8_t>(g);
        const auto img = qr_detect::binarize(frame, 40, 40, true);
        EXPECT_EQ(img[0], g == 94 ? 1 : 0) << g;
    }
}

TEST(BinarizationImages, UniformFrame) {
    for (std::uint8_t level : {std::uint8_t{90}, std::uint8_t{128}, std::uint8_t{200}}) {
        Gray g(30 * 20, level);
        Images images(g, 30, 20);
        EXPECT_FALSE(images.has_qr_contrast());
        // The global image of a flat frame is all dark up to level 128 and all light above. The
        // local image is all light at any level, as no pixel is below its mean, so the two agree
        // only for the light frame.
        const std::uint8_t dark = level <= 128 ? 1 : 0;
        for (auto v : images.get(0)) ASSERT_EQ(v, dark);
        for (auto v : images.get(2)) ASSERT_EQ(v, dark ^ 1);
        for (auto v : images.get(1)) ASSERT_EQ(v, 0);
        for (auto v : images.get(3)) ASSERT_EQ(v, 1);
        EXPECT_EQ(images.local_equals_global(), dark == 0);
        EXPECT_THROW(images.get(4), InternalError);
    }
}

// A frame with one pixel at `lowest`, half the rest at 16 and half at 200: the Otsu split is
// 16, so the contrast image exists exactly when 16 - lowest is at least 6.
Gray contrast_frame(std::uint8_t lowest) {
    Gray g(20 * 10);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = i % 2 ? 200 : 16;
    g[0] = lowest;
    return g;
}

TEST(BinarizationImages, ContrastImageNeedsSixLevelsBelowTheSplit) {
    {
        Gray g = contrast_frame(10);
        Images images(g, 20, 10);
        ASSERT_TRUE(images.has_qr_contrast());
        // The threshold equals the lowest level, so only the first pixel is dark in image 4.
        EXPECT_EQ(images.contrast_threshold(), 10);
        const auto four = images.get(4);
        const auto five = images.get(5);
        for (std::size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(four[i], g[i] <= 10 ? 1 : 0);
            EXPECT_EQ(five[i], four[i] ^ 1);
        }
        EXPECT_TRUE(images.has_qr_contrast());  // decided once
    }
    {
        // 16 - 11 = 5 is one level short, so asking for either contrast image is an error, not an
        // empty result.
        Gray g = contrast_frame(11);
        Images images(g, 20, 10);
        EXPECT_FALSE(images.has_qr_contrast());
        EXPECT_THROW(images.get(5), InternalError);
    }
    Gray g = contrast_frame(10);
    Images images(g, 20, 10);
    // Index 6 is out of range even when the contrast images exist.
    EXPECT_THROW(images.get(6), InternalError);
}

TEST(BinarizationImages, GlobalImageCoversExactlyTheFrame) {
    // Bytes past width × height in the caller's buffer never move the threshold.
    Gray g(16 * 16);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(60 + (i * 37) % 120);
    Gray padded = g;
    // The padding adds 768 zeros to 256 real pixels, enough to pull down a threshold that counted
    // them.
    padded.resize(g.size() * 4, 0);
    Images exact(g, 16, 16), longer(padded, 16, 16);
    const auto a = exact.get(0);
    const auto b = longer.get(0);
    ASSERT_EQ(a.size(), g.size());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    std::vector<std::uint8_t> reference;
    threshold_into(g, 0, reference);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), reference.begin(), reference.end()));
    EXPECT_EQ(longer.get(1).size(), g.size());
    // A buffer one byte short of 16 × 16 = 256 and a zero width are both rejected on construction.
    EXPECT_THROW(Images(std::span(g).first(255), 16, 16), InternalError);
    EXPECT_THROW(Images(g, 0, 16), InternalError);
}

TEST(BinarizationImages, LocalEqualsGlobalOnCleanBlocks) {
    Gray g(64 * 64);
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 64; ++x) g[y * 64 + x] = ((x / 8 + y / 8) % 2) ? 255 : 0;
    // Each window reaches both colours. A 0 pixel is then well over 5 levels below its mean and a
    // 255 pixel never is, so both rules give the same image.
    Images images(g, 64, 64);
    EXPECT_TRUE(images.local_equals_global());
}

TEST(BinarizationRuns, RowsOnTheStepGridAreCachedOnceAndShared) {
    const std::size_t w = 50, h = 30;
    Gray g = random_frame(w, h, 7);
    Images images(g, w, h);
    auto first = images.get_with_runs(0, 4);
    // The count is copied because runs refers to the shared cache, which later calls extend. Step
    // 4 over 30 rows gives rows 0, 4 … 28, which is 8.
    const std::size_t cached = first.runs.rows.size();
    EXPECT_EQ(cached, (h + 3) / 4);
    auto again = images.get_with_runs(0, 4);
    EXPECT_EQ(again.runs.rows.size(), cached);
    auto inverse = images.get_with_runs(2, 4);
    // Inverting an image moves no transition, so images 0 and 2 use one cache; the local image has
    // different transitions and needs its own.
    EXPECT_EQ(&inverse.runs, &first.runs);
    auto local = images.get_with_runs(1, 4);
    EXPECT_NE(&local.runs, &first.runs);
    // Another step adds its rows, still sorted and unique.
    auto mixed = images.get_with_runs(0, 3);
    for (std::size_t i = 1; i < mixed.runs.rows.size(); ++i)
        EXPECT_LT(mixed.runs.rows[i - 1].row, mixed.runs.rows[i].row);
    // Step 3 asks for 10 rows, 0 to 27, of which three are already cached: 8 + 10 - 3 = 15.
    EXPECT_EQ(mixed.runs.rows.size(), cached + 10 - 3);  // rows 0, 12, 24 were there
    // Cached or not, every row reads the same offsets as computing them afresh.
    std::vector<std::uint64_t> from_cache, fresh;
    for (std::uint64_t y = 0; y < h; ++y) {
        mixed.runs.row_into(mixed.image, w, y, from_cache);
        transition_offsets_into(mixed.image.subspan(y * w, w), fresh);
        EXPECT_EQ(from_cache, fresh) << y;
    }
    std::uint64_t stored = 0;
    // Cached offsets are counted at 4 bytes each, although row_into hands them out as 64-bit
    // values.
    for (const auto& r : mixed.runs.rows) stored += 4 * r.offsets.size();
    EXPECT_EQ(mixed.runs.used_bytes, stored);
    // Step 0 caches nothing.
    Images fresh_images(g, w, h);
    auto none = fresh_images.get_with_runs(1, 0);
    EXPECT_TRUE(none.runs.rows.empty());
    EXPECT_FALSE(none.runs.full);
}

TEST(BinarizationRuns, StopsAtFourteenHundredRows) {
    const std::size_t w = 8, h = 1500;
    Gray g(w * h, 250);
    for (std::size_t y = 0; y < h; ++y) g[y * w + 3] = 5;
    Images images(g, w, h);
    auto r = images.get_with_runs(0, 1);
    EXPECT_EQ(r.runs.rows.size(), 1400u);
    EXPECT_TRUE(r.runs.full);
    EXPECT_EQ(r.runs.rows.back().row, 1399u);
    // Rows past the limit are not in the cache, so row_into has to work them out from the image.
    // The dark pixel at column 3 gives the offsets 3 and 4 between the row's ends 0 and 8.
    EXPECT_EQ(r.runs.find(1400), nullptr);
    std::vector<std::uint64_t> offsets;
    r.runs.row_into(r.image, w, 1450, offsets);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 3, 4, 8}));
    // A full cache stays as it is when the same rows are asked for again.
    EXPECT_EQ(images.get_with_runs(0, 1).runs.rows.size(), 1400u);
}

TEST(BinarizationRuns, StopsAtTheByteBudget) {
    // Alternating pixels: every row holds width + 1 offsets.
    const std::size_t w = 100000, h = 40;
    Gray g(w * h);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = (i % w) % 2 ? 240 : 10;
    Images images(g, w, h);
    auto r = images.get_with_runs(0, 1);
    EXPECT_TRUE(r.runs.full);
    EXPECT_GT(r.runs.rows.size(), 0u);
    EXPECT_LT(r.runs.rows.size(), h);
    // The scratch buffer's capacity, at 8 bytes an entry, counts towards the budget along with the
    // stored rows.
    EXPECT_LE(r.runs.used_bytes + 8 * r.runs.scratch.capacity(), RunCache::kBudgetBytes);
    std::vector<std::uint64_t> offsets;
    r.runs.row_into(r.image, w, h - 1, offsets);
    EXPECT_EQ(offsets.size(), w + 1);
}

// Gives a 0/1 image, not gray levels, with bands of period pixels; horizontal bands change value
// from row to row.
Gray stripes(std::size_t w, std::size_t h, bool horizontal, std::size_t period) {
    Gray g(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            g[y * w + x] = ((horizontal ? y : x) / period) % 2;
    return g;
}

TEST(BinarizationTexture, OneDirectionalStripesFailTheTest) {
    const auto horizontal = stripes(60, 60, true, 3);
    EXPECT_FALSE(has_two_directions(horizontal, 60, 60, 30, 30, 20));
    const auto vertical = stripes(60, 60, false, 3);
    EXPECT_FALSE(has_two_directions(vertical, 60, 60, 30, 30, 20));
    // Cells of 3 × 3 pixels have edges both ways at the same spacing as the stripes, so only the
    // direction differs.
    Gray checker(60 * 60);
    for (std::size_t y = 0; y < 60; ++y)
        for (std::size_t x = 0; x < 60; ++x) checker[y * 60 + x] = ((x / 3) + (y / 3)) % 2;
    EXPECT_TRUE(has_two_directions(checker, 60, 60, 30, 30, 20));
}

TEST(BinarizationTexture, TooLittleToTellPasses) {
    // One horizontal edge: fewer than 12 edge samples in a small window.
    Gray g(60 * 60, 0);
    for (std::size_t x = 0; x < 60; ++x) g[30 * 60 + x] = 1;
    // A true result also stands for "cannot tell": 8 samples are under the minimum of 12 and pass,
    // while 16 are enough to find a single direction.
    EXPECT_TRUE(has_two_directions(g, 60, 60, 30, 30, 2));   // 8 edge samples
    EXPECT_FALSE(has_two_directions(g, 60, 60, 30, 30, 4));  // 16 edge samples, one direction
    const auto horizontal = stripes(60, 60, true, 3);
    EXPECT_TRUE(has_two_directions(horizontal, 60, 60, 500, 500, 10));  // no sample
    EXPECT_TRUE(has_two_directions(horizontal, 2, 60, 1, 1, 10));       // too narrow
    // A centre that is not a number must pass as undecided, not be turned into a pixel position.
    EXPECT_TRUE(has_two_directions(horizontal, 60, 60, NAN, 30, 10));
    EXPECT_FALSE(has_two_directions(horizontal, 60, 60, 30, 30, 25));  // every second pixel
    // A huge radius samples the frame so sparsely that nothing can be told.
    EXPECT_TRUE(has_two_directions(horizontal, 60, 60, 30, 30, 1e30f));
}

}  // namespace
}  // namespace brontive::multiformat::binarization
