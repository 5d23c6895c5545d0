// Restoration passes: unread regions whose candidates saw guard patterns are looked at again on
// a changed image, a sharpened crop rescanned by a nested scan, or (in the higher modes) the full
// image under a tight policy with long lines preferred; reads found there are admitted after the
// source checks. The gray reduction, the unsharp restoration, the crop boxes and the admission of
// reduced-crop reads are shared with the unread-crop and downscaled rescans.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/frame/barcode.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/pipeline/passes.h"
#include "support/expected.h"

namespace brontive::restoration {

// One byte per pixel, rows without padding.
struct GrayImage {
    std::vector<std::uint8_t> pixels;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    sampling::ImageView view() const noexcept { return {pixels.data(), pixels.size(), width, height, 1, width}; }
};

// Area-average reduction to gray at `scale` (output pixels per source pixel), each side at least
// 3; a colour pixel's gray is (77 R + 150 G + 29 B) >> 8. Into `out`, whose storage is reused.
void reduce_gray(const sampling::ImageView& image, double scale, GrayImage& out);

inline constexpr std::array<std::uint32_t, 5> kRestoreKernel{1, 4, 6, 4, 1};
inline constexpr std::array<std::uint32_t, 9> kSmoothKernel{1, 4, 11, 21, 26, 21, 11, 4, 1};

// Unsharp restoration with a separable odd-length kernel (one of the two above): the gray plane
// ((77 R + 150 G + 29 B + 128) >> 8 for colour) plus 1.5 times its difference from the smoothed
// plane, clamped to bytes. `out` gets width x height bytes; `scratch` is the reused horizontal pass.
template <const auto& Kernel>
void restore_with_kernel(const sampling::ImageView& image, std::vector<std::uint8_t>& out,
                         std::vector<std::uint32_t>& scratch);

// The box around a region's quad widened on each axis by 0.2 of its extent plus 4 px, low ends
// rounded down and high ends up, clamped to the image.
struct CropBox {
    std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint64_t width() const noexcept { return x1 > x0 ? x1 - x0 : 0; }
    std::uint64_t height() const noexcept { return y1 > y0 ? y1 - y0 : 0; }
    std::uint64_t area() const noexcept { return width() * height(); }
};
CropBox crop_box(const Quad& quad, std::uint64_t width, std::uint64_t height) noexcept;

// The source pixels inside the box, borrowed; the view's length runs to the end of the source
// buffer so that validation of the view protects it.
sampling::ImageView crop_view(const sampling::ImageView& image, const CropBox& box) noexcept;

// Corner by corner (p - origin) * scale, and back.
Quad into_crop(const Quad& quad, Point origin, double scale) noexcept;
Quad from_crop(const Quad& quad, Point origin, double scale) noexcept;
// Every hint quad taken into the crop.
std::vector<Quad> hints_into(std::span<const Quad> hints, Point origin, double scale);
// A barcode found on a crop or a changed image as it joins the primary list: the polygon in the
// source image, no candidate.
frame::Barcode with_polygon(const frame::Barcode& found, const Quad& polygon);

// The barcodes of a nested scan and its unfinished flag.
struct Rescanned {
    std::vector<frame::Barcode> barcodes;
    bool unfinished = false;
};

using Digits = std::array<std::uint8_t, 13>;

// What the passes ask of the stage driver that runs them; each answers an error kind or its
// result.
struct Services {
    // The crop rescan: the one-region core scan of the crop quad (with score 1.0) when other
    // linear symbologies are selected, else the stage driver with retail and recovery off.
    std::function<Expected<Rescanned, sampling::Error>(const sampling::ImageView& crop, std::span<const Quad> hints,
                                                       const Quad& crop_quad, bool merge)>
        crop;
    // The stage driver on a whole reduced image, retail and recovery off.
    std::function<Expected<Rescanned, sampling::Error>(const sampling::ImageView& image, std::span<const Quad> hints,
                                                       bool merge)>
        nested;
    // The core's one-region scan under the policy built for the region (collector without short
    // retail collection): validation, the multi-line scan and the reconciliation.
    std::function<Expected<Rescanned, sampling::Error>(const sampling::ImageView& image, const Envelope& region,
                                                       std::span<const Quad> hints)>
        one_region;
    // The core's frame scan of the full image over the quads under the tight policy, with the
    // long-line switch set for the scan only.
    std::function<Expected<Rescanned, sampling::Error>(const sampling::ImageView& image, std::span<const Quad> quads,
                                                       const pipeline::ThresholdLimits& limits)>
        threshold;
    // The source contradiction test with the scanner's line sampler (true: contradicted).
    std::function<Expected<bool, sampling::Error>(const sampling::ImageView& image, const Quad& polygon,
                                                  const Digits& digits)>
        contradicted;
    // The source agreement test.
    std::function<bool(const sampling::ImageView& image, const Quad& polygon, const Digits& digits)> agrees;

    // Both tests on the source for a read of a changed image: it agrees and nothing contradicts it.
    Expected<bool, sampling::Error> source_accepts(const sampling::ImageView& image,
                                                   const frame::Barcode& read) const;
};

// Rasters and crops, owned by the scanner and reused.
struct Workspace {
    GrayImage reduced;
    std::vector<std::uint8_t> restored;
    std::vector<std::uint32_t> scratch;
};

// A region chosen by a pass: its proposal's index and the proposal.
struct Region {
    std::size_t index = 0;
    Envelope proposal;
};

// The proposals whose candidate exists, has no tracks and saw more than `min_guard` guard
// patterns, and that no protected barcode covers 30 % of; most guard patterns first, ties in
// proposal order.
std::vector<Region> unread_regions(std::span<const Envelope> proposals,
                                   std::span<const pipeline::CandidateEvidence> candidates,
                                   std::span<const frame::Barcode> protected_list, std::uint64_t min_guard);

// The primary list merged, as a protected list of what is already read.
std::vector<frame::Barcode> protected_list(const pipeline::Passes& passes, std::span<const frame::Barcode> primary,
                                           const sampling::ImageView& image);

// A reduced (or smoothed) crop of a region: hints in crop pixels, the crop's origin in the source,
// crop pixels per source pixel and the region's quad in the source.
struct ReducedCrop {
    std::vector<Quad> hints;
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    double scale = 1;
    Quad region;
};

// Rescans the crop (merge off) and admits its barcodes mapped back to the source: support 3,
// lying in the region, digits new anywhere and touching no other barcode, agreeing with the
// source and not contradicted. Whether one was admitted.
Expected<bool, sampling::Error> admit_reduced_reads(const Services& services, const sampling::ImageView& image,
                                                    const ReducedCrop& crop, const sampling::ImageView& crop_image,
                                                    pipeline::PassFrame frame);

// Sharpened crops of the best unread regions, rescanned and admitted with support 5 in their
// region, apart from known barcodes, not contradicted. `single` is the driver's request for one
// region with the larger budget.
std::uint8_t recover_restored_regions(const pipeline::Passes& passes, Workspace& work, const Services& services,
                                      const sampling::ImageView& image, std::span<const Quad> hints,
                                      std::span<const Envelope> proposals, pipeline::PassFrame frame, bool single);

// The best two regions with guard patterns rescanned in the full image under the tight policy;
// support 4, apart from known barcodes, not contradicted. Nothing in modes without the pass.
std::uint8_t recover_threshold_regions(const pipeline::Passes& passes, const Services& services,
                                       const sampling::ImageView& image, std::span<const Envelope> proposals,
                                       pipeline::PassFrame frame);

}  // namespace brontive::restoration
