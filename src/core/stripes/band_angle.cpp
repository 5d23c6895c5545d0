/*
 * Corrects the extent or the angle of a stripe proposal by measuring pixels or edge points again.
 * source_extent samples luma along lines parallel to the reading axis, turns agreed luma steps
 * into a list of edge positions and stretches the quad to the run of edges around its middle.
 * refine_band_angle picks its points with band_members, takes a first angle from their gradients,
 * sharpens it by a projection search and boxes the same points under the result. The two share no
 * state, and both return nothing when a check fails, which leaves the caller with the proposal it
 * already had.
 */
#include "core/stripes/band_angle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "core/modes.h"
#include "core/stripes/raster.h"
#include "support/numeric.h"

namespace brontive::stripes::refinement {

namespace {

constexpr double kHalfDegree = 0.008726646259971648;
constexpr double kFifteenDegrees = 0.2617993877991494;

double luma(const sampling::ImageView& image, std::uint64_t x, std::uint64_t y) noexcept {
    return source_gray(image, x, y);
}

// Whole pixel rows inside the buffer, so every read below stays in it even for a view that
// skipped validation.
bool readable(const sampling::ImageView& image) noexcept {
    // Both sides must be at least 2 because bilinear sampling also reads the right and the lower
    // neighbour.
    if (image.data == nullptr || image.width < 2 || image.height < 2) return false;
    if (image.channels != 1 && image.channels != 3 && image.channels != 4) return false;
    const std::optional<std::uint64_t> needed = image.layout_bytes();
    return needed && *needed <= image.length;
}

}  // namespace

// Walks five lines parallel to p0 -> p1 in steps of one source pixel and keeps the positions where
// at least three lines see luma jump the same way. A position k counts pixels from p0 along that
// side, so 0 and length are the proposal's own ends and negative values lie before it.
std::optional<Envelope> source_extent(const sampling::ImageView& source, const Envelope& proposal) {
    const Point p0 = proposal.quad[0];
    const Point e1{proposal.quad[1].x - p0.x, proposal.quad[1].y - p0.y};
    const Point e3{proposal.quad[3].x - p0.x, proposal.quad[3].y - p0.y};
    const double length = std::hypot(e1.x, e1.y);
    const double height = std::hypot(e3.x, e3.y);
    // Written so that NaN sides fail.
    if (!(length >= kExtentMinLength && length <= kExtentMaxLength && height >= kExtentMinHeight &&
          height <= kExtentMaxHeight))
        return std::nullopt;
    if (!readable(source)) return std::nullopt;

    // The search goes 35 percent of the length past each end, at most 100 pixels. For length 200
    // that is 70, so k runs from -70 to 270 and slot k + 70 covers 341 positions.
    const double margin = std::fmin(0.35 * length, 100.0);
    const auto before = saturate_cast<std::int64_t>(std::ceil(margin));
    const auto end = saturate_cast<std::int64_t>(std::ceil(length + margin));
    const auto positions = static_cast<std::size_t>(before + end + 1);
    std::vector<std::uint8_t> rises(positions, 0);
    std::vector<std::uint8_t> falls(positions, 0);

    const double max_x = static_cast<double>(source.width - 1);
    const double max_y = static_cast<double>(source.height - 1);
    constexpr std::array<double, 5> kFractions{0.2, 0.35, 0.5, 0.65, 0.8};
    for (const double f : kFractions) {
        const double base_x = p0.x + e3.x * f;
        const double base_y = p0.y + e3.y * f;
        bool have_previous = false;
        double previous = 0.0;
        for (std::int64_t k = -before; k <= end; ++k) {
            const double step = static_cast<double>(k) / length;
            const double qx = base_x + e1.x * step;
            const double qy = base_y + e1.y * step;
            // The upper bounds are strict so that column c + 1 and row r + 1 still exist. A sample
            // outside also breaks the chain, so the next one inside is not compared with a value
            // from before the gap.
            if (!(qx >= 0.0 && qx < max_x && qy >= 0.0 && qy < max_y)) {
                have_previous = false;
                continue;
            }
            const double x0 = std::floor(qx);
            const double y0 = std::floor(qy);
            const double fx = qx - x0;
            const double fy = qy - y0;
            const auto c = static_cast<std::uint64_t>(x0);
            const auto r = static_cast<std::uint64_t>(y0);
            const double value =
                (1.0 - fy) * ((1.0 - fx) * luma(source, c, r) + fx * luma(source, c + 1, r)) +
                fy * ((1.0 - fx) * luma(source, c, r + 1) + fx * luma(source, c + 1, r + 1));
            if (have_previous) {
                // A step between two neighbouring samples is booked at the later one, so the first
                // position never gets a vote.
                const auto slot = static_cast<std::size_t>(k + before);
                if (value - previous >= 18.0) ++rises[slot];
                else if (previous - value >= 18.0) ++falls[slot];
            }
            previous = value;
            have_previous = true;
        }
    }

    // Only the first position of a stretch of one kind is an edge; rises win ties.
    enum class State { None, Rise, Fall };
    State state = State::None;
    std::vector<double> edges;
    for (std::int64_t k = -before; k <= end; ++k) {
        const auto slot = static_cast<std::size_t>(k + before);
        // Rises agreed at 10 and 11 followed by falls at 12 give the edges 10 and 12. A position
        // without agreement resets the state, so a rise after it counts as a new edge.
        if (rises[slot] >= 3) {
            if (state != State::Rise) edges.push_back(static_cast<double>(k));
            state = State::Rise;
        } else if (falls[slot] >= 3) {
            if (state != State::Fall) edges.push_back(static_cast<double>(k));
            state = State::Fall;
        } else {
            state = State::None;
        }
    }

    // Edges further apart than this belong to different runs: 8 pixels for length 100, 15 for
    // length 300.
    const double gap = std::fmin(std::fmax(0.05 * length, 8.0), 24.0);
    const double middle = length / 2.0;
    std::size_t best_first = 0;
    std::size_t best_count = 0;
    for (std::size_t start = 0; start < edges.size();) {
        std::size_t stop = start + 1;
        while (stop < edges.size() && edges[stop] - edges[stop - 1] <= gap) ++stop;
        const std::size_t count = stop - start;
        // The run must have edges on both sides of the middle, so a dense pattern lying wholly in
        // one half cannot stretch the proposal.
        if (count >= 30 && edges[start] < middle && edges[stop - 1] > middle && count > best_count) {
            best_first = start;
            best_count = count;
        }
        start = stop;
    }
    if (best_count == 0) return std::nullopt;

    // The outermost edges get 2 pixels of margin, and the limits 0 and length keep the proposal
    // from shrinking. For length 200 and edges from 5 to 240, lo is 0 and hi is 242, so only the
    // far end moves.
    const double lo = std::fmin(edges[best_first] - 2.0, 0.0);
    const double hi = std::fmax(edges[best_first + best_count - 1] + 2.0, length);
    if (lo >= -2.0 && hi <= length + 2.0) return std::nullopt;

    const Point a{p0.x + e1.x * lo / length, p0.y + e1.y * lo / length};
    const Point b{p0.x + e1.x * hi / length, p0.y + e1.y * hi / length};
    Envelope out;
    out.quad = Quad{{a, b, Point{b.x + e3.x, b.y + e3.y}, Point{a.x + e3.x, a.y + e3.y}}};
    out.score = proposal.score;
    return out;
}

std::vector<std::size_t> band_members(std::span<const proposals::EdgePoint> points, double cos_angle,
                                      double sin_angle, double across_min, double across_max) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Both limits are inclusive, so two ranges that share a limit both take a point lying
        // exactly on it; a NaN coordinate is in neither.
        const double c = points[i].y * cos_angle - points[i].x * sin_angle;
        if (across_min <= c && c <= across_max) members.push_back(i);
    }
    return members;
}

