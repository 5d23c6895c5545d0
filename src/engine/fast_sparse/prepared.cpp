/*
 * Finds the box of pixels that differ from the first one and copies it out with a margin; scan
 * reads that copy and shifts the outlines back by its offset. The constructor settles what scan
 * later relies on: a blank image, a crop, or neither, which means the whole image is scanned.
 * gray_ is only a view, so the caller's pixels must outlive the object.
 */
#include "engine/fast_sparse/prepared.h"

#include <algorithm>

#include "engine/roads/additional.h"

namespace brontive::fast_sparse {
namespace {

constexpr std::uint64_t kMinMargin = 32;

}  // namespace

Prepared::Prepared(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height)
    : gray_(gray), width_(width), height_(height) {
    // Dividing instead of multiplying keeps huge dimensions from overflowing the check.
    if (width == 0 || height == 0 || gray.size() / width < height) return;
    const std::uint8_t background = gray[0];
    bool content = false;
    std::uint64_t left = width, right = 0, top = 0, bottom = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = gray.data() + y * width;
        std::uint64_t first = 0;
        while (first < width && row[first] == background) ++first;
        // Past this line the row holds a differing pixel, so the backward search below needs no
        // bound.
        if (first == width) continue;
        std::uint64_t last = width - 1;
        while (row[last] == background) --last;
        if (!content) top = y;
        content = true;
        left = std::min(left, first);
        right = std::max(right, last + 1);
        bottom = y + 1;
        // The box only grows, so later rows cannot bring it back under the limit.
        if (std::max(right - left, bottom - top) > kMaxExtent) return;
    }
    if (!content) {
        blank_ = true;
        return;
    }
    // Content 200 wide and 40 high gets a margin of max(32, 200 / 4) = 50 on each side, cut at the
    // image borders.
    const std::uint64_t margin = std::max(kMinMargin, std::max(right - left, bottom - top) / 4);
    const std::uint64_t x0 = left > margin ? left - margin : 0;
    const std::uint64_t x1 = std::min(width, right + margin);
    const std::uint64_t y0 = top > margin ? top - margin : 0;
    const std::uint64_t y1 = std::min(height, bottom + margin);
    const std::uint64_t w = x1 - x0, h = y1 - y0;
    if (std::max(w, h) > kMaxExtent || w * h > width * height / 4) return;
    crop_.resize(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        std::copy_n(gray.data() + (y0 + y) * width + x0, w, crop_.data() + y * w);
    x_ = x0;
    y_ = y0;
    crop_width_ = w;
    crop_height_ = h;
}

multiformat::Scan Prepared::scan(const formats::FrontMode& mode, std::uint32_t word, multiformat::ScanDepth effort) const {
    if (blank_) return {};
    if (crop_.empty()) return formats::scan_group(mode, gray_, width_, height_, word, effort);
    multiformat::Scan scan = formats::scan_group(mode, crop_, crop_width_, crop_height_, word, effort);
    // A crop that found nothing or left a candidate is dropped whole, and the full image is
    // scanned instead.
    if (scan.detections.empty() || !scan.regions.empty())
        return formats::scan_group(mode, gray_, width_, height_, word, effort);
    // Only a crop scan without candidate regions gets here: the detections are all to move.
    const float ox = static_cast<float>(x_), oy = static_cast<float>(y_);
    for (auto& d : scan.detections)
        for (std::size_t i = 0; i < d.polygon.size(); i += 2) {
            d.polygon[i] += ox;
            d.polygon[i + 1] += oy;
        }
    scan.truncated = true;
    return scan;
}

}  // namespace brontive::fast_sparse
