// Short-crop recovery.
#include "engine/short_crop/short_crop.h"

#include <algorithm>
#include <cmath>

#include "core/modes.h"
#include "core/stripes/detector.h"
#include "engine/fast_linear/recovery.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/merge.h"
#include "engine/modes.h"
#include "support/format.h"
#include "support/numeric.h"

namespace brontive::short_crop {

namespace {
// Decimated pixels that all crops of one call may hand to the detector. Two crops at kCropCap use
// exactly this much (2 × 32,768), so the first cannot starve the second.
constexpr std::uint64_t kPixelBudget = 65'536;
constexpr std::uint64_t kCropCap = 32'768;
constexpr std::uint64_t kMaxCropArea = 1'048'576;
constexpr std::size_t kMaxCrops = 2;
constexpr std::size_t kMappedEnvelopes = 2;

double length(const Quad& q) { return std::hypot(q[1].x - q[0].x, q[1].y - q[0].y); }
double width(const Quad& q) { return std::hypot(q[3].x - q[0].x, q[3].y - q[0].y); }

double overlap(const Quad& a, const read::Polygon& b) {
    return geometry::overlap_quads(a, Quad::from_coordinates(b)).first;
}

// A whole-pixel bound truncated towards zero and kept inside [0, limit].
std::uint64_t bound(double v, std::uint64_t limit) {
    // The sign test must precede the unsigned cast, which would turn a negative into a huge value.
    // With limit 640, -3.5 gives 0 and 700.9 gives 640.
    const auto t = saturate_cast<std::int64_t>(std::trunc(v));
    if (t < 0) return 0;
    return std::min(static_cast<std::uint64_t>(t), limit);
}

// The crop's pixels: a view into the image for step 1, else a decimated packed copy.
struct Crop {
    // Empty for step 1. Otherwise the view points into this buffer: moving a Crop keeps the view
    // valid, while a copy would still refer to the original's pixels.
    std::vector<std::uint8_t> pixels;
    sampling::ImageView view;
};

Crop cut(const sampling::ImageView& image, std::uint64_t x0, std::uint64_t y0, std::uint64_t cw, std::uint64_t ch,
         std::uint64_t s) {
    Crop crop;
    const std::uint64_t c = image.channels;
    if (s == 1) {
        const std::uint64_t offset = y0 * image.stride + x0 * c;
        crop.view = sampling::ImageView{image.data + offset, image.length - offset, cw, ch, c, image.stride};
        return crop;
    }
    // Each s × s block gives its middle pixel, without averaging. With cw = 100 and s = 3, w is 33
    // and the columns read are 1, 4 … 97, so no read passes the crop's edge.
    const std::uint64_t w = cw / s, h = ch / s, half = s / 2;
    crop.pixels.resize(w * h * c);
    for (std::uint64_t j = 0; j < h; ++j)
        for (std::uint64_t i = 0; i < w; ++i) {
            const std::uint8_t* src = image.data + (y0 + half + j * s) * image.stride + (x0 + half + i * s) * c;
            std::copy(src, src + c, crop.pixels.data() + (j * w + i) * c);
        }
    crop.view = sampling::ImageView{crop.pixels.data(), crop.pixels.size(), w, h, c, w * c};
    return crop;
}

}  // namespace

std::vector<Envelope> eligible_proposals(std::span<const Envelope> proposals, std::span<const read::Read> reads) {
    std::vector<Envelope> out;
    for (const Envelope& p : proposals) {
        const double l = length(p.quad), w = width(p.quad);
        // The negated conjunction also drops a proposal whose score or length is NaN.
        if (!(p.score >= 0.8 && l >= 24.0 && l >= 1.5 * w)) continue;
        if (std::any_of(reads.begin(), reads.end(), [&](const read::Read& r) { return overlap(p.quad, r.polygon) != 0.0; }))
            continue;
        out.push_back(p);
    }
    return out;
}

std::optional<std::uint64_t> crop_step(std::uint64_t cw, std::uint64_t ch, std::uint64_t budget) {
    if (cw <= 2 || ch <= 2 || cw * ch > kMaxCropArea || budget < 256) return std::nullopt;
    const std::uint64_t cap = std::min(budget, kCropCap);
    // The smallest step whose decimated area fits is taken: 600 × 300 leaves 45,000 pixels at step
    // 2, still over 32,768, and 20,000 at step 3.
    std::uint64_t s = 1;
    while ((cw / s) * (ch / s) > cap) ++s;
    // Thin crops end here: 100,000 × 10 passes the area limit but needs step 6, which leaves a
    // single row.
    if (cw / s < 3 || ch / s < 3) return std::nullopt;
    return s;
}

Expected<std::size_t, sampling::Error> recover(stripes::Detector& detector, const sampling::ImageView& image,
                                               std::span<const Envelope> proposals, std::uint32_t formats,
                                               fast_linear::Sampler<fast_linear::kMedium>& sampler,
                                               std::vector<read::Read>& reads) {
    // The crops read the image directly, so it must hold every pixel it claims.
    if (const auto error = sampling::layout_error(image)) return unexpected(*error);
    std::vector<Envelope> eligible = eligible_proposals(proposals, reads);
    // Longest first, then highest score, with full ties left in proposal order. This order decides
    // which proposals get the few crops.
    std::stable_sort(eligible.begin(), eligible.end(), [](const Envelope& a, const Envelope& b) {
        const int by_length = total_order_compare(length(b.quad), length(a.quad));
        if (by_length != 0) return by_length < 0;
        return total_order_less(b.score, a.score);
    });
    std::vector<Envelope> taken;
    for (const Envelope& p : eligible) {
        if (taken.size() == kMaxCrops) break;
        const bool repeated = std::any_of(taken.begin(), taken.end(), [&](const Envelope& t) {
            return geometry::overlap_quads(p.quad, t.quad).first >= 0.5;
        });
        if (!repeated) taken.push_back(p);
    }

    std::size_t appended = 0;
    std::uint64_t budget = kPixelBudget;
    for (const Envelope& p : taken) {
        const Quad::Bounds box = p.quad.bounds();
        // A box of 100 … 200 by 50 … 90 gets mx = 29 and my = 16, so the crop runs 71 … 229 by 34
        // … 106.
        const double mx = 0.25 * (box.max_x - box.min_x) + 4.0;
        const double my = 0.3 * (box.max_y - box.min_y) + 4.0;
        const std::uint64_t x0 = bound(box.min_x - mx, image.width), x1 = bound(box.max_x + mx, image.width);
        const std::uint64_t y0 = bound(box.min_y - my, image.height), y1 = bound(box.max_y + my, image.height);
        // A box wholly outside the image has both bounds clamped to the same value; the zero size
        // then makes crop_step refuse it.
        const std::uint64_t cw = x1 > x0 ? x1 - x0 : 0, ch = y1 > y0 ? y1 - y0 : 0;
        const auto step = crop_step(cw, ch, budget);
        if (!step) continue;
        const std::uint64_t s = *step;
        const Crop crop = cut(image, x0, y0, cw, ch, s);
        // An error here or below ends the call, but reads appended from an earlier crop stay in
        // the list.
        if (const auto error = sampling::layout_error(crop.view)) return unexpected(*error);
        auto found = stripes::detect<stripes::kMedium>(detector, crop.view);
        if (!found) return unexpected(found.error());
        // The charge is the decimated size, not the area cut from the image.
        budget -= std::min(budget, crop.view.width * crop.view.height);

        std::vector<Envelope> mapped;
        // Must match the half-step offset in cut. With s = 3 and x0 = 71, crop column 10 maps to
        // 10 × 3 + 1 + 71 = 102, the very column cut read.
        const double shift = static_cast<double>(s / 2);
        for (std::size_t i = 0; i < std::min(found->proposals.size(), kMappedEnvelopes); ++i) {
            Envelope e = found->proposals[i];
            for (Point& c : e.quad.corners) {
                c.x = c.x * static_cast<double>(s) + shift + static_cast<double>(x0);
                c.y = c.y * static_cast<double>(s) + shift + static_cast<double>(y0);
            }
            mapped.push_back(e);
        }
        // The sweep runs on the full image, not on the decimated crop, so the polygons can be
        // compared with p and with the earlier reads directly.
        auto recovered = fast_linear::recovery::recover_proposals_variant<fast_linear::kMedium>(
            image, mapped, formats & (format::EAN8 | format::UPCE), sampler, fast_linear::Variant::contrast(0.0f));
        if (!recovered) return unexpected(recovered.error());
        auto merged = linear_duplicates::merge_reads(linear_duplicates::kMedium, std::move(recovered->reads), image,
                                                     linear_duplicates::kWithoutCode93,
                                                     linear_duplicates::kOutlinesOfMergesOnly);
        for (read::Read& r : merged) {
            const Quad rq = Quad::from_coordinates(r.polygon);
            if (format::is(r.format, format::UPCE) && length(rq) < 0.6 * length(p.quad)) continue;
            if (r.support < 4) continue;
            // The margins can bring neighbouring symbols into the crop; this drops reads that lie
            // mostly away from the proposal.
            if (geometry::overlap_quads(rq, p.quad).first < 0.3) continue;
            // The list already holds what earlier passes appended, so two crops cannot add the
            // same read. Equal format and text clash at any distance, so a second symbol with the
            // same content is not added.
            const bool clashes = std::any_of(reads.begin(), reads.end(), [&](const read::Read& k) {
                return overlap(rq, k.polygon) > 0.0 || (k.format == r.format && k.text == r.text);
            });
            if (clashes) continue;
            reads.push_back(std::move(r));
            ++appended;
        }
    }
    return appended;
}

}  // namespace brontive::short_crop
