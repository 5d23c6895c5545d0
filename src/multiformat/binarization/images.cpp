#include "multiformat/binarization/images.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "multiformat/binarization/pixels.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::multiformat::binarization {
namespace {

constexpr int kMinContrastSpread = 6;
constexpr std::uint64_t kRowEntryBytes = 24;

std::vector<std::uint8_t> inverse_of(std::span<const std::uint8_t> image) {
    std::vector<std::uint8_t> out(image.begin(), image.end());
    for (auto& b : out) b ^= 1;
    return out;
}

}  // namespace

const RunCache::Row* RunCache::find(std::uint64_t row) const noexcept {
    auto it = std::lower_bound(rows.begin(), rows.end(), row,
                               [](const Row& r, std::uint64_t y) { return r.row < y; });
    return it != rows.end() && it->row == row ? &*it : nullptr;
}

void RunCache::row_into(std::span<const std::uint8_t> image, std::uint64_t width,
                        std::uint64_t row, std::vector<std::uint64_t>& out) const {
    if (const Row* cached = find(row)) {
        out.assign(cached->offsets.begin(), cached->offsets.end());
        return;
    }
    ensure(width != 0 && row < image.size() / width, "row outside the binary image");
    transition_offsets_into(image.subspan(static_cast<std::size_t>(row * width),
                                          static_cast<std::size_t>(width)),
                            out);
}

Images::Images(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height)
    : width_(width), height_(height) {
    ensure(width >= 1 && height >= 1, "binary image cache of an empty frame");
    ensure(height <= std::numeric_limits<std::size_t>::max() / width, "frame size overflows");
    ensure(gray.size() >= width * height, "gray frame shorter than width x height");
    // Only the frame itself counts, never bytes that a reused buffer holds beyond it.
    gray_ = gray.first(static_cast<std::size_t>(width * height));
}

std::span<const std::uint8_t> Images::get(std::size_t i) {
    ensure(i < kImageCount, "binary image index above 5");
    ensure(i < 4 || contrast_ == kContrastPresent, "contrast image asked for without contrast");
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
            for (std::size_t k = 0; k < n; ++k) o[k] = in[k] <= level ? 1 : 0;
            return out;
        }
        default: return inverse_of(get(i == 5 ? 4 : i - 2));
    }
}

bool Images::has_qr_contrast() {
    if (contrast_ != kContrastUntested) return contrast_ == kContrastPresent;
    auto h = histogram_of(gray_);
    const auto split = otsu_split(h);
    int lowest = 0;
    while (lowest < 256 && h[lowest] == 0) ++lowest;
    if (!split || int{*split} - lowest < kMinContrastSpread) {
        contrast_ = kContrastAbsent;
        return false;
    }
    // A second split inside the dark class separates its darkest pixels.
    for (int v = *split + 1; v < 256; ++v) h[v] = 0;
    const auto dark_split = otsu_split(h);
    if (dark_split) {
        contrast_ = kContrastPresent;
        contrast_threshold_ = *dark_split;
    } else {
        contrast_ = kContrastAbsent;
    }
    return contrast_ == kContrastPresent;
}

bool Images::local_equals_global() {
    if (local_equals_global_ == kUncompared) {
        const auto global = get(0);
        const auto local = get(1);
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
    extend_run_cache(*slot, image, width_, height_, step, RowGrowth{});
    return {image, *slot};
}

std::vector<std::uint32_t> offsets_to_u32(std::span<const std::uint64_t> offsets) {
    std::vector<std::uint32_t> out(offsets.size());
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        ensure(offsets[k] <= std::numeric_limits<std::uint32_t>::max(), "width checked above");
        out[k] = static_cast<std::uint32_t>(offsets[k]);
    }
    return out;
}

