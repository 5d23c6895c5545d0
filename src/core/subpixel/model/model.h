// The sub-pixel module model: reads an EAN-13 (or UPC-A) that is too small or too blurred for
// scan lines by treating every pixel of a small quadrilateral as one linear measurement of the
// 95 module darknesses. A pixel's value is the sum, over the modules its blurred footprint
// overlaps, of the footprint's share on the module times the module's darkness; the darknesses
// come from regularised least squares over all pixels, are decoded in both reading directions,
// and the digits count only when their ideal pattern, rendered through the same pixel model,
// explains the pixels.
//
// Only the very-high-effort core carries this model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::subpixel::model {

using Digits = std::array<std::uint8_t, 13>;

// The settings of one fit.
struct FitParams {
    double ridge = 0.001;           // ridge weight, relative to the mean diagonal of the normal matrix
    double sigma = 0.0;             // Gaussian blur in pixels; never negative
    std::uint64_t step = 1;         // pixel step of the window scan; below 2 means 1
    double residual_limit = 0.0009;  // mean squared rendering residual allowed, relative to the squared gain
    double gamma = 1.0;             // exponent applied to gray / 255
    bool estimate_background = true;  // background from quiet-zone pixels; otherwise 1.0
    bool use_sequence = false;        // guard-calibrated contrast and the sequence decoder, else a
                                      // percentile stretch and the module-sample symbol fit
    bool step_along_bars = false;     // apply `step` to the pixel axis that runs closer to the bars
};

// One pixel taken into the fit: its module weights (increasing module order, every weight above
// 1e-10) and background intensity minus its intensity, so bars give positive values.
struct PixelRow {
    std::vector<std::pair<std::uint64_t, double>> weights;
    double value = 0;
};

// Probability that the blurred footprint of one pixel lies at or below x along the symbol axis,
// x measured from the pixel centre. The footprint is a box of width a convolved with one of
// width b (either order) and a Gaussian of deviation sigma.
double blurred_cdf(double x, double a, double b, double sigma) noexcept;

// The symbol's 13 digits in reading order, or nothing. p0 -> p1 runs along the symbol (module 0
// at p0), p0 -> p3 along its bars; p2 only widens the pixel window.
std::optional<Digits> reconstruct_model(const sampling::ImageView& image, const Quad& quad, const FitParams& params);

}  // namespace brontive::subpixel::model
