#include "core/local_signal/local_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/multi_profile/prepared/local_variants.h"
#include "core/multi_profile/runs.h"
#include "core/transition/merge_reads.h"
#include "support/numeric.h"
#include "support/simd.h"

namespace brontive::local_signal {

namespace {

bool dark(float v) { return v >= 0.5f; }

// Run lengths of 43 samples or more share the last histogram bin.
constexpr std::size_t kLongestRunBin = 43;
constexpr std::uint64_t kHalfWidthPerSample = 6;
constexpr std::uint64_t kMinHalfWidth = 6;
constexpr std::uint64_t kMaxHalfWidth = 256;

// exact_fmin and exact_fmax; on values without a NaN they are the plain comparisons, which
// compile to single instructions.
template <bool kMayHoldNaN>
float lower(float x, float y) {
    if constexpr (kMayHoldNaN) return exact_fmin(x, y);
    return x < y ? x : y;
}
template <bool kMayHoldNaN>
float upper(float x, float y) {
    if constexpr (kMayHoldNaN) return exact_fmax(x, y);
    return x > y ? x : y;
}

#if defined(__SSE2__)
// Shifts a vector one or two lanes up (towards later samples) or down, filling the lanes that
// empties with `fill`, whose other lanes must be zero.
template <int kLanes>
__m128 lanes_up(__m128 v, __m128 fill) {
    return _mm_or_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4 * kLanes)), fill);
}
template <int kLanes>
__m128 lanes_down(__m128 v, __m128 fill) {
    return _mm_or_ps(_mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4 * kLanes)), fill);
}
#endif

// Prefix and suffix extremes within blocks of `window` samples: any stretch of at most `window`
// samples then meets at most two blocks, and its extremes come from one suffix and one prefix
// entry whatever the window size.
//
// The scalar loops keep, among equal values, the latest sample for a prefix and the earliest
// for a suffix (which only tells +0 from -0). The vector form scans four samples at a time in
// two shifted steps and always puts the earlier part first in a prefix and the later part
// first in a suffix, so that minps and maxps, which answer their second operand on a tie, keep
// the same sample; it needs values without a NaN.
template <bool kMayHoldNaN, class Isa>
void fill_block_extrema(std::span<const float> x, std::size_t window, BlockExtrema& blocks) {
    const std::size_t n = x.size();
    blocks.resize(n);
    float* const pmin = blocks.prefix_min.data();
    float* const pmax = blocks.prefix_max.data();
    float* const smin = blocks.suffix_min.data();
    float* const smax = blocks.suffix_max.data();
    for (std::size_t begin = 0; begin < n; begin += window) {
        const std::size_t end = std::min(n, begin + window);
        std::size_t j = begin;
        float lo = x[begin], hi = x[begin];
#if defined(__SSE2__)
        if constexpr (!kMayHoldNaN && simd::kSse2<Isa>) {
            const float inf = std::numeric_limits<float>::infinity();
            __m128 carry_lo = _mm_set1_ps(lo), carry_hi = _mm_set1_ps(hi);
            for (; end - j >= 4; j += 4) {
                const __m128 v = _mm_loadu_ps(x.data() + j);
                __m128 m = _mm_min_ps(lanes_up<1>(v, _mm_setr_ps(inf, 0, 0, 0)), v);
                m = _mm_min_ps(carry_lo, _mm_min_ps(lanes_up<2>(m, _mm_setr_ps(inf, inf, 0, 0)), m));
                __m128 M = _mm_max_ps(lanes_up<1>(v, _mm_setr_ps(-inf, 0, 0, 0)), v);
                M = _mm_max_ps(carry_hi, _mm_max_ps(lanes_up<2>(M, _mm_setr_ps(-inf, -inf, 0, 0)), M));
                _mm_storeu_ps(pmin + j, m);
                _mm_storeu_ps(pmax + j, M);
                carry_lo = _mm_shuffle_ps(m, m, 0xFF);
                carry_hi = _mm_shuffle_ps(M, M, 0xFF);
            }
            lo = _mm_cvtss_f32(carry_lo);
            hi = _mm_cvtss_f32(carry_hi);
        }
#endif
        for (; j < end; ++j) {
            lo = lower<kMayHoldNaN>(lo, x[j]);
            hi = upper<kMayHoldNaN>(hi, x[j]);
            pmin[j] = lo;
            pmax[j] = hi;
        }
        j = end;
        lo = x[end - 1];
        hi = x[end - 1];
#if defined(__SSE2__)
        if constexpr (!kMayHoldNaN && simd::kSse2<Isa>) {
            const float inf = std::numeric_limits<float>::infinity();
            __m128 carry_lo = _mm_set1_ps(lo), carry_hi = _mm_set1_ps(hi);
            for (; j - begin >= 4; j -= 4) {
                const __m128 v = _mm_loadu_ps(x.data() + j - 4);
                __m128 m = _mm_min_ps(lanes_down<1>(v, _mm_setr_ps(0, 0, 0, inf)), v);
                m = _mm_min_ps(carry_lo, _mm_min_ps(lanes_down<2>(m, _mm_setr_ps(0, 0, inf, inf)), m));
                __m128 M = _mm_max_ps(lanes_down<1>(v, _mm_setr_ps(0, 0, 0, -inf)), v);
                M = _mm_max_ps(carry_hi, _mm_max_ps(lanes_down<2>(M, _mm_setr_ps(0, 0, -inf, -inf)), M));
                _mm_storeu_ps(smin + j - 4, m);
                _mm_storeu_ps(smax + j - 4, M);
                carry_lo = _mm_shuffle_ps(m, m, 0x00);
                carry_hi = _mm_shuffle_ps(M, M, 0x00);
            }
            lo = _mm_cvtss_f32(carry_lo);
            hi = _mm_cvtss_f32(carry_hi);
        }
#endif
        while (j-- > begin) {
            lo = lower<kMayHoldNaN>(lo, x[j]);
            hi = upper<kMayHoldNaN>(hi, x[j]);
            smin[j] = lo;
            smax[j] = hi;
        }
    }
}

