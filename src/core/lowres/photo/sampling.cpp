/*
 * Turns the pixels of a small quadrilateral into module values and quiet-zone scores. pixels()
 * inverts the bilinear patch for each pixel centre, profile() projects the samples onto bins and
 * normalises them to darkness, and read() interpolates in the result. module_samples() and
 * QuietScore view such a profile through a Fit, with module_position() placing the modules. Shear
 * must already be given to profile(), as no later step applies it.
 */
#include "core/lowres/photo/sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support/error.h"
#include "support/numeric.h"

namespace brontive::lowres::photo {

namespace {

constexpr double kMaxBoxPixels = 200000.0;
// Kept pixels: the along range reaches 16.15 module units beyond each end for the quiet zones,
// the across range drops 8 % at the top and at the bottom.
constexpr double kMinS = -0.17;
constexpr double kEndS = 1.17;
constexpr double kMinT = 0.08;
constexpr double kEndT = 0.92;

double clamp01(double v) noexcept { return std::fmin(std::fmax(v, 0.0), 1.0); }

// Bin range [begin, end) of the image along one axis, grown by `grow`; empty when it misses.
bool pixel_range(double lo, double hi, double grow, std::uint64_t size, std::uint64_t& begin,
                 std::uint64_t& end) {
    // Bounds are clamped in double, before the conversion to unsigned. With lo 10.4, hi 50.2, grow
    // 9 and size 55 the range is [1, 55).
    const double limit = static_cast<double>(size);
    const double first = std::fmin(limit, std::floor(std::fmax(lo - grow, 0.0)));
    const double last = std::fmin(limit, std::ceil(hi + grow));
    if (!(last > first)) return false;
    begin = saturate_cast<std::uint64_t>(first);
    end = saturate_cast<std::uint64_t>(last);
    return end > begin;
}

bool sorted_less(double a, double b) { return total_order_less(a, b); }

}  // namespace

std::vector<PixelSample> pixels(const sampling::ImageView& view, const Quad& quad) {
    std::vector<PixelSample> out;
    for (const Point& p : quad.corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return out;
    if (view.width == 0 || view.height == 0 || view.data == nullptr) return out;

    // a and b are the edges leaving p0; k is the bilinear term, which is zero for a parallelogram.
    const Point p0 = quad[0];
    const double ax = quad[1].x - p0.x, ay = quad[1].y - p0.y;
    const double bx = quad[3].x - p0.x, by = quad[3].y - p0.y;
    const double kx = p0.x - quad[1].x + quad[2].x - quad[3].x;
    const double ky = p0.y - quad[1].y + quad[2].y - quad[3].y;
    const double det = ax * by - ay * bx;
    // Written so that an overflowing (non-finite) determinant is refused as well.
    if (!(std::fabs(det) >= 1.0) || !std::isfinite(det)) return out;

    // Slightly more than the 0.17 of the length kept beyond each end, so for a parallelogram the
    // box holds every pixel the range test can accept.
    const double grow = 0.18 * std::hypot(ax, ay);
    const Quad::Bounds box = quad.bounds();
    std::uint64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (!pixel_range(box.min_x, box.max_x, grow, view.width, c0, c1)) return out;
    if (!pixel_range(box.min_y, box.max_y, grow, view.height, r0, r1)) return out;
    if (static_cast<double>(c1 - c0) * static_cast<double>(r1 - r0) > kMaxBoxPixels) return out;

    for (std::uint64_t row = r0; row < r1; ++row) {
        for (std::uint64_t column = c0; column < c1; ++column) {
            const double px = static_cast<double>(column) + 0.5;
            const double py = static_cast<double>(row) + 0.5;
            const double dx = px - p0.x, dy = py - p0.y;
            // The parallelogram answer first, then Newton on the bilinear term.
            double s = (by * dx - bx * dy) / det;
            double t = (ax * dy - ay * dx) / det;
            for (int step = 0; step < 3; ++step) {
                const double jsx = ax + t * kx, jsy = ay + t * ky;  // d/ds
                const double jtx = bx + s * kx, jty = by + s * ky;  // d/dt
                const double jdet = jsx * jty - jtx * jsy;
                // Dividing by a nearly singular Jacobian would throw the estimate far away, so the
                // current s and t go to the range test.
                if (std::fabs(jdet) < 1e-8) break;
                const double rx = p0.x + s * ax + t * bx + s * t * kx - px;
                const double ry = p0.y + s * ay + t * by + s * t * ky - py;
                // Cramer's rule; residual and derivatives are taken before s changes, so both
                // updates belong to the same point.
                s -= (jty * rx - jtx * ry) / jdet;
                t -= (jsx * ry - jsy * rx) / jdet;
            }
            if (!(s >= kMinS && s < kEndS && t >= kMinT && t < kEndT)) continue;
            const std::uint64_t c = std::min(column, view.width - 1);
            const std::uint64_t r = std::min(row, view.height - 1);
            // The checkerboard follows absolute image coordinates: row 4, column 7 gives 1 + 2 =
            // 3, hence parity 1.
            out.push_back(PixelSample{95.0 * s, t, view.pixel(c, r) / 255.0, (row / 3 + column / 3) % 2});
        }
    }
    return out;
}

Profile profile(const std::vector<PixelSample>& samples, unsigned band, bool local, double shear) {
    constexpr std::size_t n = kProfileBins;
    Profile sum{};
    Profile weight{};
    for (const PixelSample& sample : samples) {
        if (band != 0 && sample.cell_parity + 1 != band) continue;
        // Module unit 0 lands on bin 128. A shear of 2 moves a sample at across 0.75 by 0.5 units,
        // which is 4 bins.
        const double x = (sample.along + shear * (sample.across - 0.5) - kProfileOrigin) * kBinsPerModule;
        // Stops short of the last bin because each sample also writes to bin i + 1.
        if (!(x >= 0.0 && x < static_cast<double>(n - 1))) continue;
        const double floor_x = std::floor(x);
        const auto i = static_cast<std::size_t>(floor_x);
        const double f = x - floor_x;
        sum[i] += (1.0 - f) * sample.gray;
        weight[i] += 1.0 - f;
        sum[i + 1] += f * sample.gray;
        weight[i + 1] += f;
    }

    // A short smoothing kernel, and a weight floor below which a bin counts as empty.
    constexpr std::array<double, 5> kernel{0.1, 0.55, 1.0, 0.55, 0.1};
    Profile gray{};
    std::array<bool, n> filled{};
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        double w = 0, s = 0;
        for (std::size_t k = 0; k < kernel.size(); ++k) {
            // The first test precedes the unsigned subtraction, which would wrap. Dividing by w
            // makes up for the kernel being cut off at the ends.
            if (i + k < 2 || i + k - 2 >= n) continue;
            const std::size_t j = i + k - 2;
            w += kernel[k] * weight[j];
            s += kernel[k] * sum[j];
        }
        if (w > 0.05) {
            gray[i] = s / w;
            filled[i] = true;
            any = true;
        }
    }
    Profile out;
    // Must return here: the searches for the first and last filled bin have no other stop.
    if (!any) {
        out.fill(0.5);
        return out;
    }

    // Empty bins take the nearest filled value at the ends and a straight line in between.
    std::size_t first = 0;
    while (!filled[first]) ++first;
    std::size_t last = n - 1;
    while (!filled[last]) --last;
    for (std::size_t i = 0; i < first; ++i) gray[i] = gray[first];
    for (std::size_t i = last + 1; i < n; ++i) gray[i] = gray[last];
    // The inner search stops at `last` at the latest. Gray 0.2 in bin 10 and 0.6 in bin 14 give
    // 0.3, 0.4 and 0.5 between them.
    for (std::size_t i0 = first; i0 < last;) {
        std::size_t i1 = i0 + 1;
        while (!filled[i1]) ++i1;
        for (std::size_t j = i0 + 1; j < i1; ++j)
            gray[j] = gray[i0] + (gray[i1] - gray[i0]) * static_cast<double>(j - i0) / static_cast<double>(i1 - i0);
        i0 = i1;
    }

    // A spread floor keeps a nearly uniform area from being stretched to full contrast.
    auto darkness = [](double g, double lo, double hi) { return clamp01((hi - g) / std::fmax(hi - lo, 0.1)); };
    if (!local) {
        std::vector<double> sorted(gray.begin(), gray.end());
        std::sort(sorted.begin(), sorted.end(), sorted_less);
        // Leaves out 51 bins at each end, about 5 %, so a few outliers do not set the scale. With
        // lo 0.48 and hi 0.52 the spread floor applies, and a bin at lo gets 0.4 instead of 1.
        const double lo = sorted[51];
        const double hi = sorted[972];
        for (std::size_t i = 0; i < n; ++i) out[i] = darkness(gray[i], lo, hi);
        return out;
    }

    // One sorted window of bins i - 64 .. i + 64, moved one bin at a time.
    constexpr std::size_t kHalf = 64;
    // Holds bins 0 to 64 for i = 0, grows to 129 values at i = 64 and shrinks again near the far
    // end.
    std::vector<double> window(gray.begin(), gray.begin() + kHalf + 1);
    std::sort(window.begin(), window.end(), sorted_less);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            if (i + kHalf < n) {
                const double entering = gray[i + kHalf];
                window.insert(std::upper_bound(window.begin(), window.end(), entering, sorted_less), entering);
            }
            // Bin i - 65 has left the range. Inserting and searching must use the same order, or
            // the lookup could miss its value.
            if (i > kHalf) {
                const double leaving = gray[i - kHalf - 1];
                const auto at = std::lower_bound(window.begin(), window.end(), leaving, sorted_less);
                if (at == window.end() || total_order_compare(*at, leaving) != 0)
                    throw InternalError("photo profile: leaving value missing from its window");
                window.erase(at);
            }
        }
        // The references are ranks 12 and 116 of a full window, and 6 and 58 of the 65 values at
        // either end.
        const std::size_t count = window.size();
        out[i] = darkness(gray[i], window[count / 10], window[9 * count / 10]);
    }
    return out;
}

