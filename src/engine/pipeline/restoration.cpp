/*
 * Prepares changed pixels for nested scans and decides which of their reads may join the primary
 * list. Proposals without tracks are ranked by guard patterns after those covered by known
 * barcodes are removed. The chosen regions are cropped and sharpened, or handed to a threshold
 * scan of the full image. Reads are then filtered by support, by overlap with known barcodes and
 * by tests against the source pixels. Crop results must be mapped with the same origin and scale
 * that produced the crop, because those later checks work in source coordinates.
 */
#include "engine/pipeline/restoration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/merge.h"
#include "support/numeric.h"

namespace brontive::restoration {
namespace {

// Means that the scan can continue, whether or not the pass added a barcode.
constexpr std::uint8_t kGoOn = sampling::kNoErrorStatus;

// The weights add up to 256, so the sum is at most 65280 and a shift by 8 gives a byte. It is
// returned unshifted because one caller rounds and the other truncates.
std::uint32_t weighted_sum(const std::uint8_t* p) noexcept { return 77u * p[0] + 150u * p[1] + 29u * p[2]; }

// Whether a pixel's gray below is its first byte: one channel, or equal colours, whose weighted
// sum is 256 times the byte.
bool one_value(const sampling::ImageView& image) noexcept { return image.channels == 1 || image.equal_colours; }

// The rounding gray of the restoration.
std::uint32_t restoration_gray(const sampling::ImageView& image, std::uint64_t x, std::uint64_t y) noexcept {
    // Pure red (255, 0, 0) sums to 19635, which rounds to 77 here, while the reduction truncates
    // it to 76. The two gray forms are therefore not interchangeable.
    const std::uint8_t* p = image.data + y * image.stride + x * image.channels;
    return one_value(image) ? p[0] : (weighted_sum(p) + 128u) >> 8;
}

// The source span [first, end) of output index i at scale s along a side of n pixels.
std::pair<std::uint64_t, std::uint64_t> source_span(std::uint64_t i, double s, std::uint64_t n) noexcept {
    // `n` must be at least 1, or `n - 1` wraps around. Rounding outwards lets neighbouring spans
    // share a pixel: at scale 0.4 over 10 pixels, index 0 covers [0, 3) and index 1 covers [2, 5).
    const std::uint64_t first = std::min(saturate_cast<std::uint64_t>(std::floor(static_cast<double>(i) / s)), n - 1);
    std::uint64_t end = saturate_cast<std::uint64_t>(std::ceil(static_cast<double>(i + 1) / s));
    // Keeps the end inside the side and the span at least one pixel long, so the averaging never
    // divides by zero.
    end = std::max(std::min(end, n), first + 1);
    return {first, end};
}

// The floor of 3 can ask for more outputs than the scale yields. For 5 pixels at 0.25 the side
// becomes 3, and the last two outputs both read source pixel 4.
std::uint64_t reduced_side(double s, std::uint64_t n) noexcept {
    return std::max<std::uint64_t>(saturate_cast<std::uint64_t>(std::floor(s * static_cast<double>(n))), 3);
}

bool same_digits(const frame::Barcode& a, const frame::Barcode& b) noexcept { return a.digits == b.digits; }

// The share compared is the first value of `overlap_quads`, with `polygon` as first argument.
// Swapping the arguments could change which shape the share refers to.
bool overlaps_any(std::span<const frame::Barcode> list, const Quad& polygon, double at_least) noexcept {
    return std::any_of(list.begin(), list.end(), [&](const frame::Barcode& b) {
        return geometry::overlap_quads(polygon, b.polygon).first >= at_least;
    });
}

// A primary barcode with the same digits anywhere, or with other digits touching the polygon.
bool known_or_touching(std::span<const frame::Barcode> primary, const frame::Barcode& found) noexcept {
    // Stricter than `overlaps_any` with 0.3: a repeat of known digits is refused even far away,
    // and so is the slightest contact with another barcode.
    return std::any_of(primary.begin(), primary.end(), [&](const frame::Barcode& b) {
        return same_digits(b, found) || geometry::overlap_quads(found.polygon, b.polygon).first > 0;
    });
}

}  // namespace

std::vector<Quad> hints_into(std::span<const Quad> hints, Point origin, double scale) {
    std::vector<Quad> out;
    out.reserve(hints.size());
    for (const Quad& h : hints) out.push_back(into_crop(h, origin, scale));
    return out;
}

frame::Barcode with_polygon(const frame::Barcode& found, const Quad& polygon) {
    return frame::Barcode{{}, polygon, found.support, found.axis, found.digits};
}

Expected<bool, sampling::Error> Services::source_accepts(const sampling::ImageView& image,
                                                         const frame::Barcode& read) const {
    // The contradiction test runs only for a read that agrees with the source. Its error is passed
    // on as an error, so a failed test is not mistaken for a refusal.
    if (!agrees(image, read.polygon, read.digits)) return false;
    auto refuted = contradicted(image, read.polygon, read.digits);
    if (!refuted) return unexpected(refuted.error());
    return !*refuted;
}

namespace {

// The reduction's rows over the columns' source spans, which are the same on every row; the
// gray form of a pixel (its byte, or the truncated weighted sum) is fixed for the whole image.
template <bool kOneValue>
void reduce_rows(const sampling::ImageView& image, double scale,
                 std::span<const std::pair<std::uint64_t, std::uint64_t>> columns, GrayImage& out) {
    // `out` must already have its final size and `columns` one span per output column. Fixing the
    // gray form as a template argument keeps that choice out of the pixel loop.
    const std::uint64_t channels = image.channels;
    for (std::uint64_t r = 0; r < out.height; ++r) {
        const auto [y0, y1] = source_span(r, scale, image.height);
        std::uint8_t* row_out = out.pixels.data() + r * out.width;
        for (std::uint64_t i = 0; i < out.width; ++i) {
            const auto [x0, x1] = columns[i];
            std::uint64_t sum = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                // Rows are stepped by the stride and pixels by the channel count, so padded rows
                // and crop views borrowed from a larger image work alike.
                const std::uint8_t* p = image.data + y * image.stride + x0 * channels;
                for (std::uint64_t x = x0; x < x1; ++x, p += channels)
                    sum += kOneValue ? std::uint32_t{p[0]} : weighted_sum(p) >> 8;
            }
            const std::uint64_t n = (x1 - x0) * (y1 - y0);
            // Adding half the count rounds the mean to the nearest value: pixels 10 and 11 give
            // (21 + 1) / 2 = 11.
            row_out[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>((sum + n / 2) / n, 255));
        }
    }
}

}  // namespace

