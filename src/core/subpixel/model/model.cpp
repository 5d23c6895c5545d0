/*
 * Fits the 95 module darknesses of one quadrilateral to its pixels and turns the fit into 13
 * digits. reconstruct_model scans the pixel window through one visitor, first for the background
 * level if that is estimated, then to turn pixels into module weights that feed both the normal
 * equations and a list of rows. Contrast comes next, then the digits, from the sequence decoder or
 * from the solved darknesses. The rows are needed again at the end, when each decoded pattern is
 * rendered and compared with them, so their module indices must stay in quad order throughout.
 */
#include "core/subpixel/model/model.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/ean/ean.h"
#include "core/run_ean/evidence.h"
#include "core/subpixel/sequence/sequence.h"
#include "support/numeric.h"

namespace brontive::subpixel::model {

namespace {

constexpr std::size_t kModules = 95;
constexpr std::size_t kLastModule = 94;
constexpr double kMinWeight = 1e-10;
constexpr std::size_t kTableSteps = 2048;
constexpr std::size_t kMinBackgroundSamples = 8;
// Lowest mean diagonal of the normal matrix, taken before the ridge is added. Below it the pixels
// say too little about the modules and the fit is refused.
constexpr double kMinMeanDiagonal = 0.01;
// The gain limits apply twice: to the contrast measured on the guards and to the gain fitted again
// in explains.
constexpr double kMinGain = 0.1;
constexpr double kMaxGain = 1.3;
constexpr float kMaxFitError = 0.1f;
constexpr float kMinFitMargin = 0.02f;

using Matrix = std::vector<double>;  // 95 x 95, row-major
using Vector = std::array<double, kModules>;

double ramp(double t) { return t > 0 ? t : 0; }

double normal_density(double z) { return std::exp(-z * z / 2.0) / 2.5066282746310002; }

// The normal distribution function to about 1e-7 (Abramowitz and Stegun 26.2.17), cheap enough
// for every module edge of every pixel.
double normal_cdf(double z) {
    const double k = 1.0 / (1.0 + 0.2316419 * std::fabs(z));
    const double tail =
        normal_density(z) * k *
        (0.31938153 + k * (-0.356563782 + k * (1.781477937 + k * (-1.821255978 + k * 1.330274429))));
    return z >= 0 ? 1.0 - tail : tail;
}

bool in_guard(std::uint64_t module) {
    return module <= 2 || (module >= 45 && module <= 49) || module >= 92;
}

bool guard_bar(std::uint64_t module) {
    return module == 0 || module == 2 || module == 46 || module == 48 || module == 92 || module == 94;
}

// The footprint model of one fit: exact for sigma 0, tabulated once per fit otherwise.
class Footprint {
public:
    Footprint(double w1, double w2, double sigma, double radius) : w1_(w1), w2_(w2), sigma_(sigma), radius_(radius) {
        if (sigma_ > 0) {
            // One entry more than there are steps, so both ends of -radius to +radius have their
            // own entry.
            table_.resize(kTableSteps + 1);
            for (std::size_t k = 0; k <= kTableSteps; ++k)
                table_[k] = blurred_cdf(2.0 * radius_ * static_cast<double>(k) / kTableSteps - radius_, w1_, w2_, sigma_);
        }
    }

