#include "core/sampling/path_sampler.h"

#include <algorithm>
#include <cmath>

#include "support/error.h"

namespace brontive::sampling {

namespace {

bool path_in_range(const Path& p) {
    return p.axis <= 1 && std::isfinite(p.offset) && p.offset >= 0 && p.offset <= 1 && std::isfinite(p.bow) &&
           std::fabs(p.bow) <= 1 && std::isfinite(p.ext) && p.ext >= 0 && p.ext <= 1;
}

bool usable_denominator(double w) { return std::isfinite(w) && std::fabs(w) >= 1e-9; }

}  // namespace

Expected<std::optional<Profile>, Error> Sampler::sample(const ImageView& image, const Transform& transform,
                                                        const Path& path) {
    if (!path_in_range(path)) return unexpected(Error::Path);
    ensure(!layout_error(image), "path sampler given an unchecked image view");

    const auto& m = transform.entries();
    const double e = path.ext;
    const double ca = path.axis == 0 ? m[6] : m[7];
    const double cc = path.axis == 0 ? m[7] : m[6];
    const auto denominator = [&](double t) {
        const double s = 2.0 * t - 1.0;
        return m[8] + ca * t + cc * (path.offset + path.bow * (1.0 - s * s));
    };

    // W is quadratic in t: its values at both ends and at its extremum (when that lies on the
    // path) bound it, so one sign and a safe magnitude there keep the whole path off the
    // horizon.
    const double w_start = denominator(-e);
    const double w_end = denominator(1.0 + e);
    double w_mid = w_start;
    const double curvature = cc * path.bow;
    if (curvature != 0) {
        const double t_star = (ca + 4.0 * cc * path.bow) / (8.0 * cc * path.bow);
        if (-e < t_star && t_star < 1.0 + e) w_mid = denominator(t_star);
    }
    for (double w : {w_start, w_end, w_mid})
        if (!usable_denominator(w)) return unexpected(Error::Geometry);
    const bool any_negative = w_start < 0 || w_end < 0 || w_mid < 0;
    const bool any_positive = w_start > 0 || w_end > 0 || w_mid > 0;
    if (any_negative && any_positive) return unexpected(Error::Geometry);

    float* samples = buffer_.data();
    const double span_t = 2.0 * e + 1.0;
    for (std::size_t i = 0; i < kPathSamples; ++i) {
        const double t = span_t * (static_cast<double>(i) + 0.5) / 512.0 - e;
        const double s = 2.0 * t - 1.0;
        const double cross = path.offset + path.bow * (1.0 - s * s);
        const double u = path.axis == 0 ? t : cross;
        const double v = path.axis == 0 ? cross : t;
        const double w = m[6] * u + m[7] * v + m[8];
        const double x = (m[2] + (m[0] * u + m[1] * v)) / w - 0.5;
        const double y = (m[5] + (m[3] * u + m[4] * v)) / w - 0.5;
        if (!std::isfinite(x) || !std::isfinite(y)) return unexpected(Error::Geometry);
        samples[i] = image.bilinear(x, y);
    }

    std::copy_n(samples, kPathSamples, samples + kPathSamples);
    const auto [low, high] = contrast_bounds(std::span<float>(samples + kPathSamples, kPathSamples));
    const double lo = low;
    const double range = static_cast<double>(high) - lo;
    if (range < 8.0) return std::optional<Profile>{};
    for (std::size_t i = 0; i < kPathSamples; ++i) {
        const double dark = (static_cast<double>(high) - samples[i]) / range;
        samples[i] = static_cast<float>(std::clamp(dark, 0.0, 1.0));
    }
    return std::optional<Profile>{Profile(samples, kPathSamples)};
}

}  // namespace brontive::sampling
