// The borrowed view through which every detection core reads the host's pixels, and the one-byte
// error kind that the engine reports its failures with.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/sampling/interpolation.h"
#include "support/rounding.h"

namespace brontive::sampling {

// Engine error kinds. The numeric values are part of the external contract (status bytes and
// the "invalid sampler <name>" text), so they must never be renumbered.
enum class Error : std::uint8_t {
    Dimensions = 0,
    Channels = 1,
    Stride = 2,
    BufferLength = 3,
    Geometry = 4,
    Path = 5,
    Allocation = 6,
    OutputShape = 7,
    Parameters = 8,
};

// Where a pass carries the error kind as a status byte, this value means "no error, go on".
inline constexpr std::uint8_t kNoErrorStatus = 9;

// The name printed wherever an error kind is shown as text.
std::string_view error_name(Error error) noexcept;

constexpr std::uint8_t error_code(Error error) noexcept { return static_cast<std::uint8_t>(error); }

// The limits of an image, spelled here alone: the C interface refuses an image beyond them with
// a message, the fronts and passes below it with an error kind.
// Most pixels an image may have, width * height.
inline constexpr std::uint64_t kMaxPixels = 33'554'432;  // 32 Mi
// Largest byte layout an image may need: (height - 1) * stride + width * channels.
inline constexpr std::uint64_t kMaxLayoutBytes = 134'217'728;  // 128 MiB
// Smallest side the scan passes accept.
inline constexpr std::uint64_t kMinScanSide = 3;

// Whether width * height neither overflows nor exceeds kMaxPixels.
inline bool pixels_within_limit(std::uint64_t width, std::uint64_t height) noexcept {
    std::uint64_t pixels = 0;
    return !__builtin_mul_overflow(width, height, &pixels) && pixels <= kMaxPixels;
}

namespace detail {
constexpr std::array<double, 256> weight_table(double weight) {
    std::array<double, 256> table{};
    for (int v = 0; v < 256; ++v) table[static_cast<std::size_t>(v)] = weight * static_cast<double>(v);
    return table;
}
}  // namespace detail

// Per-byte contributions of red, green and blue to a gray value (entry v is weight * v in
// double precision, so entry 255 of red is 76.24499999999999).
inline constexpr std::array<double, 256> kRedWeight = detail::weight_table(0.299);
inline constexpr std::array<double, 256> kGreenWeight = detail::weight_table(0.587);
inline constexpr std::array<double, 256> kBlueWeight = detail::weight_table(0.114);

namespace detail {
constexpr std::array<double, 256> equal_colour_table() {
    std::array<double, 256> table{};
    for (std::size_t v = 0; v < 256; ++v) table[v] = (kRedWeight[v] + kGreenWeight[v]) + kBlueWeight[v];
    return table;
}
}  // namespace detail

// Gray value of a colour pixel whose red, green and blue are all v: the sum colour_gray forms, in
// its order, so the very same double (not always v itself).
inline constexpr std::array<double, 256> kEqualColourGray = detail::equal_colour_table();

// A read-only view of the host's 8-bit image. It never owns the pixels.
//
// The reads below assume a view that passed layout_error() (every pixel of the width x height
// area lies inside data); the builders of views check that before any engine work.
struct ImageView {
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;    // bytes readable at data
    std::uint64_t width = 0;     // pixels per row
    std::uint64_t height = 0;    // rows
    std::uint64_t channels = 0;  // 1 gray, 3 RGB, 4 RGB plus an ignored byte
    std::uint64_t stride = 0;    // bytes from one row start to the next
    // Set only by the makers of colour views of gray pixels (a gray image packed as RGBA, an
    // enlarged gray window): every pixel's red, green and blue are one value, so its gray is one
    // table entry, equal to what colour_gray gives. A view without it reads the same values.
    bool equal_colours = false;

    // Gray value of a colour pixel (3 or 4 channels) whose bytes start at p.
    static double colour_gray(const std::uint8_t* p) noexcept {
        return (kRedWeight[p[0]] + kGreenWeight[p[1]]) + kBlueWeight[p[2]];
    }

    // colour_gray of a pixel of this view, from its first byte alone where the colours are equal.
    double colour_pixel(const std::uint8_t* p) const noexcept {
        return equal_colours ? kEqualColourGray[p[0]] : colour_gray(p);
    }

    // Gray value of the pixel at (column, row); both must lie inside the image.
    double pixel(std::uint64_t column, std::uint64_t row) const noexcept {
        const std::uint8_t* p = data + row * stride + column * channels;
        if (channels == 1) return static_cast<double>(p[0]);
        return colour_pixel(p);
    }