void reduce_gray(const sampling::ImageView& image, double scale, GrayImage& out) {
    // Sizes are set before the rows are filled because `reduce_rows` takes its loop limits from
    // `out`. The sides are derived separately, so a very narrow image held at 3 pixels loses its
    // proportions.
    out.width = reduced_side(scale, image.width);
    out.height = reduced_side(scale, image.height);
    out.pixels.resize(out.width * out.height);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> columns(out.width);
    for (std::uint64_t i = 0; i < out.width; ++i) columns[i] = source_span(i, scale, image.width);
    if (one_value(image)) reduce_rows<true>(image, scale, columns, out);
    else reduce_rows<false>(image, scale, columns, out);
}

// Works in three steps: gray plane into `out`, horizontal sums into `scratch`, then vertical sums
// combined with the gray still in `out`. Nothing is divided until the end, so the smoothed value
// is rounded once. `image` must not share memory with `out`, which is resized and overwritten
// while the source is being read.
template <const auto& Kernel>
void restore_with_kernel(const sampling::ImageView& image, std::vector<std::uint8_t>& out,
                         std::vector<std::uint32_t>& scratch) {
    constexpr std::uint64_t n = Kernel.size();
    constexpr std::uint64_t half = n / 2;
    constexpr std::uint64_t total = [] {
        std::uint64_t sum = 0;
        for (std::uint32_t k : Kernel) sum += k;
        return sum;
    }();
    // The kernel is applied once per axis, so the full weight is the square of its sum: 16 gives
    // 256 for the restoring kernel, 100 gives 10000 for the smoothing one.
    constexpr std::uint64_t norm = total * total;
    // The odd length gives the window a centre pixel. The bound covers an all-white window plus
    // the rounding half; for the smoothing kernel that is 2,555,000. A new kernel with large
    // weights stops the build here instead of overflowing.
    static_assert(n % 2 == 1 && total > 0 && 255 * norm + norm / 2 <= std::numeric_limits<std::uint32_t>::max(),
                  "the sums of both passes must fit 32 bits");
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    scratch.resize(w * h);
    out.resize(w * h);
    if (w == 0 || h == 0) return;
    // The gray plane goes into `out` first: each output byte is written only after its own gray
    // was read, and the vertical pass reads nothing else of it.
    for (std::uint64_t y = 0; y < h; ++y) {
        std::uint8_t* row = out.data() + y * w;
        // Single-channel rows are copied one at a time, since the source stride may be wider than
        // the packed output row.
        if (image.channels == 1) {
            std::copy_n(image.data + y * image.stride, w, row);
            continue;
        }
        for (std::uint64_t x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(restoration_gray(image, x, y));
    }
    // Columns whose window lies within the row need no clamping.
    const std::uint64_t inner_from = std::min(half, w), inner_to = w > 2 * half ? w - half : inner_from;
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = out.data() + y * w;
        std::uint32_t* sums = scratch.data() + y * w;
        // Repeats the border pixel for positions outside the row. The test comes before the
        // subtraction because the values are unsigned and would wrap. With 5 weights at x = 0 in a
        // row of at least 3 pixels, pixel 0 takes 1 + 4 + 6, pixel 1 takes 4 and pixel 2 takes 1.
        const auto edge = [&](std::uint64_t x) {
            std::uint32_t acc = 0;
            for (std::uint64_t t = 0; t < n; ++t) acc += Kernel[t] * std::uint32_t{row[x + t < half ? 0 : std::min(x + t - half, w - 1)]};
            sums[x] = acc;
        };
        // The three loops cover each column once. With 5 weights and width 10 the inner range is
        // [2, 8). At width 3 it is empty, and the two edge loops handle all three columns.
        for (std::uint64_t x = 0; x < inner_from; ++x) edge(x);
        for (std::uint64_t x = inner_from; x < inner_to; ++x) {
            const std::uint8_t* from = row + (x - half);
            std::uint32_t acc = 0;
            for (std::uint64_t t = 0; t < n; ++t) acc += Kernel[t] * std::uint32_t{from[t]};
            sums[x] = acc;
        }
        for (std::uint64_t x = inner_to; x < w; ++x) edge(x);
    }
    std::array<const std::uint32_t*, n> rows;
    for (std::uint64_t y = 0; y < h; ++y) {
        // Picks the rows of sums under the vertical window, repeating the first or last row at the
        // borders just as the columns do.
        for (std::uint64_t t = 0; t < n; ++t) rows[t] = scratch.data() + (y + t < half ? 0 : std::min(y + t - half, h - 1)) * w;
        std::uint8_t* row = out.data() + y * w;
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint32_t v = 0;
            for (std::uint64_t t = 0; t < n; ++t) v += Kernel[t] * rows[t][x];
            const auto s = static_cast<std::int32_t>((v + std::uint32_t{norm / 2}) / std::uint32_t{norm});
            const std::int32_t g = row[x];
            // This is g + 1.5 * (g - s) in integers, with a half added for rounding: g = 101 and s
            // = 90 give (505 - 270 + 1) / 2 = 118. The arithmetic is signed because dark pixels in
            // brighter surroundings go below zero: g = 10 and s = 20 give -4, clamped to 0.
            row[x] = static_cast<std::uint8_t>(std::clamp<std::int32_t>((5 * g - 3 * s + 1) / 2, 0, 255));
        }
    }
}

