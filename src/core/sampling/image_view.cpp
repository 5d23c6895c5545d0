#include "core/sampling/image_view.h"

#include <cmath>

#include "core/sampling/interpolation.h"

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
    return "Unknown";
}

double ImageView::gray(double x, double y) const noexcept {
    const std::uint64_t column = detail::clamp_index(x, width - 1);
    const std::uint64_t row = detail::clamp_index(y, height - 1);
    return pixel(column, row);
}

float ImageView::bilinear(double x, double y) const noexcept {
    const double x0 = std::floor(x);
    const double y0 = std::floor(y);
    const double fx = x - x0;
    const double fy = y - y0;
    const std::uint64_t c0 = detail::clamp_index(x0, width - 1);
    const std::uint64_t c1 = detail::clamp_index(x0 + 1.0, width - 1);
    const std::uint64_t r0 = detail::clamp_index(y0, height - 1);
    const std::uint64_t r1 = detail::clamp_index(y0 + 1.0, height - 1);
    const double value =
        detail::blend(pixel(c0, r0), pixel(c1, r0), pixel(c0, r1), pixel(c1, r1), fx, fy);
    return static_cast<float>(value);
}

float ImageView::bilinear_bordered(double x, double y) const noexcept {
    // Written so that a NaN coordinate fails the inside test.
    const bool inside = x >= 0.0 && y >= 0.0 && x <= static_cast<double>(width - 1) &&
                        y <= static_cast<double>(height - 1);
    if (!inside) return 255.0f;
    return bilinear(x, y);
}

std::optional<std::uint64_t> ImageView::layout_bytes() const noexcept {
    std::uint64_t row = 0;
    std::uint64_t rows = 0;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(width, channels, &row)) return std::nullopt;
    if (height == 0) return row;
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
    if (view.width < kMinScanSide || view.height < kMinScanSide) return Error::Parameters;
    return layout_error(view);
}

}  // namespace brontive::sampling
