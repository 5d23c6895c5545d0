/*
 * Turns one gray frame into up to six images of 0 and 1 bytes, building an image on its first
 * request and reusing it afterwards. Images 0 and 1 come from a global Otsu threshold and a local
 * mean, 4 from a second split within the dark class, and 2, 3 and 5 invert 0, 1 and 4. The
 * contrast test must have succeeded before 4 or 5 is requested, because it supplies their level.
 * Row transition offsets are cached under a byte budget, and a row missing from that cache is
 * recomputed from the pixels. The local mean runs on moving column sums and prefix sums, so its
 * work per pixel does not grow with the window.
 */
#include "multiformat/binarization/images.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "multiformat/binarization/local_mean_form.h"
#include "multiformat/binarization/pixels.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::multiformat::binarization {
namespace {

constexpr int kMinContrastSpread = 6;
// Budget charge for one slot of the row list's capacity, used or not; the offsets a row holds are
// charged separately.
constexpr std::uint64_t kRowEntryBytes = 24;

// Flips the lowest bit, which swaps dark and light provided the input holds nothing but 0 and 1.
std::vector<std::uint8_t> inverse_of(std::span<const std::uint8_t> image) {
    std::vector<std::uint8_t> out(image.begin(), image.end());
    for (auto& b : out) b ^= 1;
    return out;
}

}  // namespace

// Binary search, so rows must stay sorted by row number. The pointer goes stale once a row is
// inserted; null means the row is not cached.
const RunCache::Row* RunCache::find(std::uint64_t row) const noexcept {
    auto it = std::lower_bound(rows.begin(), rows.end(), row,
                               [](const Row& r, std::uint64_t y) { return r.row < y; });
    return it != rows.end() && it->row == row ? &*it : nullptr;
}

// Gives the same offsets whether or not the row is cached, so a cache that stopped growing costs
// time but never changes a result.
void RunCache::row_into(std::span<const std::uint8_t> image, std::uint64_t width,
                        std::uint64_t row, std::vector<std::uint64_t>& out) const {
    if (const Row* cached = find(row)) {
        out.assign(cached->offsets.begin(), cached->offsets.end());
        return;
    }
    // The zero test comes first because the division needs it. A row below size / width also keeps
    // row * width + width within the image.
    ensure(width != 0 && row < image.size() / width, "row outside the binary image");
    transition_offsets_into(image.subspan(static_cast<std::size_t>(row * width),
                                          static_cast<std::size_t>(width)),
                            out);
}

// The gray pixels are viewed, not copied: their buffer must stay alive and unchanged for as long
// as images may still be built.
Images::Images(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height)
    : width_(width), height_(height) {
    ensure(width >= 1 && height >= 1, "binary image cache of an empty frame");
    // Dividing instead of multiplying keeps this test itself from overflowing; the products below
    // rely on it.
    ensure(height <= std::numeric_limits<std::size_t>::max() / width, "frame size overflows");
    ensure(gray.size() >= width * height, "gray frame shorter than width x height");
    // Only the frame itself counts, never bytes that a reused buffer holds beyond it.
    gray_ = gray.first(static_cast<std::size_t>(width * height));
}

std::span<const std::uint8_t> Images::get(std::size_t i) {
    ensure(i < kImageCount, "binary image index above 5");
    // The level for images 4 and 5 is set by has_qr_contrast(), so that call has to come first and
    // return true.
    ensure(i < 4 || contrast_ == kContrastPresent, "contrast image asked for without contrast");
    // Building an inverse calls back into get() for its source image, which leaves that one cached
    // too.
    if (!images_[i]) images_[i] = build(i);
    return *images_[i];
}

std::vector<std::uint8_t> Images::build(std::size_t i) {
    switch (i) {
        case 0: return qr_detect::binarize(gray_, width_, height_, qr_detect::kGlobalOtsu);
        case 1: return qr_detect::binarize(gray_, width_, height_, qr_detect::kLocalMean);
        case 4: {
            std::vector<std::uint8_t> out(gray_.size());
            // Through local pointers and level, so that no byte store may alias the members and
            // the loop runs on whole vectors.
            const std::uint8_t* in = gray_.data();
            std::uint8_t* o = out.data();
            const std::uint8_t level = contrast_threshold_;
            const std::size_t n = out.size();
            // The level itself counts as dark: with level 40, gray 40 gives 1 and gray 41 gives 0.
            for (std::size_t k = 0; k < n; ++k) o[k] = in[k] <= level ? 1 : 0;
            return out;
        }
        // Image 5 inverts 4, while 2 and 3 invert 0 and 1. For 5 the nested get() repeats the
        // contrast check on image 4.
        default: return inverse_of(get(i == 5 ? 4 : i - 2));
    }
}