// The template body lives in this source file, so other files can link only to the kernels
// instantiated here. A new kernel needs its own line.
template void restore_with_kernel<kRestoreKernel>(const sampling::ImageView&, std::vector<std::uint8_t>&,
                                                  std::vector<std::uint32_t>&);
template void restore_with_kernel<kSmoothKernel>(const sampling::ImageView&, std::vector<std::uint8_t>&,
                                                 std::vector<std::uint32_t>&);

// A quad from x 100 to 200 gets a margin of 0.2 * 100 + 4 = 24, so the box runs from 76 to 224, or
// to 210 in an image 210 wide. A quad wholly outside the image ends up with an empty box, which
// callers have to reject.
CropBox crop_box(const Quad& quad, std::uint64_t width, std::uint64_t height) noexcept {
    const Quad::Bounds b = quad.bounds();
    const double mx = 0.2 * (b.max_x - b.min_x) + 4.0;
    const double my = 0.2 * (b.max_y - b.min_y) + 4.0;
    // `fmax` lifts negative values to 0 before the unsigned conversion and also turns a NaN into
    // 0.
    const auto low = [](double v, std::uint64_t n) {
        return std::min(saturate_cast<std::uint64_t>(std::floor(std::fmax(v, 0.0))), n);
    };
    const auto high = [](double v, std::uint64_t n) {
        return std::min(saturate_cast<std::uint64_t>(std::ceil(std::fmax(v, 0.0))), n);
    };
    return CropBox{low(b.min_x - mx, width), low(b.min_y - my, height), high(b.max_x + mx, width),
                   high(b.max_y + my, height)};
}

