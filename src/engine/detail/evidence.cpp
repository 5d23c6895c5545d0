/*
 * Scores quads by counting light-dark changes along scanlines and turns the scores of a list of
 * envelopes into bit masks. evidence samples each scanline, drops it when its gray range is too
 * small, and keeps the largest count its counters return. The hysteresis counter judges against
 * the middle of the whole line, the local one against a moving mean. retry_masks combines that
 * score with the side lengths.
 */
#include "engine/detail/evidence.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/detail/pixels.h"
#include "support/numeric.h"

namespace brontive::detail {

namespace {

// Alternations between the two halves of the range, with a hysteresis of 6 % of the range.
std::uint64_t hysteresis_count(std::span<const float> samples, double lo, double hi) {
    // For lo = 50 and hi = 150 the state flips below 94 or above 106, so noise around 100 adds
    // nothing. The samples must not be empty; evidence supplies at least 64.
    const double mid = (hi + lo) / 2;
    const double band = 0.06 * (hi - lo);
    bool high = samples[0] > mid;
    std::uint64_t count = 0;
    for (const float v : samples) {
        if (high && v < mid - band) {
            high = false;
            ++count;
        } else if (!high && v > mid + band) {
            high = true;
            ++count;
        }
    }
    return count;
}

// Changes between samples above and below their 17-sample neighbourhood mean by more than 2.
std::uint64_t local_mean_count(std::span<const float> samples, std::vector<double>& prefix) {
    const std::size_t n = samples.size();
    // Running sums give each neighbourhood mean from one subtraction. The buffer belongs to the
    // caller so that its storage is reused between scanlines.
    prefix.assign(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + samples[i];
    std::uint64_t count = 0;
    int state = 0;  // 0 undecided so far, +1 up, -1 down
    for (std::size_t m = 0; m < n; ++m) {
        // The neighbourhood shrinks at the ends and the divisor follows: m = 3 averages samples 0
        // to 11, twelve of them.
        const std::size_t first = m >= 8 ? m - 8 : 0;
        const std::size_t last = std::min(n - 1, m + 8);
        const double mean = (prefix[last + 1] - prefix[first]) / static_cast<double>(last - first + 1);
        int decided = 0;
        if (samples[m] > mean + 2) decided = 1;
        else if (samples[m] < mean - 2) decided = -1;
        // A sample close to its mean leaves the state alone, so up, undecided, down counts as one
        // change.
        if (decided == 0) continue;
        if (state != 0 && decided != state) ++count;
        state = decided;
    }
    return count;
}

}  // namespace

std::uint64_t evidence(const sampling::ImageView& image, const Quad& probe, bool sensitive, std::uint64_t cap) {
    const double min_range = sensitive ? 12.0 : 20.0;
    std::uint64_t best = 0;
    std::vector<float> samples;
    std::vector<double> prefix;
    for (int direction = 0; direction < 2; ++direction) {
        const std::size_t shift = static_cast<std::size_t>(direction);
        // Direction 1 rotates the corners by one, so the same loop runs its lines from side P1-P0
        // to side P2-P3.
        const Point c0 = probe[shift], c1 = probe[(shift + 1) % 4], c2 = probe[(shift + 2) % 4],
                    c3 = probe[(shift + 3) % 4];
        for (const double t : {0.2, 0.4, 0.6, 0.8}) {
            const Point s{c0.x + t * (c3.x - c0.x), c0.y + t * (c3.y - c0.y)};
            const Point e{c1.x + t * (c2.x - c1.x), c1.y + t * (c2.y - c1.y)};
            const double length = std::hypot(e.x - s.x, e.y - s.y);
            // A non-finite length (a NaN probe) takes the fewest samples; they all fall on one
            // clamped point, so the range is 0 and the scanline counts nothing.
            const double wanted = std::isfinite(length) ? std::ceil(1.25 * length) : 64.0;
            const std::size_t n = std::clamp<std::size_t>(saturate_cast<std::size_t>(wanted), 64, 2048);
            samples.resize(n);
            double lo = 255.0, hi = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                // f runs from -0.125 to 1.125, an eighth of the length past each side. A length of
                // 192 takes 240 samples, about one per pixel.
                const double f = 1.25 * static_cast<double>(k) / static_cast<double>(n - 1) - 0.125;
                const double v = sample(image, s.x + (e.x - s.x) * f, s.y + (e.y - s.y) * f);
                samples[k] = static_cast<float>(v);
                lo = std::fmin(lo, v);
                hi = std::fmax(hi, v);
            }
            if (hi - lo < min_range) continue;
            best = std::max(best, hysteresis_count(samples, lo, hi));
            if (best >= cap) return best;
            if (sensitive) {
                best = std::max(best, local_mean_count(samples, prefix));
                if (best >= cap) return best;
            }
        }
    }
    return best;
}

RegionMasks retry_masks(const sampling::ImageView& image, std::span<const Envelope> envelopes) {
    RegionMasks masks;
    const std::size_t n = envelopes.size();
    for (std::size_t i = 0; i < n && i < 64; ++i) {
        const Quad& q = envelopes[i].quad;
        // The cap equals the highest threshold tested below, so stopping early cannot change
        // either mask.
        const std::uint64_t e = evidence(image, q, kPlainEvidence, 48);
        const double a = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
        const double b = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y);
        const auto within = [](double v, double lo, double hi) { return lo <= v && v <= hi; };
        // Either side may be the long one: 100 x 40 and 40 x 100 pass, 100 x 200 does not.
        const bool shape = (within(a, 45, 190) && within(b, 12, 110)) || (within(b, 45, 190) && within(a, 12, 110));
        if (e > 27 && shape) masks.shaped |= std::uint64_t{1} << i;
        if (e >= 48) masks.strong |= std::uint64_t{1} << i;
    }
    // The bit after the envelopes is set without a test; with 64 or more envelopes there is no
    // room, and shifting by 64 would be undefined.
    if (n < 64) masks.strong |= std::uint64_t{1} << n;
    return masks;
}

}  // namespace brontive::detail
