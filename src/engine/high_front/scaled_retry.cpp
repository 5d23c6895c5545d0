/*
 * Searches a resized grayscale copy of the image for matrix codes and returns the finds in the
 * original image's coordinates. The copy is sampled without blending, scanned, and at thorough
 * depth searched again by grid recovery and perhaps at low contrast. All finds stay in copy
 * coordinates until one final mapping.
 */
#include "engine/high_front/scaled_retry.h"

#include <algorithm>

#include "core/qr_frontend/scan.h"
#include "engine/qr_grid/recover.h"

namespace brontive::formats {

// Adding half the divisor rounds to nearest: side 333 of 1000 with target 500 gives 167000 / 1000
// = 167. Results below 3 become 3.
std::uint64_t scaled_length(std::uint64_t side, std::uint64_t long_side, std::uint64_t target) noexcept {
    if (long_side == 0) return 3;
    // 128-bit products: a side times a target cannot wrap, whatever the caller passes.
    const auto scaled = (static_cast<unsigned __int128>(long_side / 2) +
                         static_cast<unsigned __int128>(side) * target) /
                        long_side;
    return std::max<std::uint64_t>(3, static_cast<std::uint64_t>(std::min<unsigned __int128>(scaled, UINT64_MAX)));
}

// Needs at least width * height bytes in gray, rows packed without padding; the retry below checks
// this first.
ScaledCopy scaled_copy(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                       std::uint64_t target) {
    ScaledCopy copy;
    const std::uint64_t long_side = std::max(width, height);
    copy.width = scaled_length(width, long_side, target);
    copy.height = scaled_length(height, long_side, target);
    const auto columns = sample_indices(width, copy.width);
    const auto rows = sample_indices(height, copy.height);
    copy.pixels.resize(copy.width * copy.height);
    for (std::uint64_t i = 0; i < copy.height; ++i) {
        const std::uint8_t* src = gray.data() + rows[i] * width;
        std::uint8_t* dst = copy.pixels.data() + i * copy.width;
        for (std::uint64_t j = 0; j < copy.width; ++j) dst[j] = src[columns[j]];
    }
    return copy;
}

// Each axis has its own factor, since rounding and the minimum of 3 can change the proportions:
// 1000 x 2 at target 500 becomes 500 x 3, so x doubles while y shrinks to two thirds. Calling it
// twice would scale twice.
void map_from_copy(multiformat::Scan& scan, const ScaledCopy& copy, std::uint64_t width, std::uint64_t height) {
    const float sx = static_cast<float>(width) / static_cast<float>(copy.width);
    const float sy = static_cast<float>(height) / static_cast<float>(copy.height);
    const auto scale = [&](multiformat::Quad& q) {
        for (std::size_t k = 0; k < q.size(); k += 2) {
            q[k] *= sx;
            q[k + 1] *= sy;
        }
    };
    for (auto& d : scan.detections) scale(d.polygon);
    for (auto& r : scan.regions) scale(r.quad);
    scan.truncated = true;
}

multiformat::Scan scaled_matrix_retry(const FrontMode& mode, std::span<const std::uint8_t> gray,
                                      std::uint64_t width, std::uint64_t height, std::uint64_t target,
                                      multiformat::ScanDepth effort) {
    multiformat::Scan result;
    result.truncated = true;
    // Dividing instead of multiplying keeps huge sizes from overflowing; the zero test on width
    // must come first.
    if (width == 0 || height == 0 || gray.size() / width < height) return result;

    const ScaledCopy copy = scaled_copy(gray, width, height, target);
    const qr_frontend::CoreMode& qr = *mode.qr;
    qr_frontend::scan_impl(qr, result, copy.pixels, copy.width, copy.height, qr_frontend::kPlainContrast, effort);
    if (effort == multiformat::ScanDepth::Thorough) {
        // These pointers go into result.detections, so recovery must finish before the loop below
        // appends, which may move the elements.
        std::vector<const multiformat::Detection*> known;
        for (const auto& d : result.detections) known.push_back(&d);
        auto grid = qr_grid::recover(*mode.qr_grid, copy.pixels, copy.width, copy.height, result, known);
        for (auto& d : grid.detections) result.detections.push_back(std::move(d));
        // The low-contrast pass runs only when both searches found nothing and the mode allows it.
        if (result.detections.empty() && qr.low_contrast_switch) {
            multiformat::Scan faint;
            qr_frontend::scan_impl(qr, faint, copy.pixels, copy.width, copy.height, qr_frontend::kLowContrast, multiformat::ScanDepth::Quick);
            for (auto& d : faint.detections) result.detections.push_back(std::move(d));
            for (auto& r : faint.regions) result.regions.push_back(std::move(r));
        }
    }
    map_from_copy(result, copy, width, height);
    return result;
}

}  // namespace brontive::formats
