/*
 * Crops the frame around each region and scans the crop in up to three renderings, stopping at the
 * first whose detection encloses the region. Every crop is paid for from a pixel budget that the
 * caller owns and that is lowered in place. Results are moved from crop to frame coordinates
 * before the enclosure test, because the regions are given in the frame. The format group picks
 * the scanner and also decides whether short digit texts are discarded.
 */
#include "engine/signal_recovery/retries.h"

#include <algorithm>
#include <cmath>

#include "engine/reads/containment.h"
#include "engine/signal_recovery/filters.h"
#include "support/format.h"
#include "multiformat/scan/scan.h"
#include "support/numeric.h"

namespace brontive::signal_recovery {
namespace {

constexpr std::size_t kMaxRegions = 8;
// Counted before enlargement, so the largest image scanned has four times as many pixels.
constexpr std::uint64_t kMaxCropPixels = 262'144;

multiformat::Scan scan_variant(const Mode& mode, std::span<const std::uint8_t> image,
                               std::uint64_t width, std::uint64_t height, std::uint32_t group) {
    // True when the group has Aztec and nothing beyond these five matrix formats. Aztec with QR
    // Code goes to the matrix front end, while Aztec with a linear format falls through to the
    // general scan. mode.matrix must be set for this branch and mode.qr for the next.
    if ((group & ~(format::QRCode | format::DataMatrix | format::PDF417 | format::MaxiCode)) == format::Aztec) {
        return matrix_frontend::scan(*mode.matrix, image, width, height, group, mode.effort);
    }
    if (group == format::QRCode) {
        multiformat::Scan scan;
        qr_frontend::scan_impl(*mode.qr, scan, image, width, height, qr_frontend::kPlainContrast, mode.effort);
        return scan;
    }
    return multiformat::scan_observed(image, width, height, group, mode.effort);
}

// The scale is undone before the origin is added, since the origin is in frame pixels: 50 in a
// doubled crop starting at 72 becomes 50 / 2 + 72 = 97.
void map_back(multiformat::Quad& q, float scale, float x0, float y0) {
    for (int k = 0; k < 4; ++k) {
        q[2 * k] = q[2 * k] / scale + x0;
        q[2 * k + 1] = q[2 * k + 1] / scale + y0;
    }
}

}  // namespace

std::optional<CropBox> crop_box(const multiformat::Quad& q, std::uint64_t width,
                                std::uint64_t height) noexcept {
    const float min_x = std::min({q[0], q[2], q[4], q[6]}), max_x = std::max({q[0], q[2], q[4], q[6]});
    const float min_y = std::min({q[1], q[3], q[5], q[7]}), max_y = std::max({q[1], q[3], q[5], q[7]});
    if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_y) || !std::isfinite(max_y)) {
        return std::nullopt;
    }
    // One margin serves both directions. A quad spanning 100 … 200 by 50 … 90 gets m = 28, hence a
    // box from (72, 22) of 156 × 96 pixels.
    const float m = std::max(max_x - min_x, max_y - min_y) * 0.2f + 8.0f;
    const auto x0 = saturate_cast<std::uint64_t>(std::floor(std::max(min_x - m, 0.0f)));
    const auto y0 = saturate_cast<std::uint64_t>(std::floor(std::max(min_y - m, 0.0f)));
    const std::uint64_t x1 = std::min(saturate_cast<std::uint64_t>(std::ceil(std::max(max_x + m, 0.0f))), width);
    const std::uint64_t y1 = std::min(saturate_cast<std::uint64_t>(std::ceil(std::max(max_y + m, 0.0f))), height);
    // x0 and y0 are not limited to the frame, so a region beyond its right or lower edge is caught
    // here, before the unsigned subtractions below could wrap.
    if (!(x0 < x1 && y0 < y1)) return std::nullopt;
    if (x1 - x0 < 3 || y1 - y0 < 3) return std::nullopt;
    return CropBox{x0, y0, x1 - x0, y1 - y0};
}

// The box must lie inside the frame, as those from crop_box do; subspan does not check it.
std::vector<std::uint8_t> copy_crop(std::span<const std::uint8_t> gray, std::uint64_t width, const CropBox& box) {
    std::vector<std::uint8_t> crop;
    crop.reserve(box.cols * box.rows);
    for (std::uint64_t y = box.y0; y < box.y0 + box.rows; ++y) {
        const auto row = gray.subspan(y * width + box.x0, box.cols);
        crop.insert(crop.end(), row.begin(), row.end());
    }
    return crop;
}

