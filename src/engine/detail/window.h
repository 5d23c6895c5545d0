// Enlarging a window of the image three times, so that a symbol of about one pixel per module
// reaches the scale the low detection core reads: separable linear interpolation in thirds, in
// integers, from a 1-, 3- or 4-channel image to RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/detail/records.h"

namespace brontive::detail {

// Output coordinate k of an enlarged side of n pixels samples the window at (k - 1) / 3, between
// `base` and `next` with weights (3 - weight) / 3 and weight / 3, clamped at both ends.
struct Interpolation {
    std::uint64_t base;
    std::uint64_t next;
    std::uint16_t weight;
};
Interpolation interpolation(std::uint64_t k, std::uint64_t n);

// One output column: byte offsets of its left and right source pixels within a source row.
struct Column {
    std::uint64_t left;
    std::uint64_t right;
    std::uint16_t weight;
};

// Three times an opaque alpha: the fourth value of every upscaled column, which the vertical
// blend turns into 255 whatever the row weights.
inline constexpr std::uint16_t kOpaque = 3 * 255;

// Three times the horizontally interpolated red, green and blue of source row `row`, then
// kOpaque, four values per output column, for the first min(count, columns) output columns. A
// gray source gives equal colours.
void upscale(const sampling::ImageView& source, std::span<const Column> columns, std::uint64_t row,
             std::span<std::uint16_t> out, std::uint64_t count);

// The column table and the two cached rows, kept for the next window.
struct Upscaler {
    std::vector<Column> columns;
    std::vector<std::uint16_t> top, bottom;
};

// Builds the window at (x0, y0) of w x h source pixels into `window`. Parameters when the window
// is empty, leaves the image, or its enlarged image (36 w h bytes) would exceed an image view's
// 128 MiB.
std::optional<sampling::Error> enlarge(const sampling::ImageView& source, std::uint64_t x0, std::uint64_t y0,
                                       std::uint64_t w, std::uint64_t h, Window& window, Upscaler& scratch);

}  // namespace brontive::detail