    double operator()(double x) const {
        // An empty table marks sigma 0, where the closed form has corners that interpolation would
        // round off.
        if (table_.empty()) return blurred_cdf(x, w1_, w2_, 0.0);
        double t = (x + radius_) / (2.0 * radius_) * static_cast<double>(kTableSteps);
        // Positions outside the table take its end values, which are close to 0 and 1 because the
        // radius spans four sigmas beyond the box.
        t = std::fmin(std::fmax(t, 0.0), static_cast<double>(kTableSteps));
        const double floor_t = std::floor(t);
        const auto k0 = static_cast<std::size_t>(floor_t);
        // At the right end t is 2048 and k0 is 2048 too. Capping before adding one makes k1 2048
        // as well, so the lookup stays inside the table.
        const std::size_t k1 = std::min(k0, kTableSteps - 1) + 1;
        return table_[k0] + (t - floor_t) * (table_[k1] - table_[k0]);
    }

private:
    double w1_, w2_, sigma_, radius_;
    std::vector<double> table_;
};

// Rows [begin, end) of a window, stepping by `step` from the first multiple of it.
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t step = 1;
};

Range window_range(double lo, double hi, double margin, std::uint64_t size, std::uint64_t step) {
    Range r;
    r.step = step;
    const double first = std::fmax(std::floor(lo - margin), 0.0);
    const double last = std::fmin(static_cast<double>(size), std::fmax(std::ceil(hi + margin), 0.0));
    auto begin = saturate_cast<std::uint64_t>(first);
    // Rounds up to a multiple of the step, so the sampled pixels lie on a grid fixed to the image
    // and not to the quad. With lo 12.3, margin 5 and step 4, first is 7 and begin becomes 8. A
    // window outside the image ends with begin at or past end, and the scan does nothing.
    begin = (begin + step - 1) / step * step;
    r.begin = begin;
    r.end = saturate_cast<std::uint64_t>(last);
    return r;
}

// Banded Cholesky solve of N d = c with N symmetric positive definite within the band.
Vector solve_banded(const Matrix& n, const Vector& c, std::size_t band) {
    // g holds the lower triangle of the factor. Entries further than band from the diagonal stay
    // zero, which is why the loops can start at first. A band smaller than the real coupling would
    // silently drop terms.
    Matrix g(kModules * kModules, 0.0);
    for (std::size_t i = 0; i < kModules; ++i) {
        const std::size_t first = i > band ? i - band : 0;
        for (std::size_t j = first; j <= i; ++j) {
            double s = n[i * kModules + j];
            for (std::size_t k = first; k < j; ++k) s -= g[i * kModules + k] * g[j * kModules + k];
            // The floor keeps a pivot that rounding has pushed to zero or below from giving a NaN
            // or a division by zero.
            if (j == i)
                g[i * kModules + i] = std::sqrt(std::fmax(s, 1e-12));
            else
                g[i * kModules + j] = s / g[j * kModules + j];
        }
    }
    // Forward substitution with the factor, then backward substitution with its transpose, which
    // is why the second loop reads g by column.
    Vector y{};
    for (std::size_t i = 0; i < kModules; ++i) {
        const std::size_t first = i > band ? i - band : 0;
        double s = c[i];
        for (std::size_t k = first; k < i; ++k) s -= g[i * kModules + k] * y[k];
        y[i] = s / g[i * kModules + i];
    }
    Vector d{};
    for (std::size_t ii = kModules; ii-- > 0;) {
        const std::size_t last = std::min(kLastModule, ii + band);
        double s = y[ii];
        for (std::size_t k = ii + 1; k <= last; ++k) s -= g[k * kModules + ii] * d[k];
        d[ii] = s / g[ii * kModules + ii];
    }
    return d;
}

// Whether a reading's ideal pattern, rendered through the pixel model, explains the pixels.
bool explains(const std::vector<PixelRow>& rows, const ean::ModuleSamples& pattern, bool estimate_background,
              double residual_limit) {
    std::vector<double> rendered(rows.size());
    double sum_s = 0, sum_v = 0, sum_ss = 0, sum_sv = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        double s = 0;
        for (const auto& [module, weight] : rows[k].weights) s += weight * pattern[module];
        rendered[k] = s;
        sum_s += s;
        sum_v += rows[k].value;
        sum_ss += s * s;
        sum_sv += s * rows[k].value;
    }
    const double n = static_cast<double>(rows.size());
    double gain = 1.0, base = 0.0;
    // Refits gain and base by a straight line of pixel value against rendered value, so the check
    // judges the shape of the pattern and not the contrast used for decoding. Without background
    // estimation the pattern must match at gain 1 and base 0.
    if (estimate_background) {
        // The floor under the variance covers a rendering that is the same for every pixel. The
        // numerator is then about zero, and so is the gain, which the limits refuse.
        gain = (sum_sv - sum_v * sum_s / n) / std::fmax(sum_ss - sum_s * sum_s / n, 1e-8);
        if (!(gain >= kMinGain && gain <= kMaxGain)) return false;
        base = sum_v / n - gain * sum_s / n;
    }
    double residual = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const double e = base + gain * rendered[k] - rows[k].value;
        residual += e * e;
    }
    // Scaling by the squared gain makes the limit independent of contrast: at gain 0.5 a limit of
    // 0.0009 allows a mean squared error of 0.000225.
    return residual / n < residual_limit * gain * gain;
}

}  // namespace