// Decides once whether the dark class can be split again and stores the resulting level; later
// calls return the stored answer.
bool Images::has_qr_contrast() {
    if (contrast_ != kContrastUntested) return contrast_ == kContrastPresent;
    auto h = histogram_of(gray_);
    const auto split = otsu_split(h);
    int lowest = 0;
    while (lowest < 256 && h[lowest] == 0) ++lowest;
    // The split must lie at least 6 levels above the darkest gray present: with a darkest level of
    // 40, a split at 45 is refused and one at 46 goes on. A missing split is tested first, before
    // it is dereferenced.
    if (!split || int{*split} - lowest < kMinContrastSpread) {
        contrast_ = kContrastAbsent;
        return false;
    }
    // A second split inside the dark class separates its darkest pixels.
    for (int v = *split + 1; v < 256; ++v) h[v] = 0;
    // With the bins above the first split emptied, this split sees the dark class alone. If there
    // is none, images 4 and 5 stay unavailable.
    const auto dark_split = otsu_split(h);
    if (dark_split) {
        contrast_ = kContrastPresent;
        contrast_threshold_ = *dark_split;
    } else {
        contrast_ = kContrastAbsent;
    }
    return contrast_ == kContrastPresent;
}

// Compares the two thresholded images byte by byte once and remembers the outcome; the first call
// builds both if they are not there yet.
bool Images::local_equals_global() {
    if (local_equals_global_ == kUncompared) {
        const auto global = get(0);
        const auto local = get(1);
        // The sizes are compared first because std::equal with three iterators reads as many bytes
        // from the second image as the first one has.
        local_equals_global_ = global.size() == local.size() &&
                                       std::equal(global.begin(), global.end(), local.begin())
                                   ? kEqual
                                   : kDiffer;
    }
    return local_equals_global_ == kEqual;
}

Images::WithRuns Images::get_with_runs(std::size_t i, std::uint64_t step) {
    const auto image = get(i);
    auto& slot = run_caches_[cache_index(i)];
    if (!slot) slot.emplace();
    // Runs on every call, so a request with another step adds its missing rows to those already
    // cached.
    extend_run_cache(*slot, image, width_, height_, step, RowGrowth{});
    return {image, *slot};
}

std::vector<std::uint32_t> offsets_to_u32(std::span<const std::uint64_t> offsets) {
    // One test for all the offsets: none has a bit above the low 32.
    std::uint64_t high = 0;
    // The bits above the low 32 are gathered with OR, so one offset of 2^32 or more is enough to
    // fail the check after the loop.
    for (const std::uint64_t v : offsets) high |= v >> 32;
    ensure(high == 0, "width checked above");
    std::vector<std::uint32_t> out(offsets.size());
    for (std::size_t k = 0; k < offsets.size(); ++k) out[k] = static_cast<std::uint32_t>(offsets[k]);
    return out;
}

