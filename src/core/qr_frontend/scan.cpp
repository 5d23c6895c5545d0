/*
 * Reads the QR Codes of one gray frame in one or two detector passes and merges them into a single
 * Scan. plan() picks the variant range of each pass. scan_impl() checks the sizes, searches the
 * frame, then searches a sharpened copy if the plan has one, with both passes adding to the same
 * Regions.
 */
#include "core/qr_frontend/scan.h"

#include <algorithm>
#include <vector>

#include "core/modes.h"
#include "core/qr_frontend/binarization.h"
#include "core/qr_frontend/detect.h"
#include "core/qr_frontend/sharpen.h"
#include "multiformat/detections/regions.h"
#include "multiformat/scan/scan_groups.h"
#include "support/error.h"

namespace brontive::qr_frontend {

using multiformat::Detection;

Plan plan(bool low_contrast, multiformat::ScanDepth effort, std::uint64_t pixels) noexcept {
    if (low_contrast) return {{4, 8, false}, std::nullopt};
    if (effort < multiformat::ScanDepth::Thorough) return {{0, 4, false}, std::nullopt};
    const Pass pass{0, 6, effort >= multiformat::ScanDepth::Exhaustive};
    // The limit is inclusive: 1024 × 1024 = 1,048,576 pixels still get the sharpened pass, one
    // pixel more does not.
    return {pass, pixels <= kMaxSharpenedPixels ? std::optional<Pass>(pass) : std::nullopt};
}

void scan_impl(const CoreMode& mode, multiformat::Scan& out, std::span<const std::uint8_t> gray,
               std::uint64_t width, std::uint64_t height, bool low_contrast, multiformat::ScanDepth effort) {
    ensure(mode.low_contrast_switch || !low_contrast, "low-contrast QR scan in a core without it");
    out = multiformat::Scan{};
    // The order matters: the zero tests protect the division, and the overflow test protects the
    // product. out was reset above, so an early return leaves it empty.
    if (width == 0 || height == 0 || height > UINT64_MAX / width || gray.size() < width * height) {
        return;
    }
    const std::uint64_t pixels = width * height;
    const std::span<const std::uint8_t> frame = gray.first(static_cast<std::size_t>(pixels));
    const Plan passes = plan(low_contrast, effort, pixels);

    multiformat::regions::Regions regions;
    std::vector<Detection> kept;
    bool truncated = false;
    {
        // The block ends the life of this Images, so the frame's variants are freed before the
        // sharpened pass builds its own.
        binarization::Images images(frame, width, height);
        auto [found, cut] = qr_detect::detect_with_recovery(
            width, height, regions, images, passes.frame.first, passes.frame.end, passes.frame.curved);
        kept = std::move(found);
        truncated = cut;
    }
    if (passes.sharpened) {
        const std::vector<std::uint8_t> sharp = qr_enhance::sharpen(frame, width, height);
        binarization::Images images(sharp, width, height);
        auto [found, cut] = qr_detect::detect_with_recovery(width, height, regions, images,
                                                            passes.sharpened->first,
                                                            passes.sharpened->end,
                                                            passes.sharpened->curved);
        truncated = truncated || cut;
        for (Detection& d : found) {
            // kept grows inside the loop, so a detection is also compared with earlier ones of the
            // sharpened pass; on a repeat the one already kept stays.
            if (!multiformat::repeats_detection(kept, d)) kept.push_back(std::move(d));
        }
    }

    out.detections = multiformat::distinct_by_support(std::move(kept));
    // Runs after the merge, so that a region one pass left undecoded is held against the symbols
    // decoded by the other.
    multiformat::regions::retain_uncovered(regions.regions, out.detections);
    out.regions = std::move(regions.regions);
    out.lines = 0;
    out.truncated = truncated || regions.overflow;
}

multiformat::Scan scan_with_effort(std::span<const std::uint8_t> gray, std::uint64_t width,
                                   std::uint64_t height, multiformat::ScanDepth effort) {
    multiformat::Scan scan;
    scan_impl(kLow, scan, gray, width, height, kPlainContrast, effort);
    return scan;
}

}  // namespace brontive::qr_frontend
