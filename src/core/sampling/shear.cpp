/*
 * Tightens a rough quadrilateral around a bar pattern, using only image gradients. A first grid of
 * gradients gives the dominant direction across the bars; a second grid, aligned with that
 * direction, collects edge positions in bins along the symbol. Low and high quantiles of each bin
 * trace the two long borders, a robust line fit smooths each border, and the two lines become the
 * new quadrilateral. Each stage returns nothing when it has too little evidence, so later stages
 * can count on enough samples.
 */
#include "core/sampling/shear.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/sampling/transform.h"
#include "support/error.h"
#include "support/numeric.h"
#include "support/rounding.h"

namespace brontive::shear {

// Interpolates linearly between neighbouring ranks and rearranges the caller's list. For {10, 20,
// 30, 40} and q = 0.5 the position is 1.5, so the result is halfway between 20 and 30, which is
// 25.
double quantile(std::span<double> values, double q) {
    const std::size_t n = values.size();
    ensure(n > 0, "quantile of an empty list");
    const double pos = q * static_cast<double>(n - 1);
    const double floor_pos = std::floor(pos);
    const std::size_t k = std::min(saturate_cast<std::size_t>(floor_pos), n - 1);
    const auto kth = values.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(values.begin(), kth, values.end());
    const double vk = *kth;
    // After the selection nothing behind kth is smaller than it, so the next rank is the minimum
    // of that tail; at the last rank there is no tail and vk stands in.
    const double vk1 = k + 1 < n ? *std::min_element(kth + 1, values.end()) : vk;
    return vk + (pos - static_cast<double>(k)) * (vk1 - vk);
}

// Sobel gradient at the pixel nearest to (x, y), unnormalised: a ramp of 1 gray level per pixel
// gives 8. Nothing is returned where the 3x3 neighbourhood would leave the image.
std::optional<std::pair<double, double>> gradient(const sampling::ImageView& image, double x, double y) {
    const double cr = round_away(x);
    const double rr = round_away(y);
    // Compared as doubles first, so NaN and huge positions fail without a conversion.
    if (!(cr >= 1.0 && cr <= static_cast<double>(image.width) - 2.0)) return std::nullopt;
    if (!(rr >= 1.0 && rr <= static_cast<double>(image.height) - 2.0)) return std::nullopt;
    const auto c = static_cast<std::uint64_t>(cr);
    const auto r = static_cast<std::uint64_t>(rr);
    // The eight neighbours are read around the centre's bytes, with the channel count's reader
    // chosen once.
    const std::uint8_t* centre = image.data + r * image.stride + c * image.channels;
    const auto sobel = [&](auto read) {
        const auto p = [&](int dc, int dr) {
            const std::uint8_t* q = centre;
            if (dr < 0) q -= image.stride;
            if (dr > 0) q += image.stride;
            if (dc < 0) q -= image.channels;
            if (dc > 0) q += image.channels;
            return read(q);
        };
        const double gx = p(1, -1) + 2 * p(1, 0) + p(1, 1) - p(-1, -1) - 2 * p(-1, 0) - p(-1, 1);
        const double gy = p(-1, 1) + 2 * p(0, 1) + p(1, 1) - p(-1, -1) - 2 * p(0, -1) - p(1, -1);
        return std::pair{gx, gy};
    };
    if (image.channels == 1) return sobel([](const std::uint8_t* q) { return static_cast<double>(q[0]); });
    if (image.equal_colours) return sobel([](const std::uint8_t* q) { return sampling::kEqualColourGray[q[0]]; });
    // Through a lambda rather than the function's address, so that the reads inline.
    return sobel([](const std::uint8_t* q) { return sampling::ImageView::colour_gray(q); });
}

// Fits y = slope * x + intercept by weighted least squares, solved three times; after each of the
// first two solutions, points far from the line lose weight.
std::optional<std::pair<double, double>> line(std::span<const double> xs, std::span<const double> ys,
                                              std::span<const double> weights) {
    ensure(xs.size() == ys.size() && xs.size() == weights.size(), "line fit lists of unequal length");
    const std::size_t n = xs.size();
    std::vector<double> robust(n, 1.0);
    std::vector<double> residuals(n);
    double slope = 0;
    double intercept = 0;
    for (int pass = 0; pass < 3; ++pass) {
        double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double h = weights[i] * robust[i];
            s += h;
            sx += h * xs[i];
            sy += h * ys[i];
            sxx += h * xs[i] * xs[i];
            sxy += h * xs[i] * ys[i];
        }
        const double det = sxx * s - sx * sx;
        // The determinant vanishes when the list is empty, the weights are all zero or all xs
        // coincide, and no line is defined then.
        if (std::fabs(det) < 1e-8) return std::nullopt;
        slope = (sxy * s - sy * sx) / det;
        intercept = (sxx * sy - sxy * sx) / det;
        if (pass == 2) break;
        for (std::size_t i = 0; i < n; ++i) residuals[i] = std::fabs(ys[i] - slope * xs[i] - intercept);
        // The selection rearranges its list; the per-point residuals are needed afterwards.
        std::vector<double> scratch = residuals;
        const double med = quantile(scratch, 0.5);
        // 1.4826 turns a median absolute deviation into a standard deviation for normal noise. The
        // floor of 1 keeps full weight for residuals up to 2.5 even when the fit is almost exact.
        const double scale = std::max(med * 1.4826, 1.0) * 2.5;
        // With a median of 2 the scale is about 7.41, so a residual of 14.83 gets half weight. The
        // 1e-6 avoids a division by zero for points on the line.
        for (std::size_t i = 0; i < n; ++i) robust[i] = std::min(scale / std::max(residuals[i], 1e-6), 1.0);
    }
    return std::pair{slope, intercept};
}