// rescale() of a profile of at least one sample with neighbourhood half-width h.
template <bool kMayHoldNaN, class Isa = simd::Native>
void rescale_around(std::span<const float> profile, std::size_t h, Scratch& scratch) {
    const std::size_t n = profile.size();
    const std::size_t window = 2 * h + 1;
    fill_block_extrema<kMayHoldNaN, Isa>(profile, window, scratch.block_extrema);
    const float* const pmin = scratch.block_extrema.prefix_min.data();
    const float* const pmax = scratch.block_extrema.prefix_max.data();
    const float* const smin = scratch.block_extrema.suffix_min.data();
    const float* const smax = scratch.block_extrema.suffix_max.data();
    const float* x = profile.data();
    scratch.normalized.resize(n);
    float* o = scratch.normalized.data();
    // Written without branches so that the loops vectorise: the quotient of a narrow range is
    // worked out too, and dropped.
    const auto put = [x, o](std::size_t j, float lo, float hi) {
        const float range = hi - lo;
        const float v = x[j];
        const float q = (v - lo) / range;
        const float clamped = q < 0.0f ? 0.0f : (1.0f < q ? 1.0f : q);
        o[j] = range >= kMinRange ? clamped : v;
    };
    // The neighbourhood of sample j spans [j - h, j + h] cut to the profile. The three stretches
    // below take its extremes from the blocks as their positions allow, with no test per sample.
    const std::size_t last_block = window * ((n - 1) / window);
    // Cut at the start: the prefix up to the right end holds the whole neighbourhood.
    const std::size_t head_end = std::min(n, h + 1);
    for (std::size_t j = 0; j < head_end; ++j) {
        const std::size_t right = std::min(n - 1, j + h);
        put(j, pmin[right], pmax[right]);
    }
    // One suffix and one prefix, while the neighbourhood ends before the last sample or starts
    // before the last block.
    const std::size_t inner = n - 1 > h ? n - 1 - h : 0;
    const std::size_t middle_end = std::clamp(std::max(inner, last_block + h), head_end, n);
    const auto both = [&](std::size_t j, std::size_t right) {
        put(j, lower<kMayHoldNaN>(pmin[right], smin[j - h]), upper<kMayHoldNaN>(pmax[right], smax[j - h]));
    };
    const std::size_t uncut_end = std::clamp(inner, head_end, middle_end);  // j + h <= n - 1 before it
    for (std::size_t j = head_end; j < uncut_end; ++j) both(j, j + h);
    for (std::size_t j = uncut_end; j < middle_end; ++j) both(j, n - 1);
    // The cut neighbourhood lies inside the last block, whose prefix may reach further back.
    for (std::size_t j = middle_end; j < n; ++j) put(j, smin[j - h], smax[j - h]);
}

}  // namespace