sampling::ImageView crop_view(const sampling::ImageView& image, const CropBox& box) noexcept {
    // The view keeps the source's stride and channels, so its rows are still those of the full
    // image. If the offset lies past the buffer, the pointer stays at the end and the length is 0.
    // The view must not outlive the source pixels.
    const std::uint64_t offset = box.x0 * image.channels + box.y0 * image.stride;
    const std::uint64_t length = offset <= image.length ? image.length - offset : 0;
    return {image.data + std::min(offset, image.length), length, box.width(), box.height(), image.channels,
            image.stride};
}

// With origin x 76 and scale 0.5, source x 100 becomes 12, and `from_crop` returns 12 / 0.5 + 76 =
// 100. The way back divides, so the scale must not be zero.
Quad into_crop(const Quad& quad, Point origin, double scale) noexcept {
    Quad out;
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = {(quad[i].x - origin.x) * scale, (quad[i].y - origin.y) * scale};
    return out;
}

Quad from_crop(const Quad& quad, Point origin, double scale) noexcept {
    Quad out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = {quad[i].x / scale + origin.x, quad[i].y / scale + origin.y};
    return out;
}

std::vector<Region> unread_regions(std::span<const Envelope> proposals,
                                   std::span<const pipeline::CandidateEvidence> candidates,
                                   std::span<const frame::Barcode> protected_list, std::uint64_t min_guard) {
    std::vector<Region> out;
    for (std::size_t i = 0; i < proposals.size() && i < candidates.size(); ++i) {
        const pipeline::CandidateEvidence& c = candidates[i];
        // The comparison is strict: a `min_guard` of 3 asks for at least 4 guard patterns, and 0
        // asks for at least one.
        if (c.tracks || c.guard_pass <= min_guard) continue;
        const bool covered = std::any_of(protected_list.begin(), protected_list.end(), [&](const frame::Barcode& b) {
            // This uses the second overlap value, while the admission checks use the first. The
            // two are not interchangeable.
            return geometry::overlap_quads(proposals[i].quad, b.polygon).second >= 0.3;
        });
        if (!covered) out.push_back({i, proposals[i]});
    }
    // The regions have lost their place in the proposal list by now, so the stored index is what
    // leads back to their evidence.
    std::stable_sort(out.begin(), out.end(), [&](const Region& a, const Region& b) {
        return candidates[a.index].guard_pass > candidates[b.index].guard_pass;
    });
    return out;
}

