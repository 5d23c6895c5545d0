#include "core/local_signal/local_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/multi_profile/prepared/local_variants.h"
#include "core/multi_profile/runs.h"
#include "core/transition/merge_reads.h"
#include "support/numeric.h"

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

// Prefix and suffix extremes within blocks of `window` samples: any stretch of at most `window`
// samples then meets at most two blocks, and its extremes come from one suffix and one prefix
// entry whatever the window size.
template <bool kMayHoldNaN>
void fill_block_extrema(std::span<const float> x, std::size_t window, std::vector<BlockExtrema>& blocks) {
    const std::size_t n = x.size();
    blocks.resize(n);
    for (std::size_t begin = 0; begin < n; begin += window) {
        const std::size_t end = std::min(n, begin + window);
        float lo = x[begin], hi = x[begin];
        for (std::size_t j = begin; j < end; ++j) {
            lo = lower<kMayHoldNaN>(lo, x[j]);
            hi = upper<kMayHoldNaN>(hi, x[j]);
            blocks[j].prefix_min = lo;
            blocks[j].prefix_max = hi;
        }
        lo = x[end - 1];
        hi = x[end - 1];
        for (std::size_t j = end; j-- > begin;) {
            lo = lower<kMayHoldNaN>(lo, x[j]);
            hi = upper<kMayHoldNaN>(hi, x[j]);
            blocks[j].suffix_min = lo;
            blocks[j].suffix_max = hi;
        }
    }
}

// rescale() of a profile of at least one sample with neighbourhood half-width h.
template <bool kMayHoldNaN>
void rescale_around(std::span<const float> profile, std::size_t h, Scratch& scratch) {
    const std::size_t n = profile.size();
    const std::size_t window = 2 * h + 1;
    fill_block_extrema<kMayHoldNaN>(profile, window, scratch.block_extrema);
    const BlockExtrema* blocks = scratch.block_extrema.data();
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
        put(j, blocks[right].prefix_min, blocks[right].prefix_max);
    }
    // One suffix and one prefix, while the neighbourhood ends before the last sample or starts
    // before the last block.
    const std::size_t inner = n - 1 > h ? n - 1 - h : 0;
    const std::size_t middle_end = std::clamp(std::max(inner, last_block + h), head_end, n);
    const auto both = [&](std::size_t j, std::size_t right) {
        put(j, lower<kMayHoldNaN>(blocks[right].prefix_min, blocks[j - h].suffix_min),
            upper<kMayHoldNaN>(blocks[right].prefix_max, blocks[j - h].suffix_max));
    };
    const std::size_t uncut_end = std::clamp(inner, head_end, middle_end);  // j + h <= n - 1 before it
    for (std::size_t j = head_end; j < uncut_end; ++j) both(j, j + h);
    for (std::size_t j = uncut_end; j < middle_end; ++j) both(j, n - 1);
    // The cut neighbourhood lies inside the last block, whose prefix may reach further back.
    for (std::size_t j = middle_end; j < n; ++j) put(j, blocks[j - h].suffix_min, blocks[j - h].suffix_max);
}

}  // namespace

std::optional<std::uint64_t> neighbourhood_half_width(std::span<const float> profile) {
    std::array<std::uint64_t, kLongestRunBin + 1> histogram{};
    std::uint64_t crossings = 0;
    std::size_t last = 0;
    bool colour = !profile.empty() && dark(profile[0]);
    for (std::size_t i = multi_profile::run_end(profile, 1, colour); i < profile.size();
         i = multi_profile::run_end(profile, i + 1, colour)) {
        ++crossings;
        ++histogram[std::min(i - last, kLongestRunBin)];
        last = i;
        colour = !colour;
    }
    if (crossings < kMinCrossings) return std::nullopt;
    // The lower-quartile run length: the first length whose running count exceeds a quarter.
    const std::uint64_t quarter = crossings / 4;
    std::uint64_t sum = 0;
    for (std::size_t b = 0; b < histogram.size(); ++b) {
        sum += histogram[b];
        if (sum > quarter) return std::clamp<std::uint64_t>(kHalfWidthPerSample * b, kMinHalfWidth, kMaxHalfWidth);
    }
    return kMinHalfWidth;
}

namespace {

// rescale(), told whether the profile may hold a NaN.
template <bool kMayHoldNaN>
void rescale_knowing(std::span<const float> profile, Scratch& scratch) {
    const auto half = neighbourhood_half_width(profile);
    if (!half) {
        // Nothing of an earlier, rescaled profile may linger here.
        scratch.block_extrema.clear();
        scratch.normalized.assign(profile.begin(), profile.end());
        return;
    }
    rescale_around<kMayHoldNaN>(profile, static_cast<std::size_t>(*half), scratch);
}

}  // namespace

void rescale(std::span<const float> profile, Scratch& scratch) {
    // Counted over the whole profile without an early exit, so that the loop vectorises.
    std::size_t nans = 0;
    for (const float v : profile) nans += static_cast<std::size_t>(v != v);
    if (nans != 0)
        rescale_knowing<true>(profile, scratch);
    else
        rescale_knowing<false>(profile, scratch);
}

multi_profile::Reads decode_reusing_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                                              Scratch& scratch) {
    // A validated profile holds no NaN, so it is not looked for.
    rescale_knowing<false>(profile, scratch);
    multi_profile::Reads local =
        multi_profile::decode_local_variants_validated(scratch.normalized, cap, bias, scratch.prepared);
    multi_profile::Reads extrema =
        multi_profile::extrema_runs::decode_extrema_validated(profile, cap, bias, scratch.extrema_pass);
    return transition::merge_reads(std::move(local), std::move(extrema), cap);
}

}  // namespace brontive::local_signal