// Caches the offsets of rows 0, step, 2 × step and so on. Once a limit is hit, full stays set and
// later calls return at once, while rows already cached remain usable. The width must not be zero,
// since the size check divides by it.
void extend_run_cache(RunCache& cache, std::span<const std::uint8_t> image, std::uint64_t width,
                      std::uint64_t height, std::uint64_t step, RowGrowth growth) {
    // A width of 2^32 or more is left uncached because the stored offsets are 32-bit and the last
    // one equals the width.
    if (step == 0 || width >= (std::uint64_t{1} << 32) || cache.full) return;
    ensure(height <= image.size() / width, "binary image shorter than width x height");

    // Worst case for one row: every pixel differs from its neighbour, giving width + 1 offsets of
    // 8 bytes. A width of 1000 needs 8008 bytes.
    const std::uint64_t scratch_bytes = 8 * (width + 1);
    // Sums saturate: a sum that overflows is over any budget.
    auto over_budget = [&](std::uint64_t row_capacity, std::uint64_t extra, std::uint64_t scratch) {
        // Example: 64 row slots, 10000 bytes of stored offsets, 400 for the new row and 8008 of
        // scratch make 1536 + 10000 + 400 + 8008 = 19944 bytes to hold against the budget.
        const std::uint64_t parts[] = {cache.used_bytes, extra, scratch};
        std::uint64_t total = row_capacity > UINT64_MAX / kRowEntryBytes ? UINT64_MAX
                                                                          : kRowEntryBytes * row_capacity;
        for (std::uint64_t p : parts) total = saturating_add(total, p);
        return total > cache.budget_bytes;
    };
    if (scratch_bytes > cache.budget_bytes || over_budget(cache.rows.capacity(), 0, scratch_bytes)) {
        cache.full = true;
        return;
    }
    cache.scratch.clear();
    if (cache.scratch.capacity() < width + 1) cache.scratch.reserve(static_cast<std::size_t>(width + 1));
    // reserve() may hand out more than was asked for, so the budget is tested again with the real
    // capacity, and the buffer is released if it is too large.
    if (over_budget(cache.rows.capacity(), 0, 8 * cache.scratch.capacity())) {
        cache.scratch = {};
        cache.full = true;
        return;
    }

    for (std::uint64_t y = 0; y < height; y += step) {
        // Rows past the last cached one (all of them on a first pass) go at the end.
        const bool after_last = cache.rows.empty() || cache.rows.back().row < y;
        // Rows left by an earlier call with another step are skipped, which keeps row numbers
        // unique.
        if (!after_last && cache.find(y)) continue;
        if (cache.rows.size() >= RunCache::kMaxRows) {
            cache.full = true;
            return;
        }
        transition_offsets_into(image.subspan(static_cast<std::size_t>(y * width),
                                              static_cast<std::size_t>(width)),
                                cache.scratch);
        const std::uint64_t k = cache.scratch.size();
        const std::size_t capacity = cache.rows.capacity();
        const bool grows = cache.rows.size() == capacity;
        // The capacity the list will have after this insertion: unchanged while a slot is free,
        // otherwise doubled. Testing it before reserving means a refused row allocates nothing.
        const std::uint64_t predicted =
            !grows ? capacity : capacity == 0 ? growth.first_predicted : 2 * std::uint64_t{capacity};
        if (over_budget(predicted, 4 * k, 8 * cache.scratch.capacity())) {
            cache.full = true;
            return;
        }
        if (grows) cache.rows.reserve(capacity == 0 ? growth.first_capacity : 2 * capacity);
        // Looked up after the reserve, which would have invalidated the iterator. Inserting at the
        // lower bound keeps the order that find() depends on.
        auto at = after_last ? cache.rows.end()
                             : std::lower_bound(cache.rows.begin(), cache.rows.end(), y,
                                                [](const RunCache::Row& r, std::uint64_t v) { return r.row < v; });
        cache.rows.insert(at, RunCache::Row{offsets_to_u32(cache.scratch), y});
        // Four bytes per stored offset. The slots are not added here because the budget test
        // counts them afresh from the capacity.
        cache.used_bytes += 4 * k;
    }
}

bool has_two_directions(std::span<const std::uint8_t> image, std::uint64_t width,
                        std::uint64_t height, float cx, float cy, float radius) {
    // A frame under 3 pixels in either direction passes without being tested, so the candidate is
    // kept.
    if (width < 3 || height < 3) return true;
    ensure(height <= image.size() / width, "binary image shorter than width x height");
    return two_directions(BinaryPixels{image, width}, width, height, cx, cy, radius);
}

}  // namespace brontive::multiformat::binarization

namespace brontive::multiformat::binarization {
namespace {

// The local-mean window is 33 × 33 pixels; a pixel is dark more than 5 levels below its mean.
constexpr std::size_t kWindowRadius = 16;
constexpr std::uint32_t kLocalMargin = 5;

// prefix[x + 1] = prefix[0] + column[0] + … + column[x] for x < w, modulo 2^32.
template <class Isa>
void prefix_sums(const std::uint16_t* column, std::size_t w, std::uint32_t* prefix) {
    // The caller supplies prefix[0]. Wrapping sums do no harm, because a window sum is a
    // difference of two entries and is at most 33 × 33 × 255 = 277695.
    std::size_t x = 0;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // Four lanes summed in two shifted adds, then the sum before them added to each; the
        // sums wrap as the scalar ones do.
        const __m128i zero = _mm_setzero_si128();
        __m128i before = _mm_set1_epi32(static_cast<int>(prefix[0]));
        const auto add_four = [&](__m128i v, std::uint32_t* to) {
            // Lanes 1, 2, 3, 4 become 1, 3, 5, 7 here and 1, 3, 6, 10 after the second shifted
            // add.
            v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi32(v, before);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
            // Copies the highest lane, the total so far, into all four lanes for the next group.
            before = _mm_shuffle_epi32(v, 0xFF);
        };
        for (; x + 8 <= w; x += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + x));
            add_four(_mm_unpacklo_epi16(c, zero), prefix + x + 1);
            add_four(_mm_unpackhi_epi16(c, zero), prefix + x + 5);
        }
    }