namespace {

// The crossings of 0.5 of a profile and the neighbourhood half-width they give; the extrema
// pass gates on the same count.
struct Census {
    std::uint64_t crossings = 0;
    std::optional<std::uint64_t> half_width;
};

Census census(std::span<const float> profile) {
    std::array<std::uint64_t, kLongestRunBin + 1> histogram{};
    Census c;
    std::size_t last = 0;
    bool colour = !profile.empty() && dark(profile[0]);
    for (std::size_t i = multi_profile::run_end(profile, 1, colour); i < profile.size();
         i = multi_profile::run_end(profile, i + 1, colour)) {
        ++c.crossings;
        ++histogram[std::min(i - last, kLongestRunBin)];
        last = i;
        colour = !colour;
    }
    if (c.crossings < kMinCrossings) return c;
    // The lower-quartile run length: the first length whose running count exceeds a quarter.
    const std::uint64_t quarter = c.crossings / 4;
    std::uint64_t sum = 0;
    c.half_width = kMinHalfWidth;
    for (std::size_t b = 0; b < histogram.size(); ++b) {
        sum += histogram[b];
        if (sum > quarter) {
            c.half_width = std::clamp<std::uint64_t>(kHalfWidthPerSample * b, kMinHalfWidth, kMaxHalfWidth);
            break;
        }
    }
    return c;
}

// rescale() with the profile's half-width, told whether the profile may hold a NaN.
template <bool kMayHoldNaN>
void rescale_knowing(std::span<const float> profile, std::optional<std::uint64_t> half, Scratch& scratch) {
    if (!half) {
        // Nothing of an earlier, rescaled profile may linger here.
        scratch.block_extrema.clear();
        scratch.normalized.assign(profile.begin(), profile.end());
        return;
    }
    rescale_around<kMayHoldNaN>(profile, static_cast<std::size_t>(*half), scratch);
}

}  // namespace

std::optional<std::uint64_t> neighbourhood_half_width(std::span<const float> profile) {
    return census(profile).half_width;
}

void rescale(std::span<const float> profile, Scratch& scratch) {
    // Counted over the whole profile without an early exit, so that the loop vectorises.
    std::size_t nans = 0;
    for (const float v : profile) nans += static_cast<std::size_t>(v != v);
    const auto half = neighbourhood_half_width(profile);
    if (nans != 0)
        rescale_knowing<true>(profile, half, scratch);
    else
        rescale_knowing<false>(profile, half, scratch);
}

multi_profile::Reads decode_reusing_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                                              Scratch& scratch) {
    const Census c = census(profile);
    // A validated profile holds no NaN, so it is not looked for.
    rescale_knowing<false>(profile, c.half_width, scratch);
    multi_profile::Reads local =
        multi_profile::decode_local_variants_validated(scratch.normalized, cap, bias, scratch.prepared);
    multi_profile::Reads extrema =
        multi_profile::extrema_runs::decode_extrema_counted(profile, c.crossings, cap, bias, scratch.extrema_pass);
    return transition::merge_reads(std::move(local), std::move(extrema), cap);
}

}  // namespace brontive::local_signal