bool covered(const multiformat::Quad& quad, const multiformat::Quad& polygon) noexcept {
    formats::QuadCorners p{};
    std::copy(polygon.begin(), polygon.end(), p.begin());
    for (int k = 0; k < 4; ++k) {
        if (!formats::contains_point(quad[2 * k], quad[2 * k + 1], p)) return false;
    }
    return true;
}

void drop_rune_texts(std::vector<multiformat::Detection>& detections, std::uint32_t group) {
    if (group != format::Aztec) return;
    std::erase_if(detections, [](const multiformat::Detection& d) {
        return d.text.size() == 3 &&
               std::all_of(d.text.begin(), d.text.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
}

std::vector<std::uint8_t> enlarge(std::span<const std::uint8_t> crop, std::uint64_t cols,
                                  std::uint64_t rows) {
    if (cols == 0 || rows == 0 || crop.size() / cols < rows) return {};
    std::vector<std::uint8_t> out(4 * cols * rows);
    auto p = [&](std::uint64_t x, std::uint64_t y) { return std::uint32_t{crop[y * cols + x]}; };
    for (std::uint64_t i = 0; i < 2 * rows; ++i) {
        const std::uint64_t s = i / 2;
        // An output row sits a quarter pixel off its source row s, so the second source row is the
        // next one for odd i and the previous one for even i, held at the borders. Row 5 blends
        // rows 2 and 3, row 4 blends 2 and 1.
        const std::uint64_t sn = i % 2 ? std::min(s + 1, rows - 1) : (s > 0 ? s - 1 : 0);
        for (std::uint64_t j = 0; j < 2 * cols; ++j) {
            const std::uint64_t t = j / 2;
            const std::uint64_t tn = j % 2 ? std::min(t + 1, cols - 1) : (t > 0 ? t - 1 : 0);
            // The weights sum to 16 and 8 rounds the shift. A nearest pixel of 100 with three
            // others of 20 gives 1048 >> 4 = 65.
            out[i * 2 * cols + j] = static_cast<std::uint8_t>(
                (9 * p(t, s) + 3 * p(t, sn) + 3 * p(tn, s) + p(tn, sn) + 8) >> 4);
        }
    }
    return out;
}

std::vector<multiformat::Scan> region_retries(const Mode& mode, std::span<const std::uint8_t> gray,
                                              std::uint64_t width, std::uint64_t height,
                                              std::uint32_t group,
                                              std::span<const multiformat::regions::Region> regions,
                                              std::uint64_t& budget) {
    std::vector<multiformat::Scan> out;
    if (width == 0 || height == 0 || height > UINT64_MAX / width || gray.size() < width * height) {
        return out;
    }
    for (std::size_t r = 0; r < regions.size() && r < kMaxRegions; ++r) {
        const multiformat::Quad& q = regions[r].quad;
        const auto box = crop_box(q, width, height);
        if (!box) continue;
        const std::uint64_t x0 = box->x0, y0 = box->y0, cols = box->cols, rows = box->rows;
        // A region too large for what is left is passed over, and a later, smaller one may still
        // fit. Skipped regions count towards kMaxRegions too.
        if (cols * rows > kMaxCropPixels || cols * rows > budget) continue;
        // Charged once a region, however many of the three variants are scanned.
        budget -= cols * rows;

        const std::vector<std::uint8_t> crop = copy_crop(gray, width, *box);
        for (int variant = 0; variant < 3; ++variant) {
            const float scale = variant == 2 ? 2.0f : 1.0f;
            const std::vector<std::uint8_t> image = variant == 0   ? crop
                                                    : variant == 1 ? sharpen(crop, cols, rows, 2)
                                                                   : enlarge(crop, cols, rows);
            const std::uint64_t w = variant == 2 ? 2 * cols : cols, h = variant == 2 ? 2 * rows : rows;
            multiformat::Scan scan = scan_variant(mode, image, w, h, group);
            // Must come before the test for done, or a three-digit text could end the retries for
            // this region.
            drop_rune_texts(scan.detections, group);
            const auto fx = static_cast<float>(x0), fy = static_cast<float>(y0);
            for (auto& d : scan.detections) map_back(d.polygon, scale, fx, fy);
            for (auto& region : scan.regions) map_back(region.quad, scale, fx, fy);
            // Evaluated before the scan is moved into out, which leaves its detections
            // unspecified.
            const bool done = std::any_of(scan.detections.begin(), scan.detections.end(),
                                          [&](const multiformat::Detection& d) { return covered(q, d.polygon); });
            scan.truncated = true;
            // Kept even when nothing was found, so one region can contribute up to three scans,
            // and the same symbol may appear in more than one.
            out.push_back(std::move(scan));
            if (done) break;
        }
    }
    return out;
}

}  // namespace brontive::signal_recovery
