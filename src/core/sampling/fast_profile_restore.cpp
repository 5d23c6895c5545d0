// Contrast restoration of the cached line sampler's profile, in place.
#include <algorithm>
#include <cmath>

#include "core/sampling/fast_profile.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::fast_profile {

namespace {

// Clamps into the gray range; NaN passes through (a NaN gain is the caller's to avoid).
float clamp_gray(float y) {
    if (y < 0.0f) return 0.0f;
    if (y > 255.0f) return 255.0f;
    return y;
}

// Index i + d with the ends repeated.
std::size_t at(std::ptrdiff_t i, std::ptrdiff_t d, std::size_t n) {
    const std::ptrdiff_t k = i + d;
    if (k < 0) return 0;
    if (k >= static_cast<std::ptrdiff_t>(n)) return n - 1;
    return static_cast<std::size_t>(k);
}

// Radii beyond this are no blur a caller could mean, and would overflow the window arithmetic.
constexpr std::uint64_t kMaxBoxRadius = std::uint64_t{1} << 24;

void box_pass(const std::vector<float>& src, std::vector<float>& dst, std::uint64_t radius) {
    const std::size_t n = src.size();
    const auto r = static_cast<std::ptrdiff_t>(radius);
    float sum = -0.0f;
    for (std::ptrdiff_t d = -r; d <= r; ++d) sum += src[at(0, d, n)];
    const float count = static_cast<float>(2 * radius + 1);
    dst[0] = sum / count;
    for (std::size_t p = 1; p < n; ++p) {
        const auto ip = static_cast<std::ptrdiff_t>(p);
        sum = sum + (src[at(ip, r, n)] - src[at(ip, -1 - r, n)]);
        dst[p] = sum / count;
    }
}

}  // namespace

namespace ops {

void restore_contrast(SamplerState& s, float gain) {
    s.current_entry.reset();
    const std::size_t n = s.samples.size();
    s.restore_copy.assign(s.samples.begin(), s.samples.end());
    const std::vector<float>& x = s.restore_copy;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ii = static_cast<std::ptrdiff_t>(i);
        const float sum = x[at(ii, -2, n)] + 4.0f * x[at(ii, -1, n)] + 6.0f * x[i] + 4.0f * x[at(ii, 1, n)] +
                          x[at(ii, 2, n)];
        s.samples[i] = clamp_gray(x[i] + gain * (x[i] + sum * -0.0625f));
    }
}

void restore_contrast_wide(SamplerState& s, float gain) {
    s.current_entry.reset();
    const std::size_t n = s.samples.size();
    if (n == 0) return;
    static constexpr float kTaps[9] = {1, 4, 11, 21, 26, 21, 11, 4, 1};
    s.restore_copy.assign(s.samples.begin(), s.samples.end());
    const std::vector<float>& x = s.restore_copy;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ii = static_cast<std::ptrdiff_t>(i);
        float sum = kTaps[0] * x[at(ii, -4, n)];
        for (std::ptrdiff_t d = -3; d <= 4; ++d) sum += kTaps[d + 4] * x[at(ii, d, n)];
        s.samples[i] = clamp_gray(x[i] + gain * (x[i] + sum / -100.0f));
    }
}

void restore_deghost(SamplerState& s, bool reverse, float shift, float weight) {
    s.current_entry.reset();
    std::vector<float>& v = s.samples;
    const std::size_t n = v.size();
    const float product = shift * static_cast<float>(n);
    std::int64_t k = saturate_cast<std::int64_t>(std::round(product));  // NaN gives 0
    if (k < 1) k = 1;
    if (!(static_cast<std::uint64_t>(k) < n && weight >= 0.0f && weight < 1.0f)) return;
    const bool flip = reverse && n >= 2;
    if (flip) std::reverse(v.begin(), v.end());
    const auto lag = static_cast<std::size_t>(k);
    // In increasing order and in place: each sample subtracts the already restored echo source.
    for (std::size_t j = lag; j < n; ++j) {
        const float kept = (1.0f + weight) * v[j];
        const float echo = weight * v[j - lag];
        v[j] = kept - echo;
    }
    for (float& y : v) y = clamp_gray(y);
    if (flip) std::reverse(v.begin(), v.end());
}

void restore_highpass(SamplerState& s, const std::array<std::uint64_t, 3>& radii, float gain) {
    s.current_entry.reset();
    const std::size_t n = s.samples.size();
    if (n == 0) return;
    for (std::uint64_t r : radii) ensure(r <= kMaxBoxRadius, "box blur radius out of range");
    s.restore_copy.assign(s.samples.begin(), s.samples.end());
    s.blur_a.assign(s.samples.begin(), s.samples.end());
    s.blur_b.resize(n);
    box_pass(s.blur_a, s.blur_b, radii[0]);
    box_pass(s.blur_b, s.blur_a, radii[1]);
    box_pass(s.blur_a, s.blur_b, radii[2]);
    const std::vector<float>& x = s.restore_copy;
    for (std::size_t i = 0; i < n; ++i) s.samples[i] = clamp_gray(x[i] + gain * (x[i] - s.blur_b[i]));
}

}  // namespace ops

}  // namespace brontive::fast_profile
