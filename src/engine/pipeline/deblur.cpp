/*
 * Gives a confident but unread barcode region a second chance when it looks blurred.
 * recover_deblurred_crops picks one envelope, plan lays an upright raster over it, and
 * measure_and_fill_blurred samples the middle rows and then the rest only if edges there are soft.
 * Each sharpened variant is written to the workspace, turned into bytes and rescanned, and a hit
 * is mapped back to image coordinates before it joins the primary list. plan has to come before
 * any fill, because it sets the geometry and sizes the sample buffer. With a list of known
 * outcomes, rasters and rescans are kept for later passes over the same source.
 */
#include "engine/pipeline/deblur.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/detail/pixels.h"
#include "engine/geometry/quads.h"
#include "support/numeric.h"

namespace brontive::deblur {
namespace {

double length(Point p) noexcept { return std::hypot(p.x, p.y); }
Point minus(Point a, Point b) noexcept { return {a.x - b.x, a.y - b.y}; }

// Index floor((n - 1) * q) of a sorted list of n, computed in doubles as the thresholds were tuned.
std::size_t quantile_index(std::size_t n, double q) noexcept {
    // n must be at least 1, since n - 1 is unsigned and would wrap. For n = 100 and q = 0.95, 99 *
    // 0.95 = 94.05 gives index 94.
    return saturate_cast<std::size_t>(std::floor(static_cast<double>(n - 1) * q));
}

// Element k of the values sorted ascending.
double nth(std::vector<double>& values, std::size_t k) {
    // The list must not be empty, or size() - 1 wraps. The selection reorders the values, so
    // callers hand over a copy or a list whose order no longer matters.
    k = std::min(k, values.size() - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// sum[c] += t * value over a range of running sums; value is read only when the range is not empty.
void add_scaled(double* first, double* last, double t, const double& value) noexcept {
    if (first >= last) return;
    const double v = value;
    for (double* p = first; p < last; ++p) *p += t * v;
}

// sum[c] += t * x[c] over a range of running sums and the samples that line up with them.
void add_scaled_shifted(double* __restrict first, double* last, double t, const double* __restrict x) noexcept {
    // The restrict qualifiers promise that sums and samples do not overlap; deconvolve keeps them
    // in two separate vectors.
    const std::ptrdiff_t n = last - first;
    for (std::ptrdiff_t c = 0; c < n; ++c) first[c] += t * x[c];
}

bool same_bits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Bit for bit: a crop at -0 is not taken for one at +0.
bool same_bits(const Quad& a, const Quad& b) noexcept {
    for (std::size_t i = 0; i < 4; ++i)
        if (!same_bits(a[i].x, b[i].x) || !same_bits(a[i].y, b[i].y)) return false;
    return true;
}

bool finite(const Quad& q) noexcept {
    return std::all_of(q.corners.begin(), q.corners.end(),
                       [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

}  // namespace

Point Upright::to_image(Point p) const noexcept {
    return {origin.x + p.x * along.x + p.y * across.x, origin.y + p.x * along.y + p.y * across.y};
}

Point Upright::to_raster(Point p) const noexcept {
    const Point d = minus(p, origin);
    // along and across are perpendicular and equally long, so one squared length inverts both
    // axes. It must not be zero; plan gives both vectors the length scale, which is at least 1.
    const double norm = along.x * along.x + along.y * along.y;
    return {(d.x * along.x + d.y * along.y) / norm, (d.x * across.x + d.y * across.y) / norm};
}

Quad Upright::to_image(const Quad& q) const noexcept {
    Quad out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = to_image(q[i]);
    return out;
}

Quad Upright::to_raster(const Quad& q) const noexcept {
    Quad out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = to_raster(q[i]);
    return out;
}

// Writes just rows first to end - 1, so a raster can be filled in pieces. values must already hold
// width * height samples.
void Upright::fill(const sampling::ImageView& image, std::uint64_t first, std::uint64_t end) {
    if (first >= end || width == 0) return;
    end = std::min(end, height);
    // scale is the number of image pixels per raster pixel. Above 1.25 a single sample would skip
    // image detail, so four points at the quarter positions are averaged.
    const bool supersample = scale > 1.25;
    for (std::uint64_t r = first; r < end; ++r) {
        double* row = values.data() + r * width;
        for (std::uint64_t c = 0; c < width; ++c) {
            const auto at = [&](double ox, double oy) {
                const Point p = to_image(Point{static_cast<double>(c) + ox, static_cast<double>(r) + oy});
                return detail::sample(image, p.x, p.y);
            };
            row[c] = supersample ? (at(0.25, 0.25) + at(0.75, 0.25) + at(0.25, 0.75) + at(0.75, 0.75)) / 4.0
                                 : at(0.5, 0.5);
        }
    }
}

// On false the raster is left untouched. Corner 0 to corner 1 is taken as the reading direction
// and becomes the raster's x axis.
bool plan(Upright& raster, const Quad& crop) {
    if (!finite(crop)) return false;
    const Point edge = minus(crop[1], crop[0]);
    const double t = length(edge);
    if (!(t >= kMinCropLength)) return false;
    // Shrinks large crops so that a module is at most 3 raster pixels, and never enlarges small
    // ones. An edge of 570 gives scale 2, module 3 and width 1.6 * 570 / 2 = 456; an edge of 190
    // keeps scale 1, with module 2 and width 304.
    const double scale = std::max(t / 95.0 / 3.0, 1.0);
    const double side = static_cast<double>(kMaxSide);
    // The floor of 0.3 * t keeps a very flat crop from yielding too few rows: with t = 190 and
    // sides of 10, the span is 57 rather than 16.
    const double height_span = std::max(1.6 * std::max(length(minus(crop[3], crop[0])), length(minus(crop[2], crop[1]))),
                                        0.3 * t);
    // The cap applies to the size and not to the scale, so a capped raster covers less of the
    // surroundings instead of becoming coarser.
    const auto width = saturate_cast<std::uint64_t>(std::round(std::min(1.6 * t / scale, side)));
    const auto height = saturate_cast<std::uint64_t>(std::round(std::min(height_span / scale, side)));
    if (width < 64 || height < 8) return false;
    raster.scale = scale;
    raster.module = t / 95.0 / scale;
    raster.width = width;
    raster.height = height;
    raster.along = {edge.x / t * scale, edge.y / t * scale};
    raster.across = {-raster.along.y, raster.along.x};
    const Point centre{(crop[0].x + crop[1].x + crop[2].x + crop[3].x) / 4.0,
                       (crop[0].y + crop[1].y + crop[2].y + crop[3].y) / 4.0};
    const double half_w = static_cast<double>(width) / 2.0;
    const double half_h = static_cast<double>(height) / 2.0;
    // Puts the raster's middle on the mean of the four corners, so the extra width is shared
    // equally: 0.3 * t on either side when the cap does not apply.
    raster.origin = {centre.x - half_w * raster.along.x - half_h * raster.across.x,
                     centre.y - half_w * raster.along.y - half_h * raster.across.y};
    raster.values.assign(width * height, 0.0);
    return true;
}

std::vector<double> row_gradients(std::span<const double> segment) {
    std::vector<double> out;
    if (segment.size() < 2) return out;
    out.reserve(segment.size() - 1);
    for (std::size_t i = 1; i < segment.size(); ++i) out.push_back(std::fabs(segment[i] - segment[i - 1]));
    return out;
}

// The taps are symmetric about index r and not normalised; the caller divides by their sum. sigma
// must not be zero.
std::vector<double> gaussian_taps(std::uint64_t r, double sigma) {
    std::vector<double> taps;
    taps.reserve(2 * r + 1);
    for (std::uint64_t i = 0; i <= 2 * r; ++i) {
        const double d = (static_cast<double>(i) - static_cast<double>(r)) / sigma;
        taps.push_back(std::exp(-0.5 * d * d));
    }
    return taps;
}

void deghost(const Upright& raster, bool backward, double shift, std::vector<double>& out) {
    out = raster.values;
    const std::uint64_t w = raster.width;
    const double floor_shift = std::floor(shift);
    // The delay is at least one sample, so that row[j - k] is an earlier sample and not row[j]
    // itself. A shift of 2.4 gives k = 2 and frac = 0.4, mixing 0.6 of the sample 2 back with 0.4
    // of the one 3 back.
    const std::uint64_t k = std::max<std::uint64_t>(saturate_cast<std::uint64_t>(floor_shift), 1);
    const double frac = std::max(shift - static_cast<double>(k), 0.0);
    for (std::uint64_t r = 0; r < raster.height; ++r) {
        double* row = out.data() + r * w;
        // Reversing the row lets the same loop remove a ghost lying on the other side; the second
        // reversal restores the column order.
        if (backward) std::reverse(row, row + w);
        // Must run upwards: the delayed samples read here are already corrected, which is what the
        // inverse needs. The first k samples have no predecessor and stay as they are.
        for (std::uint64_t j = k; j < w; ++j) {
            // At j = k the farther sample would lie before the row and the unsigned index would
            // wrap, so sample 0 is used.
            const std::uint64_t further = j >= k + 1 ? j - k - 1 : 0;
            row[j] = 1.5 * row[j] - 0.5 * ((1.0 - frac) * row[j - k] + frac * row[further]);
        }
        if (backward) std::reverse(row, row + w);
    }
}

// Sharpens along rows by repeated correction: blur the current estimate, then add back whatever
// the blurred estimate lacks compared with the raster. out and scratch must be different vectors,
// as the blur reads one while writing the other.
void deconvolve(const Upright& raster, std::vector<double>& out, std::vector<double>& scratch) {
    const double sigma = 0.7 * raster.module;
    // Three sigmas on each side: a module of 3 gives sigma 2.1, r = 7 and 15 taps.
    const std::uint64_t r = std::max<std::uint64_t>(saturate_cast<std::uint64_t>(std::ceil(3.0 * sigma)), 1);
    const std::vector<double> taps = gaussian_taps(r, sigma);
    double sum = 0;
    for (double t : taps) sum += t;
    const std::uint64_t w = raster.width;
    out = raster.values;
    scratch.resize(out.size());
    const auto width = static_cast<std::int64_t>(w);
    for (int round = 0; round < 3; ++round) {
        for (std::uint64_t row = 0; w > 0 && row < raster.height; ++row) {
            const double* x = out.data() + row * w;
            double* b = scratch.data() + row * w;
            // Every output sums its taps in tap order, as one running sum per column: the columns
            // advance together one tap at a time. Columns whose tap falls off the row read the
            // nearer end sample.
            std::fill(b, b + w, 0.0);
            for (std::uint64_t i = 0; i < taps.size(); ++i) {
                const double t = taps[i];
                const std::int64_t d = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(r);
                // Columns before lo would read left of the row, those from hi on right of it. With
                // width 10, d = -3 gives lo = 3 and hi = 10, while d = 3 gives lo = 0 and hi = 7.
                // The clamps also cover a tap reaching farther than the whole row.
                const std::int64_t lo = std::clamp<std::int64_t>(-d, 0, width);
                const std::int64_t hi = std::max(lo, std::min(width - d, width));
                add_scaled(b, b + lo, t, x[0]);
                if (hi > lo) add_scaled_shifted(b + lo, b + hi, t, x + lo + d);
                add_scaled(b + hi, b + width, t, x[w - 1]);
            }
            // Dividing by the tap sum keeps a flat row at its level, so flat areas receive no
            // correction.
            for (std::uint64_t c = 0; c < w; ++c) b[c] = b[c] / sum;
        }
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = out[i] + (raster.values[i] - scratch[i]);
    }
}

// Returns true only for a blurred crop, and then with every row filled. On false just the middle
// band has been sampled and the other rows are still zero from plan.
bool measure_and_fill_blurred(Upright& raster, const sampling::ImageView& image, std::vector<double>& scratch) {
    // For a height of 100 the band is rows 42 to 57; for the minimum height of 8 it is row 3
    // alone.
    const std::uint64_t first = 21 * raster.height / 50;
    const std::uint64_t end = 29 * raster.height / 50;
    raster.fill(image, first, end);
    const std::uint64_t c0 = raster.width / 5;
    const std::uint64_t c1 = 4 * raster.width / 5;
    std::vector<double> ratios;
    if (c1 >= c0 + 2) {
        const std::size_t n = c1 - c0;
        for (std::uint64_t r = first; r < end; ++r) {
            const std::span<const double> segment(raster.values.data() + r * raster.width + c0, n);
            // Works on a copy, because nth reorders its input and the gradients below need the
            // samples in column order.
            scratch.assign(segment.begin(), segment.end());
            const double hi = nth(scratch, quantile_index(n, 0.95));
            const double lo = nth(scratch, quantile_index(n, 0.05));
            // Rows with little contrast say nothing about sharpness, and skipping them keeps the
            // divisor below well above zero.
            if (!(hi - lo > 20)) continue;
            std::vector<double> gradients = row_gradients(segment);
            const double g = nth(gradients, quantile_index(n - 1, 0.95));
            // Steep step relative to the row's contrast: an edge crossing the full range in one
            // pixel scores about 1, one spread evenly over four pixels about 0.25.
            ratios.push_back(g / (hi - lo));
        }
    }
    // Without a single row of enough contrast the crop counts as not blurred.
    if (ratios.empty()) return false;
    const double median = nth(ratios, quantile_index(ratios.size(), 0.5));
    if (median > 0.6) return false;
    raster.fill(image, 0, first);
    raster.fill(image, end, raster.height);
    return true;
}

void to_bytes(std::span<const double> values, std::vector<std::uint8_t>& out) {
    out.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // NaN is replaced first, since clamp would let it through and converting it to an integer
        // is undefined. The sharpening filters can overshoot 0..255, hence the clamp.
        const double v = std::isnan(values[i]) ? 0.0 : std::clamp(values[i], 0.0, 255.0);
        // std::round of a value in 0..255: the whole part plus one from a half up (the fraction
        // of such a value is exact).
        const auto whole = static_cast<std::uint32_t>(v);
        out[i] = static_cast<std::uint8_t>(whole + (v - static_cast<double>(whole) >= 0.5 ? 1u : 0u));
    }
}

// Adds at most one barcode to primary. Finding nothing is not an error: the status differs from
// kGoOn only when rescan or contradicted fails. known may be null, in which case nothing is
// remembered.
std::uint8_t recover_deblurred_crops(Workspace& work, const sampling::ImageView& image,
                                     std::span<const Envelope> envelopes, std::vector<frame::Barcode>& primary,
                                     const Rescan& rescan, const Contradiction& contradicted, Outcomes* known) {
    constexpr std::uint8_t kGoOn = sampling::kNoErrorStatus;
    // The best confident envelope; equal scores keep their list order.
    const Envelope* best = nullptr;
    for (const Envelope& e : envelopes) {
        // Written as a negation so that a NaN score is skipped as well.
        if (!(e.score >= 0.9)) continue;
        if (best == nullptr || total_order_less(best->score, e.score)) best = &e;
    }
    if (best == nullptr) return kGoOn;
    const Quad crop = best->quad;
    for (const frame::Barcode& b : primary)
        if (geometry::overlap_quads(b.polygon, crop).first > 0.3) return kGoOn;

    // A pass over a source that an earlier one deblurred at this crop takes its raster and
    // rescans; the same samples give the same raster and the same variants, bit for bit.
    CropOutcome* outcome = nullptr;
    if (known) {
        const auto same = [&](const CropOutcome& o) {
            // The score is part of the key because it is passed on to rescan. The image is not, so
            // one list of outcomes must serve one source only.
            return same_bits(o.crop, crop) && same_bits(o.score, best->score);
        };
        const auto it = std::find_if(known->begin(), known->end(), same);
        if (it != known->end()) {
            // A crop found unsuitable or sharp is remembered too, which saves sampling it again.
            if (!it->blurred) return kGoOn;
            outcome = &*it;
        }
    }
    if (!outcome) {
        // With a list, the raster is built inside its new entry so that it outlives this call;
        // otherwise the workspace's raster is reused.
        Upright& fresh = known ? known->emplace_back().raster : work.raster;
        const bool blurred = plan(fresh, crop) && measure_and_fill_blurred(fresh, image, work.scratch);
        if (known) {
            outcome = &known->back();
            outcome->crop = crop;
            outcome->score = best->score;
            outcome->blurred = blurred;
            if (!blurred) outcome->raster = Upright{};  // never read again
        }
        if (!blurred) return kGoOn;
    }
    const Upright& raster = outcome ? outcome->raster : work.raster;

    // The rescan sees only the raster, so the region must be given in raster coordinates.
    const Envelope region{raster.to_raster(crop), best->score};
    for (std::size_t variant = 0; variant < kVariants; ++variant) {
        std::vector<frame::Barcode> rescanned;
        const std::vector<frame::Barcode>* found = outcome && outcome->found[variant] ? &*outcome->found[variant] : nullptr;
        if (!found) {
            // Variants 0 and 1 remove a ghost from either direction and later ones deconvolve. A
            // module of 3 gives a shift of 2.4.
            if (variant < 2)
                deghost(raster, variant == 1, 0.8 * raster.module, work.variant);
            else
                deconvolve(raster, work.variant, work.scratch);
            to_bytes(work.variant, work.bytes);
            // The view borrows work.bytes, which the next variant overwrites.
            const sampling::ImageView view{work.bytes.data(), work.bytes.size(), raster.width, raster.height, 1,
                                           raster.width};
            auto scanned = rescan(view, region);
            // Returns before anything is stored, so a failed rescan is not remembered as an empty
            // result.
            if (!scanned) return sampling::error_code(scanned.error());
            rescanned = std::move(*scanned);
            found = &rescanned;
            // The move empties the local list, so found has to point at the stored one. An empty
            // result is stored as well and spares the next pass the filter.
            if (outcome) found = &outcome->found[variant].emplace(std::move(rescanned));
        }
        for (const frame::Barcode& b : *found) {
            if (b.support < 4) continue;
            const Quad mapped = raster.to_image(b.polygon);
            if (geometry::overlap_quads(mapped, crop).first < 0.3) continue;
            // Digits already in primary are not added twice. This and the next check run on
            // remembered results too, since primary may differ between passes.
            if (std::any_of(primary.begin(), primary.end(),
                            [&](const frame::Barcode& p) { return p.digits == b.digits; }))
                continue;
            auto refuted = contradicted(mapped, b.digits);
            if (!refuted) return sampling::error_code(refuted.error());
            if (*refuted) continue;
            // The polygon is stored in image coordinates, unlike the remembered one, and the first
            // accepted barcode ends the search over the remaining variants.
            primary.push_back(frame::Barcode{{}, mapped, b.support, b.axis, b.digits});
            return kGoOn;
        }
    }
    return kGoOn;
}

}  // namespace brontive::deblur
