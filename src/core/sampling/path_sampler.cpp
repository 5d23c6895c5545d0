#include "core/sampling/path_sampler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/sampling/darken.h"
#include "support/error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brontive::sampling {

namespace {

bool path_in_range(const Path& p) {
    return p.axis <= 1 && std::isfinite(p.offset) && p.offset >= 0 && p.offset <= 1 && std::isfinite(p.bow) &&
           std::fabs(p.bow) <= 1 && std::isfinite(p.ext) && p.ext >= 0 && p.ext <= 1;
}

bool usable_denominator(double w) { return std::isfinite(w) && std::fabs(w) >= 1e-9; }

// The value of rank k among values[0, count) (counted from 0 in ascending order), found by
// selection; the values are rearranged.
float select_rank(float* values, std::size_t count, std::size_t k) {
    std::nth_element(values, values + k, values + count);
    return values[k];
}

// The percentile pair by selection over the whole list, for any values.
std::pair<float, float> selected_bounds(std::span<float> values, std::size_t kl, std::size_t kh) {
    const float high = select_rank(values.data(), values.size(), kh);
    // Everything below rank kh now sits in front of it, so the low rank is selected there.
    return {select_rank(values.data(), kh, kl), high};
}

// Moves the values whose integer part is `part` to the front of values[from, count); returns
// where they end.
std::size_t gather_part(float* values, std::size_t from, std::size_t count, int part) {
    std::size_t end = from;
    for (std::size_t i = from; i < count; ++i)
        if (static_cast<int>(values[i]) == part) std::swap(values[end++], values[i]);
    return end;
}

}  // namespace

std::pair<float, float> contrast_bounds(std::span<float> values) {
    const std::size_t n = values.size();
    ensure(n >= 64, "contrast bounds need at least 64 values");
    const std::size_t kh = n * 95 / 100;
    const std::size_t kl = n * 5 / 100;
    // Gray values lie in [0, 256): counted by integer part, which orders them, the two ranks
    // fall in known parts, and only the values of those parts need selecting. A value outside
    // (negative, -0 included, NaN, infinite or 256 and above) leaves it to the selection over
    // all values.
    constexpr std::uint32_t kOutside = std::bit_cast<std::uint32_t>(256.0f);
    std::array<std::uint32_t, 256> counts{};
    for (const float v : values) {
        if (std::bit_cast<std::uint32_t>(v) >= kOutside) return selected_bounds(values, kl, kh);
        ++counts[static_cast<std::size_t>(v)];
    }
    // The parts holding ranks kl and kh, and the number of values below each: the low one counted
    // up from the darkest part, the high one down from the lightest (the high part is the last
    // one with at most kh values below it), so that only the parts outside the two are walked.
    int low_part = 0;
    std::size_t below_low = 0;
    while (below_low + counts[static_cast<std::size_t>(low_part)] <= kl)
        below_low += counts[static_cast<std::size_t>(low_part++)];
    int high_part = 255;
    std::size_t above_high = 0;
    while (above_high + counts[static_cast<std::size_t>(high_part)] <= n - 1 - kh)
        above_high += counts[static_cast<std::size_t>(high_part--)];
    const std::size_t below_high = n - above_high - counts[static_cast<std::size_t>(high_part)];
    float* data = values.data();
    const std::size_t low_end = gather_part(data, 0, n, low_part);
    const float low = select_rank(data, low_end, kl - below_low);
    if (high_part == low_part) return {low, select_rank(data, low_end, kh - below_low)};
    const std::size_t high_end = gather_part(data, low_end, n, high_part);
    return {low, select_rank(data + low_end, high_end - low_end, kh - below_high)};
}

template <class Isa>
void darken_form(std::span<float> values, double high, double range) noexcept {
    float* const v = values.data();
    const std::size_t n = values.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        // Four values at a time in two double lanes each, the same operations in the same order.
        // std::clamp(d, 0, 1) is d < 0 ? 0 : (1 < d ? 1 : d): maxpd(0, d) gives 0 only where 0 > d
        // (a NaN d stays), minpd(1, t) gives 1 only where 1 < t.
        const __m128d light = _mm_set1_pd(high);
        const __m128d spread = _mm_set1_pd(range);
        const __m128d zero = _mm_setzero_pd();
        const __m128d one = _mm_set1_pd(1.0);
        const auto dark = [&](__m128d gray) {
            return _mm_cvtpd_ps(_mm_min_pd(one, _mm_max_pd(zero, _mm_div_pd(_mm_sub_pd(light, gray), spread))));
        };
        for (const std::size_t whole = n - n % 4; i < whole; i += 4) {
            const __m128 gray = _mm_loadu_ps(v + i);
            const __m128 first = dark(_mm_cvtps_pd(gray));
            const __m128 second = dark(_mm_cvtps_pd(_mm_movehl_ps(gray, gray)));
            _mm_storeu_ps(v + i, _mm_movelh_ps(first, second));
        }
    }
#endif
    for (; i < n; ++i) v[i] = static_cast<float>(std::clamp((high - static_cast<double>(v[i])) / range, 0.0, 1.0));
}

template void darken_form<simd::Scalar>(std::span<float>, double, double) noexcept;
#if defined(__SSE2__)
template void darken_form<simd::Sse2>(std::span<float>, double, double) noexcept;
#endif

void darken(std::span<float> values, double high, double range) noexcept {
    darken_form<simd::Native>(values, high, range);
}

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
    // Read through a copy of the view, whose fields nothing the loop calls can change.
    const ImageView view = image;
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
        samples[i] = view.bilinear(x, y);
    }

    std::copy_n(samples, kPathSamples, samples + kPathSamples);
    const auto [low, high] = contrast_bounds(std::span<float>(samples + kPathSamples, kPathSamples));
    const double lo = low;
    const double range = static_cast<double>(high) - lo;
    if (range < 8.0) return std::optional<Profile>{};
    darken(std::span<float>(samples, kPathSamples), high, range);
    return std::optional<Profile>{Profile(samples, kPathSamples)};
}

}  // namespace brontive::sampling
