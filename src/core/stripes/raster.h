// Raster preparation: the reduced gray copy of the source, its contrast stretch, its gradient
// planes and the structure-tensor sums of its 8 x 8 cells with the stripe-cell decision. Also the
// cell-statistics helpers the other stripe steps share.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/sampling/image_view.h"
#include "core/stripes/records.h"

namespace brontive::stripes {

// The gray value the stripe detector uses, 77 R + 150 G + 29 B over 256 (these weights sum to
// 256, so a gray pixel stored as three equal bytes reads as that byte). For one channel it is the
// byte itself. `pixel` points at the pixel's first byte.
inline std::uint32_t gray_sum(const std::uint8_t* pixel, std::uint64_t channels) noexcept {
    if (channels == 1) return std::uint32_t{pixel[0]} * 256u;
    return 77u * pixel[0] + 150u * pixel[1] + 29u * pixel[2];
}

// As a real value in 0..255 (exact: a multiple of 1/256).
inline double source_gray(const sampling::ImageView& image, std::uint64_t column, std::uint64_t row) noexcept {
    const std::uint8_t* p = image.data + row * image.stride + column * image.channels;
    if (image.channels == 1 || image.equal_colours) return static_cast<double>(p[0]);
    return static_cast<double>(gray_sum(p, image.channels)) / 256.0;
}

// Thresholds of the cell test.
inline constexpr double kStripeEnergy = 5120.0;    // sxx + syy must exceed it
inline constexpr double kStripeCoherence = 0.6;    // coherence must exceed it
inline constexpr double kGrowthCoherence = 0.4;    // the growth admits weaker cells (>=)

// sqrt((sxx - syy)^2 + 4 sxy^2): the difference of the tensor's eigenvalues, formed the way the
// core forms it.
template <Mode M>
inline double coherence_numerator(double sxx, double sxy, double syy) noexcept {
    if constexpr (M.hypot_coherence) {
        return std::hypot(sxx - syy, 2.0 * sxy);
    } else {
        const double d = sxx - syy;
        return std::sqrt(d * d + 4.0 * sxy * sxy);
    }
}

// Eigenvalue difference over their sum, damped by 1 in the denominator.
template <Mode M>
inline double coherence(double sxx, double sxy, double syy) noexcept {
    return coherence_numerator<M>(sxx, sxy, syy) / (sxx + syy + 1.0);
}

// The stripe-cell test: strong gradients that all point one way (both comparisons strict).
template <Mode M>
inline bool is_stripe_cell(const Cell& cell) noexcept {
    return cell.sxx + cell.syy > kStripeEnergy && coherence<M>(cell.sxx, cell.sxy, cell.syy) > kStripeCoherence;
}

// The two column offsets within each cell that sparse sampling takes in raster row y.
inline std::array<std::uint64_t, 2> sparse_offsets(std::uint64_t y) noexcept {
    static constexpr std::array<std::array<std::uint64_t, 2>, 4> kPairs{{{0, 3}, {1, 6}, {4, 7}, {2, 5}}};
    // (-(y + floor(y / 2))) mod 4, as a remainder in 0..3.
    const std::uint64_t k = (y + y / 2) % 4;
    return kPairs[(4 - k) % 4];
}

namespace raster {

enum class Resampling : std::uint8_t {
    Nearest = 0,   // the nearest source pixel
    Bilinear = 1,  // bilinear interpolation of the source's gray values
};

// Longer raster sides the entry points ask for.
inline constexpr double kDefaultLimit = 768.0;
inline constexpr double kSecondaryLimit = 640.0;

struct Raster {
    // Fills the Detector from the image: scale, raster size, gray plane (stretched when its
    // contrast is low), gradient planes, cell sums, angles and stripe flags. Returns nothing on
    // success, or Dimensions when a source side is below 3, leaving the Detector untouched.
    // The image view must have passed the layout check.
    template <Mode M>
    static std::optional<sampling::Error> prepare(Detector& detector, const sampling::ImageView& image,
                                                  Resampling mode, double limit);
};

// Raster size for a source side under a scale: round(scale * side) (halves away), at least 3.
std::uint64_t raster_side(double scale, std::uint64_t side) noexcept;

// The reduction factor for a size limit: min(limit / longer side, 1).
double raster_scale(double limit, std::uint64_t width, std::uint64_t height) noexcept;

// Decides angle and stripe flag of every cell from its sums.
template <Mode M>
void decide_cells(Detector& detector) noexcept;

}  // namespace raster

}  // namespace brontive::stripes
