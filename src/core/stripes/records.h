// The records the stripe detector's steps share: the per-core traits, the reusable working storage
// with its cell grid, the result of a pass and the records that carry edge points, bands and
// fitted proposals from the fitting to the final selection, plus the orientation helpers all of
// those steps use.
//
// Orientation: an angle theta is the dominant gradient direction of a region, i.e. the direction
// across the bars (the reading direction). For a raster point (x, y) the along coordinate is
// a = x cos(theta) + y sin(theta) and the across coordinate is c = y cos(theta) - x sin(theta).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/mode.h"
#include "core/sampling/quad.h"
#include "support/expected.h"

namespace brontive::stripes {

// How the stripe detector differs between the detection cores. The algorithm of every step exists
// once; a step reads the switches that concern it.
struct Mode {
    sampling::Effort effort;
    // Raster preparation: take the gradient sums from one pixel in four (weighted by 4) when the
    // raster was not stretched and its longer side exceeds 512. The fitting visits the same
    // pixels and weights its edge points by 4 when the Detector's `sparse` flag is set.
    bool sparse_gradients;
    // Bilinear resampling builds its per-column weights once per call instead of per pixel
    // (same results).
    bool bilinear_column_table;
    // Coherence numerators and gradient magnitudes of the cell test, the growth test and the
    // fitting: hypot() when true, the square root of the sum of squares when false. The two can
    // differ in the last bit, which matters at the strict thresholds.
    bool hypot_coherence;
    // The grouping's growth phase can be switched off (collect_with_growth).
    bool switchable_growth;
    // Projection search of the fitting: coarse to fine on at most 2048 points instead of all 21
    // candidate angles on every point.
    bool coarse_projection;
    // Band-angle refinement: coherence numerator by hypot() (true) or by the square root.
    bool band_angle_hypot;
    // Band-angle refinement is carried out inside the band step rather than as its own call.
    bool band_angle_in_bands;
    // Source-extent edge test: squared magnitude against 324 instead of hypot() against 18.
    bool extent_squared_magnitude;
    // Entry points the core carries.
    bool has_detect_grid;          // Detector::detect_grid with an observer
    bool has_detect_secondary;     // Detector::detect_secondary (bilinear, 640)
    bool has_fresh_detect;         // stripes::detect on a fresh Detector
    bool has_observer_detect;      // stripes::detect_with_observer on a fresh Detector
    bool has_quick_detect;         // stripes::quick::detect
    bool has_border_evidence;      // Detector::border_stripe_evidence
};

// Side of the square cells the gradient statistics are summed over, in raster pixels.
inline constexpr std::uint64_t kCellSize = 8;

// One cell of the grid.
struct Cell {
    double sxx = 0;    // sum of gx * gx over the cell's pixels
    double sxy = 0;    // sum of gx * gy
    double syy = 0;    // sum of gy * gy
    double angle = 0;  // dominant gradient orientation in [-pi/2, pi/2]; the bars run across it
    bool stripe = false;
};

// The detector's reusable working storage. A preparation resizes the lists to the new raster
// (keeping their capacity) and overwrites every field, so nothing of an earlier image survives in
// the meaning of the data.
struct Detector {
    std::vector<float> gray;        // width x height values in 0..255, row-major
    std::vector<float> gradient_x;  // same size and order
    std::vector<float> gradient_y;
    std::vector<Cell> cells;  // cell_columns() x cell_rows(), row-major
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double scale = 0;     // min(limit / longer source side, 1)
    bool sparse = false;  // the cell sums came from one pixel in four