// Checks that the gradients of the band agree on one direction, tries angles up to 5 degrees
// either side of it and keeps the one with the most concentrated projection. The members are
// chosen once, under the old angle, and reused throughout, so the turned box encloses those same
// points.
template <Mode M>
std::optional<Envelope> refine_band_angle(std::span<const proposals::EdgePoint> points,
                                          std::span<const float> gradient_x, std::span<const float> gradient_y,
                                          std::uint64_t width, const proposals::Band& band, double angle,
                                          double sx, double sy) {
    const Frame start = Frame::of(angle);
    const std::vector<std::size_t> members =
        band_members(points, start.cos, start.sin, band.across_min, band.across_max);
    // The test for a zero width also protects the divisions by width below.
    if (members.size() < 80 || width == 0) return std::nullopt;

    // Structure tensor of the gradients at the band's edge pixels.
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (const std::size_t m : members) {
        const proposals::EdgePoint& p = points[m];
        // Written so that NaN fails as well. One point outside the planes gives up the whole band
        // instead of being skipped.
        if (!(p.x >= 0.0 && p.y >= 0.0)) return std::nullopt;
        const std::uint64_t column = saturate_cast<std::uint64_t>(std::floor(p.x));
        const std::uint64_t row = saturate_cast<std::uint64_t>(std::floor(p.y));
        if (column >= width) return std::nullopt;
        const std::uint64_t rows = gradient_x.size() / width;
        if (row >= rows) return std::nullopt;
        const std::uint64_t index = column + width * row;
        if (index >= gradient_x.size() || index >= gradient_y.size()) return std::nullopt;
        const double gx = gradient_x[index];
        const double gy = gradient_y[index];
        sxx += gx * gx;
        sxy += gx * gy;
        syy += gy * gy;
    }
    double numerator = 0.0;
    // Both branches compute the difference between the tensor's eigenvalues; hypot avoids overflow
    // in the squares, and the results can differ in the last bits.
    if constexpr (M.band_angle_hypot) {
        numerator = std::hypot(sxx - syy, 2.0 * sxy);
    } else {
        const double d = sxx - syy;
        numerator = std::sqrt(d * d + 4.0 * sxy * sxy);
    }
    // Coherence from 0 to just under 1: sxx = 1000 with the other sums 0 gives 1000/1001, while
    // equal sxx and syy with sxy = 0 give 0. The added 1 keeps a band without gradients from
    // dividing zero by zero.
    const double kappa = numerator / (sxx + syy + 1.0);
    if (!(kappa >= 0.6)) return std::nullopt;
    const double g = tensor_angle(sxx, sxy, syy);
    if (axis_difference(g, angle) > kFifteenDegrees) return std::nullopt;

    // Projection search, half a degree apart around g, two bins per raster pixel.
    const double height = static_cast<double>(gradient_x.size() / width);
    const double diagonal = std::hypot(static_cast<double>(width), height);
    // A raster point projects to between -diagonal and +diagonal, so t runs from 0 to 4 *
    // diagonal; the spare bins leave room for the upper neighbour i + 1.
    const std::size_t bins = saturate_cast<std::size_t>(std::ceil(4.0 * diagonal)) + 8;
    std::vector<float> histogram(bins, 0.0f);
    double best_score = -std::numeric_limits<double>::infinity();
    double best_angle = g;
    int best_k = 0;
    for (int k = -10; k <= 10; ++k) {
        const double phi = g + static_cast<double>(k) * std::numbers::pi / 360.0;
        const double c = std::cos(phi);
        const double s = std::sin(phi);
        std::fill(histogram.begin(), histogram.end(), 0.0f);
        for (const std::size_t m : members) {
            const proposals::EdgePoint& p = points[m];
            const double t = 2.0 * (p.x * c + p.y * s + diagonal);
            const double floor_t = std::floor(t);
            if (!(floor_t >= 0.0)) continue;
            const std::size_t i = saturate_cast<std::size_t>(floor_t);
            if (i + 1 >= bins) continue;
            // The magnitude is split between two neighbouring bins: t = 10.25 gives 0.75 of it to
            // bin 10 and 0.25 to bin 11, so the score changes gradually with the angle.
            const double f = t - floor_t;
            histogram[i] = static_cast<float>(static_cast<double>(histogram[i]) + (1.0 - f) * p.magnitude);
            histogram[i + 1] = static_cast<float>(static_cast<double>(histogram[i + 1]) + f * p.magnitude);
        }
        double score = 0.0;
        // Squaring rewards concentration: two units in one bin score 4, but one unit in each of
        // two bins scores 2. On a tie the smaller k stays, because the comparison below is strict.
        for (const float v : histogram) score += static_cast<double>(v) * static_cast<double>(v);
        if (score > best_score) {
            best_score = score;
            best_angle = phi;
            best_k = k;
        }
    }

    // When the sharpest projection sits at the rim of the search, right back at the band's own
    // angle, the search could not look past it; the tensor angle is taken instead.
    double theta = best_angle;
    double deviation = axis_difference(best_angle, angle);
    // For example, with angle at 0 and g at 5 degrees, k = -10 lands back on 0, and theta returns
    // to 5 degrees.
    if ((best_k == 10 || best_k == -10) && deviation < kHalfDegree) {
        theta = g;
        deviation = axis_difference(g, angle);
    }
    if (!(deviation >= kHalfDegree && deviation <= kFifteenDegrees)) return std::nullopt;

    const Frame turned = Frame::of(theta);
    double umin = std::numeric_limits<double>::infinity(), umax = -umin;
    double vmin = umin, vmax = -umin;
    for (const std::size_t m : members) {
        const double u = turned.along(points[m].x, points[m].y);
        const double v = turned.across(points[m].x, points[m].y);
        umin = std::fmin(umin, u);
        umax = std::fmax(umax, u);
        vmin = std::fmin(vmin, v);
        vmax = std::fmax(vmax, v);
    }
    const double along = umax - umin;
    const double across = vmax - vmin;
    if (!(along >= 45.0 && across >= 7.0)) return std::nullopt;
    const double ratio = along / across;
    if (!(ratio >= 0.65 && ratio <= 30.0)) return std::nullopt;

    // Only the along limits are padded, by one raster pixel. Scaling comes after the turn back to
    // raster axes, so unequal sx and sy can leave a quad without right angles.
    const std::array<Point, 4> frame_corners{Point{umin - 1.0, vmin}, Point{umax + 1.0, vmin},
                                             Point{umax + 1.0, vmax}, Point{umin - 1.0, vmax}};
    Envelope out;
    for (std::size_t k = 0; k < 4; ++k) {
        const Point r = turned.point(frame_corners[k].x, frame_corners[k].y);
        out.quad[k] = Point{r.x * sx, r.y * sy};
    }
    out.score = std::fmin(kappa, 0.99);
    return out;
}

// The template body is visible only in this source file, so a Mode used elsewhere needs its
// instantiation here or linking fails.
template std::optional<Envelope> refine_band_angle<kLow>(std::span<const proposals::EdgePoint>, std::span<const float>,
                                                         std::span<const float>, std::uint64_t,
                                                         const proposals::Band&, double, double, double);
template std::optional<Envelope> refine_band_angle<kMedium>(std::span<const proposals::EdgePoint>,
                                                            std::span<const float>, std::span<const float>,
                                                            std::uint64_t, const proposals::Band&, double, double,
                                                            double);
template std::optional<Envelope> refine_band_angle<kHigh>(std::span<const proposals::EdgePoint>, std::span<const float>,
                                                          std::span<const float>, std::uint64_t,
                                                          const proposals::Band&, double, double, double);
template std::optional<Envelope> refine_band_angle<kVeryHigh>(std::span<const proposals::EdgePoint>,
                                                              std::span<const float>, std::span<const float>,
                                                              std::uint64_t, const proposals::Band&, double,
                                                              double, double);

}  // namespace brontive::stripes::refinement