double read(const Profile& profile, double position) noexcept {
    double x = (position - kProfileOrigin) * kBinsPerModule;
    if (!(x >= 0.0)) x = 0.0;  // also a NaN position
    if (x > static_cast<double>(kProfileBins - 2)) x = static_cast<double>(kProfileBins - 2);
    const double floor_x = std::floor(x);
    const auto i = static_cast<std::size_t>(floor_x);
    const double f = x - floor_x;
    return (1.0 - f) * profile[i] + f * profile[i + 1];
}

// q is the module's centre as a fraction of the symbol, so the bow vanishes at both edges. With
// start_offset 1, end_offset -1 and bow 2, module 47 has q = 0.5 and lies at 1 + 46.5 + 0.5 = 48.
double module_position(const Fit& fit, int module) noexcept {
    const double q = (static_cast<double>(module) + 0.5) / 95.0;
    const double end = 95.0 + fit.end_offset;
    return fit.start_offset + (end - fit.start_offset) * q + fit.bow * q * (1.0 - q);
}

ModuleSamples module_samples(const Profile& profile, const Fit& fit) noexcept {
    // Neighbour reads for the unsharp step, in module units of the region, not of the fit.
    constexpr double kReach = 0.55;
    ModuleSamples out{};
    for (int m = 0; m < 95; ++m) {
        const double p = module_position(fit, m);
        const double c = read(profile, p);
        const double l = read(profile, p - kReach);
        const double r = read(profile, p + kReach);
        out[static_cast<std::size_t>(m)] = static_cast<float>(clamp01(c + fit.sharpen * (c - (l + r) / 2.0)));
    }
    // Sampling runs from the start edge in either case; this step alone gives reading order.
    if (fit.reversed) std::reverse(out.begin(), out.end());
    return out;
}

// Takes its light and dark references from the 13 modules nearest the side. Sides are those of the
// profile, so `reversed` does not swap them.
double QuietScore::operator()(int side) const noexcept {
    const bool start_side = side == 1;
    std::array<double, 13> symbol{};
    for (int k = 0; k < 13; ++k)
        symbol[static_cast<std::size_t>(k)] = read(*profile_, module_position(fit_, start_side ? k : 94 - k));
    std::sort(symbol.begin(), symbol.end(), sorted_less);
    // Third lightest and third darkest of 13, so one or two odd modules do not set the references.
    const double light = symbol[2];
    const double dark = symbol[10];
    if (!(dark - light >= 0.1)) return 1.0;
    double total = 0;
    for (int k = 2; k <= 6; ++k) {
        const double at = start_side ? fit_.start_offset - k : 95.0 + fit_.end_offset + k;
        total += read(*profile_, at);
    }
    return clamp01((total / 5.0 - light) / (dark - light));
}

double QuietScore::worst() const noexcept { return std::fmax((*this)(1), (*this)(0)); }

}  // namespace brontive::lowres::photo
