#include "core/local_signal/local_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/multi_profile/prepared/local_variants.h"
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

// Prefix and suffix extremes within blocks of `window` samples: any stretch of at most `window`
// samples then meets at most two blocks, and its extremes come from one suffix and one prefix
// entry whatever the window size.
void fill_block_extrema(std::span<const float> x, std::size_t window, std::vector<BlockExtrema>& blocks) {
    const std::size_t n = x.size();
    blocks.resize(n);
    for (std::size_t begin = 0; begin < n; begin += window) {
        const std::size_t end = std::min(n, begin + window);
        float lo = x[begin], hi = x[begin];
        for (std::size_t j = begin; j < end; ++j) {
            lo = exact_fmin(lo, x[j]);
            hi = exact_fmax(hi, x[j]);
            blocks[j].prefix_min = lo;
            blocks[j].prefix_max = hi;
        }
        lo = x[end - 1];
        hi = x[end - 1];
        for (std::size_t j = end; j-- > begin;) {
            lo = exact_fmin(lo, x[j]);
            hi = exact_fmax(hi, x[j]);
            blocks[j].suffix_min = lo;
            blocks[j].suffix_max = hi;
        }
    }
}

}  // namespace

std::optional<std::uint64_t> neighbourhood_half_width(std::span<const float> profile) {
    std::array<std::uint64_t, kLongestRunBin + 1> histogram{};
    std::uint64_t crossings = 0;
    std::size_t last = 0;
    for (std::size_t i = 1; i < profile.size(); ++i) {
        if (dark(profile[i]) == dark(profile[i - 1])) continue;
        ++crossings;
        ++histogram[std::min(i - last, kLongestRunBin)];
        last = i;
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

void rescale(std::span<const float> profile, Scratch& scratch) {
    std::vector<float>& out = scratch.normalized;
    out.clear();
    const auto half = neighbourhood_half_width(profile);
    if (!half) {
        // Nothing of an earlier, rescaled profile may linger here.
        scratch.block_extrema.clear();
        out.assign(profile.begin(), profile.end());
        return;
    }
    const std::size_t n = profile.size();
    const auto h = static_cast<std::size_t>(*half);
    const std::size_t window = 2 * h + 1;
    fill_block_extrema(profile, window, scratch.block_extrema);
    const std::vector<BlockExtrema>& blocks = scratch.block_extrema;
    const std::size_t last_block = window * ((n - 1) / window);
    out.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t right = std::min(n - 1, j + h);
        float lo, hi;
        if (j <= h) {
            lo = blocks[right].prefix_min;
            hi = blocks[right].prefix_max;
        } else if (j + h < n - 1 || j - h < last_block) {
            lo = exact_fmin(blocks[right].prefix_min, blocks[j - h].suffix_min);
            hi = exact_fmax(blocks[right].prefix_max, blocks[j - h].suffix_max);
        } else {
            // The cut neighbourhood lies inside the last block, whose prefix may reach further back.
            lo = blocks[j - h].suffix_min;
            hi = blocks[j - h].suffix_max;
        }
        const float range = hi - lo;
        float v = profile[j];
        if (range >= kMinRange) v = std::clamp((v - lo) / range, 0.0f, 1.0f);
        out.push_back(v);
    }
}

multi_profile::Reads decode_reusing_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                                              Scratch& scratch) {
    rescale(profile, scratch);
    multi_profile::Reads local =
        multi_profile::decode_local_variants_validated(scratch.normalized, cap, bias, scratch.prepared);
    multi_profile::Reads extrema =
        multi_profile::extrema_runs::decode_extrema_validated(profile, cap, bias, scratch.extrema_pass);
    return transition::merge_reads(std::move(local), std::move(extrema), cap);
}

}  // namespace brontive::local_signal