namespace detail {

namespace {

struct Vec {
    double x;
    double y;
};

constexpr int kOrientRows = 40;
constexpr int kOrientCols = 96;
// Must stay four times kBins, because the sampling loop forms the bin index as i / 4.
constexpr int kAlongSteps = 288;
constexpr int kAcrossSteps = 64;
constexpr int kBins = 72;
// Applied three times: to the readable grid points, to the strong gradients among them and to the
// edge samples.
constexpr std::size_t kMinSamples = 80;
constexpr std::size_t kMinBins = 16;

double magnitude(double gx, double gy, bool use_hypot) {
    return use_hypot ? std::hypot(gx, gy) : std::sqrt(gx * gx + gy * gy);
}

}  // namespace

std::optional<Envelope> refine_quad(const sampling::ImageView& image, const Quad& quad, bool strict,
                                    bool hypot_magnitude) {
    // Only a test that the quadrilateral can be mapped; the transform itself is not used.
    if (!scan::transform(quad)) return std::nullopt;
    const Point p0 = quad[0], p1 = quad[1], p3 = quad[3];
    const double len = std::hypot(p1.x - p0.x, p1.y - p0.y);
    const double hgt = std::hypot(p3.x - p0.x, p3.y - p0.y);
    if (len < 48 || hgt < 12) return std::nullopt;
    ensure(!sampling::layout_error(image), "shear refinement given an unchecked image view");

    // Orientation: gradients on a grid over the parallelogram of the first and fourth edges.
    struct Oriented {
        double gx, gy, m;
    };
    std::vector<Oriented> oriented;
    std::vector<double> magnitudes;
    oriented.reserve(kOrientRows * kOrientCols);
    magnitudes.reserve(kOrientRows * kOrientCols);
    for (int r = 0; r < kOrientRows; ++r) {
        const double e = (r + 0.5) / kOrientRows;
        for (int k = 0; k < kOrientCols; ++k) {
            const double f = (k + 0.5) / kOrientCols;
            const double x = p0.x + f * (p1.x - p0.x) + e * (p3.x - p0.x);
            const double y = p0.y + f * (p1.y - p0.y) + e * (p3.y - p0.y);
            const auto g = gradient(image, x, y);
            if (!g) continue;
            const double m = magnitude(g->first, g->second, hypot_magnitude);
            oriented.push_back({g->first, g->second, m});
            magnitudes.push_back(m);
        }
    }
    if (oriented.size() < kMinSamples) return std::nullopt;
    // Keeps roughly the strongest 28 percent, but never gradients below 18. The quantile shuffles
    // magnitudes, which is harmless because each Oriented record carries its own m.
    const double threshold = std::max(quantile(magnitudes, 0.72), 18.0);
    double jxx = 0, jxy = 0, jyy = 0;
    std::size_t strong = 0;
    for (const Oriented& o : oriented) {
        if (o.m < threshold) continue;
        const double w = std::min(o.m, 100.0);
        jxx += w * o.gx * o.gx;
        jxy += w * o.gx * o.gy;
        jyy += w * o.gy * o.gy;
        ++strong;
    }
    if (strong < kMinSamples) return std::nullopt;

    // The summed products describe an axis, not a direction, so the opposite gradients on the two
    // sides of a bar reinforce each other instead of cancelling. Halving the doubled angle gives
    // that axis.
    const double theta = std::atan2(2 * jxy, jxx - jyy) / 2;
    const double cos_t = std::cos(theta);
    const double sin_t = std::sin(theta);
    const double align = ((p1.x - p0.x) * cos_t + (p1.y - p0.y) * sin_t) / len;
    // Rejects an axis more than about 57 degrees away from the edge p0 to p1; written negated so
    // that NaN fails as well.
    if (!(std::fabs(align) >= 0.55)) return std::nullopt;
    // The axis has no sign, so it is flipped where needed to run from p0 towards p1, which
    // preserves the corner order of the result.
    const Vec n = align < 0 ? Vec{-cos_t, -sin_t} : Vec{cos_t, sin_t};
    const Vec perp{-n.y, n.x};
    const Vec c{(quad[0].x + quad[1].x + quad[2].x + quad[3].x) / 4, (quad[0].y + quad[1].y + quad[2].y + quad[3].y) / 4};

    // Edges: where the bars' edges lie across the symbol, in 72 bins along it.
    struct EdgeSample {
        std::size_t bin;
        double q;
        double l;
    };
    std::vector<EdgeSample> edge_samples;
    std::vector<double> strengths;
    edge_samples.reserve(kAlongSteps * kAcrossSteps);
    strengths.reserve(kAlongSteps * kAcrossSteps);
    for (int i = 0; i < kAlongSteps; ++i) {
        // Covers 1.16 times the length, centred on the middle, so the scan reaches past both ends
        // of the rough region; q below reaches 1.05 heights to either side.
        const double s = len * ((i + 0.5) * 1.16 / kAlongSteps - 0.58);
        for (int j = 0; j < kAcrossSteps; ++j) {
            const double q = hgt * ((j + 0.5) * 2.1 / kAcrossSteps - 1.05);
            const double x = c.x + s * n.x + q * perp.x;
            const double y = c.y + s * n.y + q * perp.y;
            const auto g = gradient(image, x, y);
            if (!g) continue;
            const double l = std::fabs(n.x * g->first + n.y * g->second);
            // Keeps gradients within about 31 degrees of n, as the bars' long sides produce. The
            // floor of 1 avoids 0 / 0 on flat spots, which are then dropped.
            if (l / std::max(magnitude(g->first, g->second, hypot_magnitude), 1.0) < 0.86) continue;
            edge_samples.push_back({static_cast<std::size_t>(i / 4), q, l});
            strengths.push_back(l);
        }
    }
    if (edge_samples.size() < kMinSamples) return std::nullopt;
    const double edge_threshold = std::max(quantile(strengths, 0.78), 22.0);
    std::array<std::vector<double>, kBins> bins;
    for (const EdgeSample& e : edge_samples)
        if (e.l >= edge_threshold) bins[e.bin].push_back(e.q);

    std::vector<double> along, lower, upper, counts;
    for (int b = 0; b < kBins; ++b) {
        std::vector<double>& bin = bins[static_cast<std::size_t>(b)];
        if (bin.size() <= 4) continue;
        // The centre of the four scan steps that fed this bin, in the same units as s above.
        along.push_back(len * ((b + 0.5) * 1.16 / kBins - 0.58));
        // The 8 and 92 percent points stand for the bar ends, so a few stray edges beyond them do
        // not move the border.
        lower.push_back(quantile(bin, 0.08));
        upper.push_back(quantile(bin, 0.92));
        // Fuller bins weigh more in both line fits.
        counts.push_back(static_cast<double>(bin.size()));
    }
    if (along.size() < kMinBins) return std::nullopt;
    const auto low_edge = line(along, lower, counts);
    const auto high_edge = line(along, upper, counts);
    if (!low_edge || !high_edge) return std::nullopt;
    const auto [a1, b1] = *low_edge;
    const auto [a2, b2] = *high_edge;
    // Both borders must slope the same way by at least 0.5 relative to perp's zero line. Outside
    // strict mode this is demanded only when 30 bins or fewer were usable.
    if (strict || along.size() <= 30) {
        if (!(a1 * a2 > 0) || !(std::fabs(a1) >= 0.5) || !(std::fabs(a2) >= 0.5)) return std::nullopt;
    }

    std::vector<double> heights;
    heights.reserve(along.size());
    for (double xb : along) {
        // Gap between the two lines at this position. One usable bin below 5 pixels rejects the
        // result, which also catches lines that cross within the usable bins.
        const double hb = (b2 + xb * (a2 - a1)) - b1;
        if (hb < 5) return std::nullopt;
        heights.push_back(hb);
    }
    const double median_height = quantile(heights, 0.5);
    if (!(median_height >= 8 && median_height <= 2.4 * hgt)) return std::nullopt;

    const double s0 = -0.58 * len;
    const double s1 = 0.58 * len;
    const auto at = [&](double s, double q) { return Point{c.x + s * n.x + q * perp.x, c.y + s * n.y + q * perp.y}; };
    // Corners run along the lower line and back along the upper one, so p0 to p1 is still the
    // length and p0 to p3 the height. The ends are set at 0.58 lengths from the centre, not
    // measured.
    Quad refined{{at(s0, a1 * s0 + b1), at(s1, a1 * s1 + b1), at(s1, a2 * s1 + b2), at(s0, a2 * s0 + b2)}};
    if (!scan::transform(refined)) return std::nullopt;
    // Close to 1 when the strong gradients share one axis and 0 when no axis dominates: jxx = 3,
    // jyy = 1, jxy = 0 gives 0.5. It reflects the orientation stage, not the quality of the line
    // fits.
    const double score = std::hypot(jxx - jyy, 2 * jxy) / (jxx + jyy + 1e-6);
    return Envelope{refined, score};
}

}  // namespace detail

}  // namespace brontive::shear
