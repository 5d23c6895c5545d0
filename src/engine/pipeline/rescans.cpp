/*
 * Gives a scan with unread proposals further chances by running nested scans on smoothed or
 * reduced pixels. The crop route ranks unread proposals by guard patterns, tries one smoothed
 * crop, and moves on to reduced crops if the primary list is still empty. The whole-image route
 * shrinks the full source once. On both routes the polygons found are mapped back to source
 * coordinates and must pass the source tests before they join `frame.primary`. The passes share
 * the workspace buffers, so a view into them is good until the next reduction or restoration. A
 * status other than `kGoOn` is an error and ends the pass at once.
 */
#include "engine/pipeline/rescans.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/geometry/quads.h"

namespace brontive::pipeline {
namespace {

// Returned both when a pass finds nothing and when it adds barcodes, so callers look at the
// primary list to tell the two apart.
constexpr std::uint8_t kGoOn = sampling::kNoErrorStatus;

// Equal digits count as known wherever they lie, while different digits are turned away on any
// positive overlap, however small.
bool known_or_touching(std::span<const frame::Barcode> primary, const frame::Barcode& found) noexcept {
    return std::any_of(primary.begin(), primary.end(), [&](const frame::Barcode& b) {
        return b.digits == found.digits || geometry::overlap_quads(found.polygon, b.polygon).first > 0;
    });
}

// Indices of the proposals that pass `keep`, most guard patterns first, ties in proposal order.
template <class Keep>
std::vector<std::size_t> by_guard(std::span<const Envelope> proposals, std::span<const CandidateEvidence> candidates,
                                  Keep keep) {
    // The two lists are matched by index, so the loop stops at the shorter one and the returned
    // indices are valid in both. Candidates that already have tracks are dropped before `keep` is
    // asked.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < proposals.size() && i < candidates.size(); ++i)
        if (!candidates[i].tracks && keep(i)) out.push_back(i);
    // The stable sort keeps equal guard counts in proposal order, which makes the choice of the
    // first entries repeatable.
    std::stable_sort(out.begin(), out.end(),
                     [&](std::size_t a, std::size_t b) { return candidates[a].guard_pass > candidates[b].guard_pass; });
    return out;
}

// The smoothed crop of the best unread proposal, scanned as one region.
std::uint8_t smoothed_crop(restoration::Workspace& work, const restoration::Services& services,
                           const sampling::ImageView& image, std::span<const Quad> hints,
                           std::span<const Envelope> proposals, PassFrame frame) {
    // A proposal qualifies with at least 4 guard patterns, or on a score of 0.95 or more alone.
    // Since the order follows guard patterns, a proposal let in by its score comes first only if
    // no other entry has more of them.
    const std::vector<std::size_t> order = by_guard(proposals, frame.candidates, [&](std::size_t i) {
        return frame.candidates[i].guard_pass > 3 || proposals[i].score >= 0.95;
    });
    if (order.empty()) return kGoOn;
    const Envelope& region = proposals[order.front()];
    const restoration::CropBox box = restoration::crop_box(region.quad, image.width, image.height);
    // The pass stops here rather than trying the next proposal. Boxes above `kCropPixels` are left
    // to the reduced crops, whose filter takes just those.
    if (box.width() < 3 || box.height() < 3 || box.area() > kCropPixels) return kGoOn;
    restoration::restore_with_kernel<restoration::kSmoothKernel>(restoration::crop_view(image, box), work.restored,
                                                                 work.scratch);
    const sampling::ImageView smoothed{work.restored.data(), work.restored.size(), box.width(), box.height(), 1,
                                       box.width()};
    // The crop is not resized, so moving between source and crop is a shift by the box corner:
    // with x0 = 76, source x 100 is crop x 24.
    const Point origin{static_cast<double>(box.x0), static_cast<double>(box.y0)};
    const std::vector<Quad> crop_hints = restoration::hints_into(hints, origin, 1.0);
    auto nested = services.one_region(
        smoothed, Envelope{restoration::into_crop(region.quad, origin, 1.0), region.score}, crop_hints);
    if (!nested) return sampling::error_code(nested.error());
    frame.unfinished = frame.unfinished || nested->unfinished;
    for (const frame::Barcode& found : nested->barcodes) {
        // Support of 5 is asked here, against 3 on reduced pixels. The overlap test then drops
        // reads lying mostly outside the region, which the widened crop can also contain.
        if (found.support < 5) continue;
        const frame::Barcode mapped =
            restoration::with_polygon(found, restoration::from_crop(found.polygon, origin, 1.0));
        if (geometry::overlap_quads(mapped.polygon, region.quad).first < 0.3) continue;
        // The primary list grows inside this loop, so a second read with the same digits from this
        // nested scan is dropped as well.
        if (known_or_touching(frame.primary, mapped)) continue;
        auto accepted = services.source_accepts(image, mapped);
        if (!accepted) return sampling::error_code(accepted.error());
        if (!*accepted) continue;
        frame.primary.push_back(mapped);
    }
    return kGoOn;
}

// Large unread regions reduced to about the crop budget, rescanned as reduced and then restored.
std::uint8_t reduced_crops(restoration::Workspace& work, const restoration::Services& services,
                           const sampling::ImageView& image, std::span<const Quad> hints,
                           std::span<const Envelope> proposals, PassFrame frame) {
    const auto area = [&](std::size_t i) {
        return restoration::crop_box(proposals[i].quad, image.width, image.height).area();
    };
    // One guard pattern is enough here. Without any, the proposal needs both a score of 0.9 and at
    // least 2 forward blur windows.
    const std::vector<std::size_t> order = by_guard(proposals, frame.candidates, [&](std::size_t i) {
        const CandidateEvidence& c = frame.candidates[i];
        return (c.guard_pass > 0 || (proposals[i].score >= 0.9 && c.forward_blur_windows > 1)) &&
               area(i) > kCropPixels;
    });
    // The limit of two counts proposals looked at, so one skipped for its scale still uses up a
    // turn.
    for (std::size_t k = 0; k < order.size() && k < 2; ++k) {
        const Envelope& region = proposals[order[k]];
        const restoration::CropBox box = restoration::crop_box(region.quad, image.width, image.height);
        // Area shrinks with the square of the scale, hence the root: a box of four times the
        // budget gets scale 0.5. Below 0.2 the box is over 25 times the budget and is skipped. The
        // filter above ensures a positive area, so the division is defined.
        const double scale = std::sqrt(static_cast<double>(kCropPixels) / static_cast<double>(box.area()));
        if (scale < 0.2) continue;
        restoration::reduce_gray(restoration::crop_view(image, box), scale, work.reduced);
        const Point origin{static_cast<double>(box.x0), static_cast<double>(box.y0)};
        // One record serves both attempts below, because restoring keeps the reduced raster's size
        // and so its coordinates.
        const restoration::ReducedCrop record{restoration::hints_into(hints, origin, scale), box.x0, box.y0, scale,
                                              region.quad};
        auto admitted = restoration::admit_reduced_reads(services, image, record, work.reduced.view(), frame);
        if (!admitted) return sampling::error_code(admitted.error());
        // A read from the plain reduced crop settles this region, and the restoration is left out.
        // The next region is still tried.
        if (*admitted) continue;
        // Reads `work.reduced` and writes `work.restored`. They must stay separate buffers, since
        // the source view has to remain intact while the output is filled.
        restoration::restore_with_kernel<restoration::kSmoothKernel>(work.reduced.view(), work.restored,
                                                                     work.scratch);
        const sampling::ImageView restored{work.restored.data(), work.restored.size(), work.reduced.width,
                                           work.reduced.height, 1, work.reduced.width};
        admitted = restoration::admit_reduced_reads(services, image, record, restored, frame);
        if (!admitted) return sampling::error_code(admitted.error());
    }
    return kGoOn;
}

}  // namespace

std::uint8_t recover_unread_crops(const Passes& passes, restoration::Workspace& work,
                                  const restoration::Services& services, const sampling::ImageView& image,
                                  std::span<const Quad> hints, std::span<const Envelope> proposals, PassFrame frame) {
    if (!passes.unread_crops) return kGoOn;
    if (const std::uint8_t status = smoothed_crop(work, services, image, hints, proposals, frame); status != kGoOn)
        return status;
    // Reduced crops are the fallback for a scan that still has no barcode at all, so one read from
    // any earlier step is enough to leave them out.
    if (!frame.primary.empty()) return kGoOn;
    return reduced_crops(work, services, image, hints, proposals, frame);
}

std::uint8_t recover_downscaled(const Passes& passes, restoration::Workspace& work,
                                const restoration::Services& services, const sampling::ImageView& image,
                                std::span<const Quad> hints, PassFrame frame) {
    if (!passes.downscaled) return kGoOn;
    const std::uint64_t longer = std::max(image.width, image.height);
    if (longer < kDownscaleFrom) return kGoOn;
    // Shrinking is worth a scan if some candidate showed a guard pattern or at least 2 forward
    // blur windows. An empty candidate list also ends the pass here.
    if (std::none_of(frame.candidates.begin(), frame.candidates.end(), [](const CandidateEvidence& c) {
            return c.guard_pass > 0 || c.forward_blur_windows > 1;
        }))
        return kGoOn;
    // A 3072 x 2048 image gets scale 768 / 3072 = 0.25 and becomes 768 x 512. A corner found at x
    // = 100 there maps back to x = 400.
    const double scale = kDownscaleTo / static_cast<double>(longer);
    restoration::reduce_gray(image, scale, work.reduced);
    const std::vector<Quad> scaled = restoration::hints_into(hints, Point{0, 0}, scale);
    // The nested scan runs without recovery passes, so the workspace's raster stays intact.
    auto nested = services.nested(work.reduced.view(), scaled, kPrimaryUnmerged);
    if (!nested) return sampling::error_code(nested.error());
    frame.unfinished = frame.unfinished || nested->unfinished;
    for (const frame::Barcode& found : nested->barcodes) {
        if (found.support < 3) continue;
        const frame::Barcode mapped =
            restoration::with_polygon(found, restoration::from_crop(found.polygon, Point{0, 0}, scale));
        // Digits alone decide here, unlike in the crop passes: a read with new digits may overlap
        // a primary barcode and still go on to the source tests.
        if (std::any_of(frame.primary.begin(), frame.primary.end(),
                        [&](const frame::Barcode& b) { return b.digits == mapped.digits; }))
            continue;
        auto accepted = services.source_accepts(image, mapped);
        if (!accepted) return sampling::error_code(accepted.error());
        if (!*accepted) continue;
        frame.primary.push_back(mapped);
    }
    return kGoOn;
}

}  // namespace brontive::pipeline