#endif
    // Finishes the columns left over from the groups of eight, or does the whole row in the scalar
    // form.
    for (; x < w; ++x) prefix[x + 1] = prefix[x] + column[x];
}

// out_row[x] for x in [begin, end), every window whole: dark when (g + 5) × whole is below the
// window sum prefix[x + 17] − prefix[x − 16].
template <class Isa>
void threshold_whole_windows(const std::uint8_t* in_row, const std::uint32_t* prefix, std::uint32_t whole,
                             std::size_t begin, std::size_t end, std::uint8_t* out_row) {
    constexpr std::size_t r = kWindowRadius;
    // Needs begin at least 16 and end at most the row width minus 16; otherwise the prefix reads
    // would leave the array.
    std::size_t x = begin;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // (g + 5) × whole stays below 2^19 (whole at most 33 × 33) and a window sum below 2^19
        // too: 16-bit products split into halves give the 32-bit ones, and the signed compare
        // is the unsigned one.
        const __m128i zero = _mm_setzero_si128();
        const __m128i margin = _mm_set1_epi16(static_cast<short>(kLocalMargin));
        const __m128i factor = _mm_set1_epi16(static_cast<short>(whole));
        const auto load = [](const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const auto darker = [&](__m128i g16, std::size_t at) {
            const __m128i low = _mm_mullo_epi16(g16, factor), high = _mm_mulhi_epu16(g16, factor);
            const __m128i sums0 = _mm_sub_epi32(load(prefix + at + r + 1), load(prefix + at - r));
            const __m128i sums1 = _mm_sub_epi32(load(prefix + at + r + 5), load(prefix + at - r + 4));
            // The compare masks are all ones or all zeros, so the signed packing narrows them
            // unchanged and puts the eight pixels back in order.
            return _mm_packs_epi32(_mm_cmpgt_epi32(sums0, _mm_unpacklo_epi16(low, high)),
                                   _mm_cmpgt_epi32(sums1, _mm_unpackhi_epi16(low, high)));
        };
        for (; x + 16 <= end; x += 16) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_row + x));
            const __m128i first = darker(_mm_add_epi16(_mm_unpacklo_epi8(g, zero), margin), x);
            const __m128i second = darker(_mm_add_epi16(_mm_unpackhi_epi8(g, zero), margin), x + 8);
            // Reduces the byte masks of 255 and 0 to the 1 and 0 that the images hold.
            const __m128i dark = _mm_and_si128(_mm_packs_epi16(first, second), _mm_set1_epi8(1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out_row + x), dark);
        }
    }
#endif
    for (; x < end; ++x) {
        const std::uint32_t g = in_row[x];
        // Multiplying by the pixel count avoids a division and its rounding. With 1089 pixels
        // summing to 108900, mean 100, gray 94 gives 99 × 1089 = 107811 and is dark; gray 95 gives
        // exactly 108900 and is light.
        out_row[x] = (g + kLocalMargin) * whole < prefix[x + r + 1] - prefix[x - r] ? 1 : 0;
    }
}

}  // namespace