std::vector<frame::Barcode> protected_list(const pipeline::Passes& passes, std::span<const frame::Barcode> primary,
                                           const sampling::ImageView& image) {
    // The merge works on a copy, so the caller's primary list stays unmerged. `passes.duplicates`
    // must be set, as it is dereferenced here.
    std::vector<frame::Barcode> list(primary.begin(), primary.end());
    linear_duplicates::merge_primary(*passes.duplicates, list, image);
    return list;
}

Expected<bool, sampling::Error> admit_reduced_reads(const Services& services, const sampling::ImageView& image,
                                                    const ReducedCrop& crop, const sampling::ImageView& crop_image,
                                                    pipeline::PassFrame frame) {
    const Point origin{static_cast<double>(crop.x0), static_cast<double>(crop.y0)};
    // `crop_image` must have the grid described by `crop`: the same origin and scale are used to
    // take the region in and the reads out.
    const Quad crop_quad = into_crop(crop.region, origin, crop.scale);
    auto nested = services.crop(crop_image, crop.hints, crop_quad, pipeline::kPrimaryUnmerged);
    if (!nested) return unexpected(nested.error());
    frame.unfinished = frame.unfinished || nested->unfinished;
    bool any = false;
    for (const frame::Barcode& found : nested->barcodes) {
        if (found.support < 3) continue;
        const frame::Barcode mapped = with_polygon(found, from_crop(found.polygon, origin, crop.scale));
        // Judged in source pixels after mapping, so the 0.3 share means the same at every scale.
        // The source tests further down likewise look at `image`, not at the changed crop.
        if (geometry::overlap_quads(mapped.polygon, crop.region).first < 0.3) continue;
        if (known_or_touching(frame.primary, mapped)) continue;
        auto accepted = services.source_accepts(image, mapped);
        if (!accepted) return unexpected(accepted.error());
        if (!*accepted) continue;
        frame.primary.push_back(mapped);
        // Set after a barcode is really added. The reduced-crop pass relies on this to decide
        // whether the restored version is still needed.
        any = true;
    }
    return any;
}

