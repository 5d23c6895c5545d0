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
    // The window slides by one sample: the one entering at p + r in, the one leaving at
    // p - 1 - r out. Where both lie inside the line they are read straight, elsewhere with the
    // ends repeated.
    const auto slide = [&](std::size_t p, std::size_t entering, std::size_t leaving) {
        sum = sum + (src[entering] - src[leaving]);
        dst[p] = sum / count;
    };
    const auto clamped = [&](std::size_t p) {
        const auto ip = static_cast<std::ptrdiff_t>(p);
        slide(p, at(ip, r, n), at(ip, -1 - r, n));
    };
    const std::size_t inside_first = std::min<std::uint64_t>(n, radius + 1);
    const std::size_t inside_end = n > radius ? std::max<std::size_t>(inside_first, n - radius) : inside_first;
    std::size_t p = 1;
    for (; p < inside_first; ++p) clamped(p);
    for (; p < inside_end; ++p) slide(p, p + radius, p - 1 - radius);
    for (; p < n; ++p) clamped(p);
}

}  // namespace

namespace ops {

void restore_contrast(SamplerState& s, float gain) {
    s.current_entry.reset();
    const std::size_t n = s.samples.size();
    s.restore_copy.assign(s.samples.begin(), s.samples.end());
    const std::vector<float>& x = s.restore_copy;
    float* const out = s.samples.data();
    const auto restore = [&](std::size_t i, std::size_t l2, std::size_t l1, std::size_t r1, std::size_t r2) {
        const float sum = x[l2] + 4.0f * x[l1] + 6.0f * x[i] + 4.0f * x[r1] + x[r2];
        out[i] = clamp_gray(x[i] + gain * (x[i] + sum * -0.0625f));
    };
    const auto clamped = [&](std::size_t i) {
        const auto ii = static_cast<std::ptrdiff_t>(i);
        restore(i, at(ii, -2, n), at(ii, -1, n), at(ii, 1, n), at(ii, 2, n));
    };
    // The kernel reaches past the line only at its first and last two samples; between them it
    // is read straight, in a loop that vectorises.
    const std::size_t inside_first = std::min<std::size_t>(n, 2);
    const std::size_t inside_end = n > 4 ? n - 2 : inside_first;
    std::size_t i = 0;
    for (; i < inside_first; ++i) clamped(i);
    for (; i < inside_end; ++i) restore(i, i - 2, i - 1, i + 1, i + 2);
    for (; i < n; ++i) clamped(i);
}

void restore_contrast_wide(SamplerState& s, float gain) {
    s.current_entry.reset();
    const std::size_t n = s.samples.size();
    if (n == 0) return;
    static constexpr float kTaps[9] = {1, 4, 11, 21, 26, 21, 11, 4, 1};
    s.restore_copy.assign(s.samples.begin(), s.samples.end());
    const std::vector<float>& x = s.restore_copy;
    float* const out = s.samples.data();
    // Sample i from the nine samples from i - 4 on, read through `index`.
    const auto restore = [&](std::size_t i, auto index) {
        float sum = kTaps[0] * x[index(-4)];
        for (std::ptrdiff_t d = -3; d <= 4; ++d) sum += kTaps[d + 4] * x[index(d)];
        out[i] = clamp_gray(x[i] + gain * (x[i] + sum / -100.0f));
    };
    const auto clamped = [&](std::size_t i) {
        const auto ii = static_cast<std::ptrdiff_t>(i);
        restore(i, [&](std::ptrdiff_t d) { return at(ii, d, n); });
    };
    // The kernel reaches past the line only at its first and last four samples; between them it
    // is read straight.
    const std::size_t inside_first = std::min<std::size_t>(n, 4);
    const std::size_t inside_end = n > 8 ? n - 4 : inside_first;
    std::size_t i = 0;
    for (; i < inside_first; ++i) clamped(i);
    for (; i < inside_end; ++i) {
        const auto ii = static_cast<std::ptrdiff_t>(i);
        restore(i, [&](std::ptrdiff_t d) { return static_cast<std::size_t>(ii + d); });
    }
    for (; i < n; ++i) clamped(i);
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
