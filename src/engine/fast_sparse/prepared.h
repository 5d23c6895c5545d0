// The scan of an image that holds one small symbol on an otherwise uniform background: the
// content's neighbourhood is cropped out and scanned first, and the whole image is scanned only
// when the crop gives no clean result.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/formats/mode.h"
#include "multiformat/detections/detection.h"

namespace brontive::fast_sparse {

// Linear symbologies that the low front looks for on a sparse crop.
inline constexpr std::uint32_t kSparseLinear = format::Codabar | format::Code93 | format::Set::kDataBars;
// Content wider or taller than this, or a crop larger than this either way, is not sparse.
inline constexpr std::uint64_t kMaxExtent = 512;

class Prepared {
public:
    // The background is the first pixel's value. gray holds width × height bytes.
    Prepared(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height);

    // The image equals its first pixel everywhere: nothing to scan.
    bool blank() const noexcept { return blank_; }
    bool has_crop() const noexcept { return !crop_.empty(); }
    std::uint64_t crop_x() const noexcept { return x_; }
    std::uint64_t crop_y() const noexcept { return y_; }
    std::uint64_t crop_width() const noexcept { return crop_width_; }
    std::uint64_t crop_height() const noexcept { return crop_height_; }

    // The crop's scan in image coordinates, marked truncated, when it found a symbol and left no
    // candidate undecoded; else the whole image's scan. `word` and `effort` as for one group of
    // the additional-format scan.
    multiformat::Scan scan(const formats::FrontMode& mode, std::uint32_t word, multiformat::ScanDepth effort) const;

private:
    std::span<const std::uint8_t> gray_;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    bool blank_ = false;
    std::vector<std::uint8_t> crop_;
    std::uint64_t x_ = 0, y_ = 0, crop_width_ = 0, crop_height_ = 0;
};

}  // namespace brontive::fast_sparse
