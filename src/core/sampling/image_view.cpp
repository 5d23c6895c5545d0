/*
 * Tests whether a view's geometry fits its buffer, with the scan check adding a minimum side
 * before the general one, which gets its byte count from the view, and names the resulting error
 * kinds.
 */
#include "core/sampling/image_view.h"

namespace brontive::sampling {

std::string_view error_name(Error error) noexcept {
    switch (error) {
        case Error::Dimensions: return "Dimensions";
        case Error::Channels: return "Channels";
        case Error::Stride: return "Stride";
        case Error::BufferLength: return "BufferLength";
        case Error::Geometry: return "Geometry";
        case Error::Path: return "Path";
        case Error::Allocation: return "Allocation";
        case Error::OutputShape: return "OutputShape";
        case Error::Parameters: return "Parameters";
    }
    // Reached only by a value outside the enumerators, such as kNoErrorStatus cast to Error.
    return "Unknown";
}

std::optional<std::uint64_t> ImageView::layout_bytes() const noexcept {
    std::uint64_t row = 0;
    std::uint64_t rows = 0;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(width, channels, &row)) return std::nullopt;
    // Returns before height - 1 could wrap on zero rows.
    if (height == 0) return row;
    // The last row counts only its pixels, not its padding: width 10, 3 channels, stride 32 and
    // height 4 need 3 * 32 + 30 = 126 bytes.
    if (__builtin_mul_overflow(height - 1, stride, &rows)) return std::nullopt;
    if (__builtin_add_overflow(rows, row, &total)) return std::nullopt;
    return total;
}

std::optional<Error> layout_error(const ImageView& view) noexcept {
    if (view.width == 0 || view.height == 0) return Error::Dimensions;
    if (view.channels != 1 && view.channels != 3 && view.channels != 4) return Error::Channels;
    std::uint64_t row = 0;
    if (__builtin_mul_overflow(view.width, view.channels, &row)) return Error::Dimensions;
    if (view.stride < row) return Error::Stride;
    const std::optional<std::uint64_t> needed = view.layout_bytes();
    if (!needed || *needed > kMaxLayoutBytes) return Error::Dimensions;
    if (view.length < *needed) return Error::BufferLength;
    // A null buffer cannot hold any pixel, whatever length it claims.
    if (view.data == nullptr) return Error::BufferLength;
    return std::nullopt;
}

std::optional<Error> scan_image_error(const ImageView& view) noexcept {
    // A zero side is reported as Parameters here, where layout_error() alone would give
    // Dimensions.
    if (view.width < kMinScanSide || view.height < kMinScanSide) return Error::Parameters;
    return layout_error(view);
}

}  // namespace brontive::sampling