    // The reads below are defined here so that the sampling loops of every other file inline
    // them.

    // Gray value of the pixel that contains (x, y) after clamping into the image; coordinates
    // are truncated toward zero, a NaN coordinate reads as 0.
    double gray(double x, double y) const noexcept {
        const std::uint64_t column = detail::clamp_index(x, width - 1);
        const std::uint64_t row = detail::clamp_index(y, height - 1);
        return pixel(column, row);
    }

    // Bilinear gray value at a real position; the four neighbours clamp into the image. Inlined
    // into the sampling loops, whatever the compiler's size limit says: it is their inner step.
    [[gnu::always_inline]] float bilinear(double x, double y) const noexcept {
        const double x0 = round_down(x);
        const double y0 = round_down(y);
        const double fx = x - x0;
        const double fy = y - y0;
        // Most samples have all four neighbours inside the image, where clamping changes nothing:
        // the neighbours are read straight from two rows. A valid view's sides are far below
        // 2^53, so they convert exactly through the signed type. NaN positions take the clamped
        // reads.
        const auto last_column = static_cast<double>(static_cast<std::int64_t>(width - 1));
        const auto last_row = static_cast<double>(static_cast<std::int64_t>(height - 1));
        if (x0 >= 0.0 && y0 >= 0.0 && x0 + 1.0 <= last_column && y0 + 1.0 <= last_row) {
            const auto column = static_cast<std::uint64_t>(static_cast<std::int64_t>(x0));
            const auto row = static_cast<std::uint64_t>(static_cast<std::int64_t>(y0));
            const std::uint8_t* top = data + row * stride + column * channels;
            const std::uint8_t* bottom = top + stride;
            if (channels == 1)
                return static_cast<float>(detail::blend(static_cast<double>(top[0]), static_cast<double>(top[1]),
                                                        static_cast<double>(bottom[0]),
                                                        static_cast<double>(bottom[1]), fx, fy));
            if (equal_colours)
                return static_cast<float>(detail::blend(kEqualColourGray[top[0]], kEqualColourGray[top[channels]],
                                                        kEqualColourGray[bottom[0]],
                                                        kEqualColourGray[bottom[channels]], fx, fy));
            return static_cast<float>(detail::blend(colour_gray(top), colour_gray(top + channels),
                                                    colour_gray(bottom), colour_gray(bottom + channels), fx, fy));
        }
        return bilinear_clamped(*this, x0, y0, fx, fy);
    }

    // As bilinear(), but 255 (white) for any position outside [0, width-1] x [0, height-1]
    // and for a NaN coordinate.
    float bilinear_bordered(double x, double y) const noexcept {
        // Written so that a NaN coordinate fails the inside test.
        const bool inside = x >= 0.0 && y >= 0.0 && x <= static_cast<double>(width - 1) &&
                            y <= static_cast<double>(height - 1);
        if (!inside) return 255.0f;
        return bilinear(x, y);
    }

    // Bytes the pixel layout needs, or nothing when the product or the sum overflows.
    std::optional<std::uint64_t> layout_bytes() const noexcept;

private:
    // bilinear() at the image border, from the floored position and its fractions: the four
    // neighbours clamp into the image. The view comes by value, so a sampling loop that reads
    // through a local copy of its view lets no pointer to it escape and keeps its fields in
    // registers.
    [[gnu::noinline]] static float bilinear_clamped(const ImageView view, double x0, double y0, double fx,
                                                    double fy) noexcept {
        const std::uint64_t c0 = detail::clamp_index(x0, view.width - 1);
        const std::uint64_t c1 = detail::clamp_index(x0 + 1.0, view.width - 1);
        const std::uint64_t r0 = detail::clamp_index(y0, view.height - 1);
        const std::uint64_t r1 = detail::clamp_index(y0 + 1.0, view.height - 1);
        const double value = detail::blend(view.pixel(c0, r0), view.pixel(c1, r0), view.pixel(c0, r1),
                                           view.pixel(c1, r1), fx, fy);
        return static_cast<float>(value);
    }
};

// Layout check shared by every engine entry. The first failing test decides:
// zero side -> Dimensions, channels not 1/3/4 -> Channels, width * channels overflowing ->
// Dimensions, stride below a pixel row -> Stride, layout overflowing or above 128 MiB ->
// Dimensions, data shorter than the layout -> BufferLength.
std::optional<Error> layout_error(const ImageView& view) noexcept;

// The check of the scan passes: a side below 3 -> Parameters first, then layout_error().
std::optional<Error> scan_image_error(const ImageView& view) noexcept;

}  // namespace brontive::sampling