double blurred_cdf(double x, double a, double b, double sigma) noexcept {
    const double w1 = std::fmax(a, b);
    const double w2 = std::fmin(a, b);
    // h is the distance from the lower end of the unblurred footprint, whose full width is w1 +
    // w2.
    const double h = x + (w1 + w2) / 2.0;
    double f;
    if (!(w1 >= 1e-8)) {
        // A footprint without width: a step at the pixel centre (or its blurred form).
        f = sigma > 0 ? normal_cdf(x / sigma) : (x >= 0 ? 1.0 : 0.0);
    } else if (!(sigma > 0)) {
        if (w2 < 1e-8) {
            f = x / w1 + 0.5;
        } else {
            // Second differences of a squared ramp integrate the trapezoid that two boxes form.
            // For w1 0.8, w2 0.6 and x 0, h is 0.7, the ramps are 0.7, 0, 0.1 and 0, and f is
            // (0.49 - 0.01) / 0.96 = 0.5.
            const double r0 = ramp(h), r1 = ramp(h - w1), r2 = ramp(h - w2), r3 = ramp(h - w1 - w2);
            f = (r0 * r0 - r1 * r1 - r2 * r2 + r3 * r3) / (2.0 * w1 * w2);
        }
    } else if (w2 >= 1e-5) {
        // Twice the second integral of the blurred step, the smooth counterpart of the squared
        // ramp above, so the same four-term difference applies.
        auto gamma = [sigma](double t) {
            const double z = t / sigma;
            return (sigma * sigma + t * t) * normal_cdf(z) + sigma * t * normal_density(z);
        };
        f = (gamma(h) - gamma(h - w1) - gamma(h - w2) + gamma(h - w1 - w2)) / (2.0 * w1 * w2);
    } else {
        // First integral of the blurred step, for one box only. The narrow side is dropped here,
        // since dividing by a w2 near zero would magnify rounding errors.
        auto k = [sigma](double t) {
            const double z = t / sigma;
            return t * normal_cdf(z) + sigma * normal_density(z);
        };
        f = (k(x + w1 / 2.0) - k(x - w1 / 2.0)) / w1;
    }
    return std::fmin(std::fmax(f, 0.0), 1.0);
}