// Each output row first moves the column sums to its window rows, then builds prefix sums over
// them, then thresholds. Windows are cut at the frame's edges and compared with the mean of the
// pixels they really cover.
template <class Isa>
std::vector<std::uint8_t> local_mean_form(std::span<const std::uint8_t> gray, std::uint64_t width,
                                          std::uint64_t height) {
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const auto frame = gray.first(w * h);
    std::vector<std::uint8_t> out(w * h);
    const std::size_t r = kWindowRadius;
    // Column sums over the window's rows (at most 33 × 255), kept up to date as the window moves
    // down, and their prefix sums along the row for the window sums.
    std::vector<std::uint16_t> column(w, 0);
    // Entry 0 stays zero throughout, since prefix_sums() writes from entry 1 on.
    std::vector<std::uint32_t> prefix(w + 1, 0);
    std::size_t top = 0, bottom = 0;  // rows top .. bottom - 1 are summed
    for (std::size_t y = 0; y < h; ++y) {
        // With 100 rows, y = 0 sums rows 0 to 16, y = 17 sums 1 to 33 and y = 99 sums 83 to 99.
        const std::size_t want_bottom = std::min(h, y + r + 1);
        const std::size_t want_top = y > r ? y - r : 0;
        if (want_bottom == bottom + 1 && want_top == top + 1) {
            // Away from the top and bottom one row enters and one leaves: a single pass.
            const std::uint8_t* const entering = frame.data() + bottom * w;
            const std::uint8_t* const leaving = frame.data() + top * w;
            for (std::size_t x = 0; x < w; ++x) column[x] = static_cast<std::uint16_t>(column[x] + entering[x] - leaving[x]);
            ++bottom, ++top;
        }
        // Fills the first window and, near the top, adds rows while none leaves yet. The loop
        // after it drops rows near the bottom, where none enters. After the single pass above both
        // do nothing.
        for (; bottom < want_bottom; ++bottom)
            for (std::size_t x = 0; x < w; ++x) column[x] = static_cast<std::uint16_t>(column[x] + frame[bottom * w + x]);
        for (; top < want_top; ++top)
            for (std::size_t x = 0; x < w; ++x) column[x] = static_cast<std::uint16_t>(column[x] - frame[top * w + x]);
        const auto rows_in = static_cast<std::uint32_t>(bottom - top);
        prefix_sums<Isa>(column.data(), w, prefix.data());
        const std::uint8_t* const in_row = frame.data() + y * w;
        std::uint8_t* const out_row = out.data() + y * w;
        auto pixel = [&](std::size_t x) {
            // In the top left corner of a large frame the window keeps 17 columns and 17 rows, so
            // n is 289 instead of 1089.
            const std::size_t left = x > r ? x - r : 0;
            const std::size_t right = std::min(w - 1, x + r);
            const std::uint32_t n = rows_in * static_cast<std::uint32_t>(right - left + 1);
            const std::uint32_t sum = prefix[right + 1] - prefix[left];
            out_row[x] = (in_row[x] + kLocalMargin) * n < sum ? 1 : 0;
        };
        // Away from the left and right edges the window is whole: a loop without the clamps.
        const std::size_t inner_begin = std::min(r, w);
        // A width of 100 gives the inner range 16 to 83. At widths up to 32 the range is empty,
        // and the two edge loops cover the row between them without overlap.
        const std::size_t inner_end = std::max(inner_begin, w > r ? w - r : 0);
        for (std::size_t x = 0; x < inner_begin; ++x) pixel(x);
        // Whole refers to the columns: near the top and bottom rows_in is below 33 and the pixel
        // count shrinks with it.
        threshold_whole_windows<Isa>(in_row, prefix.data(), rows_in * static_cast<std::uint32_t>(2 * r + 1),
                                     inner_begin, inner_end, out_row);
        for (std::size_t x = inner_end; x < w; ++x) pixel(x);
    }
    return out;
}

// The template body is in this source file, so callers in other sources need these explicit
// instantiations to link.
template std::vector<std::uint8_t> local_mean_form<simd::Scalar>(std::span<const std::uint8_t>, std::uint64_t,
                                                                 std::uint64_t);
template std::vector<std::uint8_t> local_mean_form<simd::Sse2>(std::span<const std::uint8_t>, std::uint64_t,
                                                               std::uint64_t);

}  // namespace brontive::multiformat::binarization

namespace brontive::multiformat::qr_detect {

// Returns one byte per pixel, by local mean when local is set and by one Otsu threshold for the
// frame otherwise. Gray bytes beyond width × height are ignored.
std::vector<std::uint8_t> binarize(std::span<const std::uint8_t> gray, std::uint64_t width,
                                   std::uint64_t height, bool local) {
    // The width is tested before it divides, and the division bounds width × height by the buffer
    // size, so the product below cannot overflow.
    ensure(width >= 1 && height >= 1 && height <= gray.size() / width,
           "gray frame shorter than width x height");
    if (local) return binarization::local_mean_form<simd::Native>(gray, width, height);
    std::vector<std::uint8_t> out;
    threshold_into(gray.first(static_cast<std::size_t>(width * height)), kThresholdOtsu, out);
    return out;
}

}  // namespace brontive::multiformat::qr_detect
