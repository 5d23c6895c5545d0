// Shear refinement of localisation envelopes: from the image gradients in and around a
// quadrilateral, find the direction across the bars, fit the two (possibly slanted) ends of the
// bars as robust lines, and return a tight envelope with a coherence score.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "core/sampling/image_view.h"
#include "core/sampling/mode.h"
#include "core/sampling/quad.h"

namespace brontive::shear {

// Interpolated quantile of a non-empty list (rearranged by selection); q in [0, 1].
double quantile(std::span<double> values, double q);

// Sobel gradient at the pixel nearest to (x, y) (halves away from zero), or nothing within one
// pixel of the border.
std::optional<std::pair<double, double>> gradient(const sampling::ImageView& image, double x, double y);

// Robust weighted fit of ys against xs (three passes, the last two down-weighting outliers),
// as (slope, intercept), or nothing when the weighted points do not determine a line.
std::optional<std::pair<double, double>> line(std::span<const double> xs, std::span<const double> ys,
                                              std::span<const double> weights);

namespace detail {
std::optional<Envelope> refine_quad(const sampling::ImageView& image, const Quad& quad, bool strict,
                                    bool hypot_magnitude);
}

// The refinement of the cores with the strict switch. With strict set only clearly sheared
// results are accepted (both bar ends slant one way by at least 0.5). Callers pass the switch as
// kOnlyClearShear or kAnyShear.
inline constexpr bool kOnlyClearShear = true;
inline constexpr bool kAnyShear = false;
template <sampling::CoreMode M>
    requires(M.shear_strict_switch)
std::optional<Envelope> refine_envelope(const sampling::ImageView& image, const Quad& quad, bool strict) {
    return detail::refine_quad(image, quad, strict, M.shear_hypot_magnitude);
}

// The plain refinement of the cores without the switch (it never insists on shear).
template <sampling::CoreMode M>
    requires(!M.shear_strict_switch)
std::optional<Envelope> refine(const sampling::ImageView& image, const Quad& quad) {
    return detail::refine_quad(image, quad, kAnyShear, M.shear_hypot_magnitude);
}

}  // namespace brontive::shear