    std::uint64_t cell_columns() const noexcept { return (width + kCellSize - 1) / kCellSize; }
    std::uint64_t cell_rows() const noexcept { return (height + kCellSize - 1) / kCellSize; }
};

// The result of one pass.
struct StripeSet {
    std::vector<Envelope> proposals;  // at most 24, in source pixels
    std::uint64_t dropped = 0;
    std::uint64_t groups_found = 0;
    std::uint64_t groups_considered = 0;
    std::uint64_t groups_merged = 0;
    std::uint64_t merge_comparisons = 0;
    std::uint64_t groups_fitted = 0;
    std::uint64_t groups_unfitted = 0;
    std::uint64_t proposals_before_cap = 0;
    std::uint64_t extent_skipped = 0;
    std::uint64_t size_plausible = 0;
    std::uint64_t extent_candidates = 0;
    std::uint64_t size_rejects = 0;
    std::uint64_t band_refinements = 0;
    std::uint64_t band_refinements_skipped = 0;
    bool truncated = false;
};

// Every pass answers a StripeSet or the error kind; the only error is Dimensions (a source side
// below 3).
using StripeResult = Expected<StripeSet, sampling::Error>;

// Smallest source side a pass accepts.
inline constexpr std::uint64_t kMinSourceSide = 3;

// The along/across frame of an orientation.
struct Frame {
    double cos = 1;
    double sin = 0;

    static Frame of(double theta) noexcept { return Frame{std::cos(theta), std::sin(theta)}; }

    double along(double x, double y) const noexcept { return x * cos + y * sin; }
    double across(double x, double y) const noexcept { return y * cos - x * sin; }
    // The raster point with along coordinate a and across coordinate c.
    Point point(double a, double c) const noexcept { return Point{a * cos - c * sin, a * sin + c * cos}; }
};

// Difference of two orientations, folding by pi: orientations pi apart count as equal.
inline double axis_difference(double a, double b) noexcept {
    const double d = std::fmod(std::fabs(a - b), std::numbers::pi);
    return std::fmin(d, std::numbers::pi - d);
}

// Dominant orientation of a gradient structure tensor.
inline double tensor_angle(double sxx, double sxy, double syy) noexcept {
    return 0.5 * std::atan2(2.0 * sxy, sxx - syy);
}

// The summed structure tensor of some cells of the detector's grid.
struct Tensor {
    double sxx = 0, sxy = 0, syy = 0;
    double angle() const noexcept { return tensor_angle(sxx, sxy, syy); }
};
Tensor cells_tensor(const Detector& detector, std::span<const std::uint64_t> cells);

// The along and across ranges of the corners of some cells (cell index = row * columns +
// column) under one frame; all zero for no cells.
struct Extents {
    double u_min, u_max, v_min, v_max;
};
Extents cell_extents(std::span<const std::uint64_t> cells, std::uint64_t columns, const Frame& frame);

// Raster point to source pixels: (x W / w, y H / h), each product formed before the division.
inline Point to_source(Point raster, std::uint64_t source_width, std::uint64_t source_height,
                       std::uint64_t raster_width, std::uint64_t raster_height) noexcept {
    return Point{raster.x * static_cast<double>(source_width) / static_cast<double>(raster_width),
                 raster.y * static_cast<double>(source_height) / static_cast<double>(raster_height)};
}

namespace proposals {

// One strong gradient pixel of a group.
struct EdgePoint {
    double x = 0;  // raster column + 0.5
    double y = 0;  // raster row + 0.5
    double magnitude = 0;
};

// A band cut from a group, in the group's along/across frame.
struct Band {
    double along_min = 0;
    double along_max = 0;
    double across_min = 0;
    double across_max = 0;
};

// The fitted proposal lists of one pass, from the fitting to the final selection.
struct Fitted {
    std::vector<Envelope> leading;  // accepted leading groups, then the bands of non-tall leading groups
    std::vector<Envelope> grown;
    std::vector<Envelope> grown_bands;
    std::vector<Envelope> refined_bands;  // at most 8
    std::vector<Envelope> tall_bands;
    std::uint64_t band_refinements = 0;
    std::uint64_t band_refinements_skipped = 0;
};

}  // namespace proposals

}  // namespace brontive::stripes