std::uint8_t recover_restored_regions(const pipeline::Passes& passes, Workspace& work, const Services& services,
                                      const sampling::ImageView& image, std::span<const Quad> hints,
                                      std::span<const Envelope> proposals, pipeline::PassFrame frame, bool single) {
    if (passes.restored_regions == 0) return kGoOn;
    // Same condition as `unread_regions` with 3 below, checked first so that the list is not
    // copied and merged when no region could qualify.
    if (std::none_of(frame.candidates.begin(), frame.candidates.end(),
                     [](const pipeline::CandidateEvidence& c) { return c.guard_pass > 3 && !c.tracks; }))
        return kGoOn;
    // A snapshot taken before the loop. Reads added later are missing from it, which is why the
    // admission below checks `frame.primary` as well.
    const std::vector<frame::Barcode> guarded = protected_list(passes, frame.primary, image);
    const std::vector<Region> regions = unread_regions(proposals, frame.candidates, guarded, 3);
    // The single-region form needs both the mode's permission and the driver's request. It then
    // changes the region count and the pixel budget together.
    const bool one = passes.single_region_request && single;
    const std::uint64_t count = one ? 1 : passes.restored_regions;
    std::uint64_t budget = one ? pipeline::kSingleRegionBudget : passes.restored_budget;

    for (std::size_t k = 0; k < regions.size() && k < count; ++k) {
        const Quad& quad = regions[k].proposal.quad;
        const CropBox box = crop_box(quad, image.width, image.height);
        // The budget is shared by all regions of the call. With 100 units, a crop of 60 leaves 40,
        // so a following 50 is skipped but a later 30 still fits. A skipped region counts towards
        // `count` all the same.
        if (box.width() < 3 || box.height() < 3 || box.area() > budget) continue;
        restore_with_kernel<kRestoreKernel>(crop_view(image, box), work.restored, work.scratch);
        const sampling::ImageView restored{work.restored.data(), work.restored.size(), box.width(), box.height(), 1,
                                           box.width()};
        const Point origin{static_cast<double>(box.x0), static_cast<double>(box.y0)};
        const std::vector<Quad> crop_hints = hints_into(hints, origin, 1.0);
        auto nested = services.crop(restored, crop_hints, into_crop(quad, origin, 1.0), pipeline::kMergePrimary);
        if (!nested) return sampling::error_code(nested.error());
        for (const frame::Barcode& found : nested->barcodes) {
            if (found.support < 5) continue;
            const Quad polygon = from_crop(found.polygon, origin, 1.0);
            if (geometry::overlap_quads(polygon, quad).first < 0.3) continue;
            // Position decides and digits do not, so the same number printed on a second label
            // elsewhere can still be admitted.
            if (overlaps_any(guarded, polygon, 0.3) || overlaps_any(frame.primary, polygon, 0.3)) continue;
            auto refuted = services.contradicted(image, polygon, found.digits);
            if (!refuted) return sampling::error_code(refuted.error());
            if (*refuted) continue;
            frame.primary.push_back(with_polygon(found, polygon));
        }
        // Charged after the crop has been scanned, whether or not it gave a read. The size check
        // above keeps this subtraction from going below zero.
        budget -= box.area();
    }
    return kGoOn;
}

std::uint8_t recover_threshold_regions(const pipeline::Passes& passes, const Services& services,
                                       const sampling::ImageView& image, std::span<const Envelope> proposals,
                                       pipeline::PassFrame frame) {
    if (!passes.threshold) return kGoOn;
    const std::vector<frame::Barcode> guarded = protected_list(passes, frame.primary, image);
    // A limit of 0 admits regions with a single guard pattern, which the sharpened-crop pass would
    // pass over.
    const std::vector<Region> regions = unread_regions(proposals, frame.candidates, guarded, 0);
    if (regions.empty()) return kGoOn;
    std::vector<Quad> quads;
    // Up to two quads go into one scan call, in order of guard patterns.
    for (std::size_t k = 0; k < regions.size() && k < 2; ++k) quads.push_back(regions[k].proposal.quad);
    // The full image is validated before it is handed to the scan, and a failure is returned as
    // this pass's status.
    if (const auto bad = sampling::scan_image_error(image)) return sampling::error_code(*bad);
    auto nested = services.threshold(image, quads, *passes.threshold);
    if (!nested) return sampling::error_code(nested.error());
    frame.unfinished = frame.unfinished || nested->unfinished;
    for (const frame::Barcode& found : nested->barcodes) {
        if (found.support < 4) continue;
        // The scan ran on the source image itself, so the polygons are compared as they are,
        // without mapping. Both lists are needed because reads added in this loop are not in
        // `guarded`.
        if (overlaps_any(guarded, found.polygon, 0.3) || overlaps_any(frame.primary, found.polygon, 0.3)) continue;
        auto refuted = services.contradicted(image, found.polygon, found.digits);
        if (!refuted) return sampling::error_code(refuted.error());
        if (*refuted) continue;
        // The polygon is unchanged; the call rebuilds the barcode without a candidate, like other
        // reads that come from a rescan.
        frame.primary.push_back(with_polygon(found, found.polygon));
    }
    return kGoOn;
}

}  // namespace brontive::restoration