std::optional<Digits> reconstruct_model(const sampling::ImageView& image, const Quad& quad, const FitParams& params) {
    for (const Point& p : quad.corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    if (image.data == nullptr || image.width == 0 || image.height == 0) return std::nullopt;
    // Settings outside their domain would turn every index below into noise.
    if (!(params.sigma >= 0) || !std::isfinite(params.sigma) || !std::isfinite(params.gamma) ||
        !std::isfinite(params.ridge) || !(params.residual_limit >= 0))
        return std::nullopt;

    const Point p0 = quad[0];
    const double length = std::hypot(quad[1].x - p0.x, quad[1].y - p0.y);
    const double height = std::hypot(quad[3].x - p0.x, quad[3].y - p0.y);
    // Only the length has to be positive, because it is a divisor here and through the module
    // width. A height of zero passes, but leaves no pixels for the fit later.
    if (!(length > 0) || !std::isfinite(length) || !std::isfinite(height)) return std::nullopt;
    const double ux = (quad[1].x - p0.x) / length, uy = (quad[1].y - p0.y) / length;
    const double module = length / 95.0;

    // Pixel window.
    const std::uint64_t step = params.step < 2 ? 1 : params.step;
    // Columns are thinned when the symbol runs mostly down the image, because its bars then lie
    // closer to the x axis. In the other cases the step falls on the rows.
    const bool columns_stepped = params.step_along_bars && std::fabs(uy) > std::fabs(ux);
    // Wide enough for ten modules of quiet zone plus the two-pixel gap, or for the blur. A
    // 57-pixel symbol has modules of 0.6 pixels, so the first term is 8 pixels.
    const double margin = std::fmax(10.0 * module + 2.0, 4.0 * params.sigma + 1.0);
    const Quad::Bounds box = quad.bounds();
    const Range columns = window_range(box.min_x, box.max_x, margin, image.width, columns_stepped ? step : 1);
    const Range rows_range = window_range(box.min_y, box.max_y, margin, image.height, columns_stepped ? 1 : step);
    // Hands over each pixel centre as distance along the symbol, distance along the bars and gray
    // divided by 255. The second distance is positive on the p3 side only for one turning
    // direction. A mirrored quad gives negative values there and finds no pixels to fit.
    const auto visit = [&](auto&& f) {
        for (std::uint64_t j = rows_range.begin; j < rows_range.end; j += rows_range.step)
            for (std::uint64_t i = columns.begin; i < columns.end; i += columns.step) {
                const double dx = static_cast<double>(i) + 0.5 - p0.x;
                const double dy = static_cast<double>(j) + 0.5 - p0.y;
                const double gray = image.pixel(std::min(i, image.width - 1), std::min(j, image.height - 1)) / 255.0;
                f(dx * ux + dy * uy, dy * ux - dx * uy, gray);
            }
    };

    // Background from the quiet zones on both sides, between 15 % and 85 % of the height.
    double background = 1.0;
    if (params.estimate_background) {
        std::vector<double> quiet;
        visit([&](double a, double q, double gray) {
            if (!(q > 0.15 * height && q < 0.85 * height)) return;
            // Both strips start two pixels beyond the symbol, which keeps the blurred edges of the
            // outer guard bars out of the background.
            if ((a > -2.0 - 10.0 * module && a < -2.0) || (a > length + 2.0 && a < length + 10.0 * module + 2.0))
                quiet.push_back(gray);
        });
        if (quiet.size() < kMinBackgroundSamples) return std::nullopt;
        std::stable_sort(quiet.begin(), quiet.end(), [](double x, double y) { return total_order_less(x, y); });
        // The median shrugs off a few dark specks in the quiet zone. The exponent is applied
        // afterwards, as it is to each pixel value below, so the two can be subtracted.
        background = std::pow(quiet[quiet.size() / 2], params.gamma);
    }

    // Footprint of a pixel along the axis and the band of modules one pixel couples.
    const double w1 = std::fabs(ux), w2 = std::fabs(uy);
    const double radius = 4.0 * params.sigma + (w1 + w2) / 2.0;
    // Widest index distance between two modules that one pixel can touch, plus one spare. An
    // upright symbol with 0.6-pixel modules and no blur has radius 0.5, so 1 / 0.6 rounds up to 2
    // and the band is 3.
    const auto band = static_cast<std::size_t>(
        std::min<std::uint64_t>(saturate_cast<std::uint64_t>(std::ceil(2.0 * radius / module)) + 1, 94));
    const Footprint footprint(w1, w2, params.sigma, radius);

    Matrix normal(kModules * kModules, 0.0);
    Vector correlation{};
    std::vector<PixelRow> rows;
    // Keeps the footprint off the bar ends, where a pixel would mix bars with whatever lies above
    // or below them.
    const double inset = std::fmax(0.15 * height, radius);
    visit([&](double a, double q, double gray) {
        if (!(q >= inset && q <= height - inset && a >= -radius && a <= length + radius)) return;
        const std::int64_t lo = std::max<std::int64_t>(saturate_cast<std::int64_t>(std::floor((a - radius) / module)), 0);
        const std::int64_t hi =
            std::min<std::int64_t>(std::max<std::int64_t>(saturate_cast<std::int64_t>(std::floor((a + radius) / module)), 0), 94);
        // A pixel just past the right end can start at module 95 while hi is capped at 94.
        if (lo > hi) return;
        PixelRow row;
        for (std::int64_t b = lo; b <= hi; ++b) {
            const double edge = module * static_cast<double>(b);
            // The share of the footprint between the two module edges. With 0.6-pixel modules, no
            // blur and a pixel at a = 0.5, module 0 gets 0.6 - 0 and module 1 gets 1 - 0.6,
            // together 1.
            const double w = footprint(edge + module - a) - footprint(edge - a);
            if (w > kMinWeight) row.weights.emplace_back(static_cast<std::uint64_t>(b), w);
        }
        if (row.weights.empty()) return;
        row.value = background - std::pow(gray, params.gamma);
        for (const auto& [bi, wi] : row.weights) {
            // Adds this pixel to the normal equations, which is all that the solver and the
            // sequence decoder see of it.
            correlation[bi] += row.value * wi;
            for (const auto& [bj, wj] : row.weights) normal[bi * kModules + bj] += wi * wj;
        }
        rows.push_back(std::move(row));
    });

    double trace = 0;
    for (std::size_t i = 0; i < kModules; ++i) trace += normal[i * kModules + i];
    const double mean_diagonal = trace / 95.0;
    if (!(mean_diagonal >= kMinMeanDiagonal)) return std::nullopt;

    // The sequence decoder works on the equations before the ridge pulls them towards 0.5.
    Matrix kept_normal;
    Vector kept_correlation{};
    if (params.use_sequence) {
        kept_normal = normal;
        kept_correlation = correlation;
    }
    // Tying lambda to the mean diagonal keeps the ridge equally strong for any number of pixels. A
    // module that no pixel touched solves to 0.5 lambda / lambda = 0.5, neither bar nor space.
    const double lambda = params.ridge * mean_diagonal;
    for (std::size_t i = 0; i < kModules; ++i) {
        normal[i * kModules + i] += lambda;
        correlation[i] += 0.5 * lambda;
    }
    const Vector darkness = solve_banded(normal, correlation, band);

    double offset = 0.0, scale = 1.0;
    if (params.estimate_background && params.use_sequence) {
        // Contrast from the pixels that see nothing but guard modules, whose pattern is known.
        double s_gg = 0, s_gv = 0;
        for (const PixelRow& row : rows) {
            bool guards_only = true;
            double g = 0;
            for (const auto& [b, w] : row.weights) {
                guards_only = guards_only && in_guard(b);
                if (guard_bar(b)) g += w;
            }
            if (!guards_only) continue;
            // Least squares through the origin, with no offset, because row values are already
            // measured from the background. Pixels on guard spaces have g near 0 and hardly count.
            s_gg += g * g;
            s_gv += g * row.value;
        }
        if (!(s_gg >= 0.02)) return std::nullopt;
        scale = s_gv / s_gg;
        if (!(scale >= kMinGain && scale <= kMaxGain)) return std::nullopt;
    } else if (params.estimate_background) {
        Vector sorted = darkness;
        std::sort(sorted.begin(), sorted.end(), [](double x, double y) { return total_order_less(x, y); });
        // The sixth lowest and sixth highest of the 95 darknesses, so up to five outliers at each
        // end cannot set the contrast.
        offset = sorted[5];
        scale = sorted[89] - sorted[5];
        if (!(scale >= 0.1)) return std::nullopt;
    }
    ean::ModuleSamples normalised{};
    for (std::size_t i = 0; i < kModules; ++i)
        normalised[i] = static_cast<float>(std::fmin(std::fmax((darkness[i] - offset) / scale, 0.0), 1.0));

    // Forward, then reverse: the same decode on the module order flipped.
    std::optional<Digits> result;
    for (bool reverse : {false, true}) {
        std::optional<Digits> digits;
        if (params.use_sequence) {
            Matrix n(kModules * kModules);
            Vector c{};
            for (std::size_t i = 0; i < kModules; ++i) {
                // Reversal flips rows and columns together, which keeps the matrix symmetric and
                // its band unchanged.
                const std::size_t si = reverse ? kLastModule - i : i;
                c[i] = kept_correlation[si];
                for (std::size_t j = 0; j < kModules; ++j)
                    n[i * kModules + j] = kept_normal[si * kModules + (reverse ? kLastModule - j : j)];
            }
            digits = sequence::decode(n, c, band, offset, scale, mean_diagonal);
        } else {
            ean::ModuleSamples m = normalised;
            if (reverse) std::reverse(m.begin(), m.end());
            const auto fit = ean::visual_fit(m, kMaxFitError, kMinFitMargin);
            if (fit && run_ean::check_digit_holds(fit->digits)) digits = fit->digits;
        }
        if (!digits) continue;
        ean::ModuleSamples pattern = ean::encode(*digits);
        // The rows keep quad order, so a pattern decoded in reverse must be flipped back before it
        // is rendered.
        if (reverse) std::reverse(pattern.begin(), pattern.end());
        if (!explains(rows, pattern, params.estimate_background, params.residual_limit)) continue;
        if (!result) {
            result = digits;
        } else if (*result != *digits) {
            return std::nullopt;  // the two directions read different symbols
        }
    }
    return result;
}

}  // namespace brontive::subpixel::model
