/*
 * Blends the four pixels around a real coordinate by its fractional parts, after clamping it into
 * the image.
 */
#include "engine/detail/pixels.h"

#include "support/numeric.h"

namespace brontive::detail {

double sample(const sampling::ImageView& image, double x, double y) {
    const double right = static_cast<double>(image.width - 1);
    const double bottom = static_cast<double>(image.height - 1);
    // The clamped coordinate becomes an index: a NaN must not reach the conversion.
    x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, right);
    y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, bottom);
    const double fx0 = std::floor(x);
    const double fy0 = std::floor(y);
    const auto x0 = saturate_cast<std::uint64_t>(fx0);
    const auto y0 = saturate_cast<std::uint64_t>(fy0);
    // In the last column x0 + 1 would fall outside; the index repeats x0 there, and fx is 0.
    const std::uint64_t x1 = std::min(x0 + 1, image.width - 1);
    const std::uint64_t y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - fx0;
    const double fy = y - fy0;
    // At x = 2.25 on a whole row, neighbours 100 and 140 give 0.75 * 100 + 0.25 * 140 = 110.
    return (1 - fy) * ((1 - fx) * gray(image, x0, y0) + fx * gray(image, x1, y0)) +
           fy * ((1 - fx) * gray(image, x0, y1) + fx * gray(image, x1, y1));
}

}  // namespace brontive::detail