void extend_run_cache(RunCache& cache, std::span<const std::uint8_t> image, std::uint64_t width,
                      std::uint64_t height, std::uint64_t step, RowGrowth growth) {
    if (step == 0 || width >= (std::uint64_t{1} << 32) || cache.full) return;
    ensure(height <= image.size() / width, "binary image shorter than width x height");

    const std::uint64_t scratch_bytes = 8 * (width + 1);
    // Sums saturate: a sum that overflows is over any budget.
    auto over_budget = [&](std::uint64_t row_capacity, std::uint64_t extra, std::uint64_t scratch) {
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
    if (over_budget(cache.rows.capacity(), 0, 8 * cache.scratch.capacity())) {
        cache.scratch = {};
        cache.full = true;
        return;
    }

    for (std::uint64_t y = 0; y < height; y += step) {
        if (cache.find(y)) continue;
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
        const std::uint64_t predicted =
            !grows ? capacity : capacity == 0 ? growth.first_predicted : 2 * std::uint64_t{capacity};
        if (over_budget(predicted, 4 * k, 8 * cache.scratch.capacity())) {
            cache.full = true;
            return;
        }
        if (grows) cache.rows.reserve(capacity == 0 ? growth.first_capacity : 2 * capacity);
        auto at = std::lower_bound(cache.rows.begin(), cache.rows.end(), y,
                                   [](const RunCache::Row& r, std::uint64_t v) { return r.row < v; });
        cache.rows.insert(at, RunCache::Row{offsets_to_u32(cache.scratch), y});
        cache.used_bytes += 4 * k;
    }
}

bool has_two_directions(std::span<const std::uint8_t> image, std::uint64_t width,
                        std::uint64_t height, float cx, float cy, float radius) {
    if (width < 3 || height < 3) return true;
    ensure(height <= image.size() / width, "binary image shorter than width x height");
    return two_directions(BinaryPixels{image, width}, width, height, cx, cy, radius);
}

}  // namespace brontive::multiformat::binarization

namespace brontive::multiformat::qr_detect {
namespace {

// The local-mean window is 33 × 33 pixels; a pixel is dark more than 5 levels below its mean.
constexpr std::size_t kWindowRadius = 16;
constexpr std::uint32_t kLocalMargin = 5;

}  // namespace

std::vector<std::uint8_t> binarize(std::span<const std::uint8_t> gray, std::uint64_t width,
                                   std::uint64_t height, bool local) {
    ensure(width >= 1 && height >= 1 && height <= gray.size() / width,
           "gray frame shorter than width x height");
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const auto frame = gray.first(w * h);
    std::vector<std::uint8_t> out;
    if (!local) {
        threshold_into(frame, kThresholdOtsu, out);
        return out;
    }
    out.assign(w * h, 0);
    const std::size_t r = kWindowRadius;
    // Column sums over the window's rows, kept up to date as the window moves down, and their
    // prefix sums along the row for the window sums.
    std::vector<std::uint32_t> column(w, 0);
    std::vector<std::uint32_t> prefix(w + 1, 0);
    std::size_t top = 0, bottom = 0;  // rows top .. bottom - 1 are summed
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t want_bottom = std::min(h, y + r + 1);
        const std::size_t want_top = y > r ? y - r : 0;
        for (; bottom < want_bottom; ++bottom)
            for (std::size_t x = 0; x < w; ++x) column[x] += frame[bottom * w + x];
        for (; top < want_top; ++top)
            for (std::size_t x = 0; x < w; ++x) column[x] -= frame[top * w + x];
        const auto rows_in = static_cast<std::uint32_t>(bottom - top);
        for (std::size_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + column[x];
        const std::uint8_t* const in_row = frame.data() + y * w;
        std::uint8_t* const out_row = out.data() + y * w;
        auto pixel = [&](std::size_t x) {
            const std::size_t left = x > r ? x - r : 0;
            const std::size_t right = std::min(w - 1, x + r);
            const std::uint32_t n = rows_in * static_cast<std::uint32_t>(right - left + 1);
            const std::uint32_t sum = prefix[right + 1] - prefix[left];
            out_row[x] = (in_row[x] + kLocalMargin) * n < sum ? 1 : 0;
        };
        // Away from the left and right edges the window is whole: a loop without the clamps.
        const std::size_t inner_begin = std::min(r, w);
        const std::size_t inner_end = std::max(inner_begin, w > r ? w - r : 0);
        for (std::size_t x = 0; x < inner_begin; ++x) pixel(x);
        const std::uint32_t whole = rows_in * static_cast<std::uint32_t>(2 * r + 1);
        for (std::size_t x = inner_begin; x < inner_end; ++x) {
            const std::uint32_t g = in_row[x];
            out_row[x] = (g + kLocalMargin) * whole < prefix[x + r + 1] - prefix[x - r] ? 1 : 0;
        }
        for (std::size_t x = inner_end; x < w; ++x) pixel(x);
    }
    return out;
}

}  // namespace brontive::multiformat::qr_detect
