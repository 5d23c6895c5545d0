// Bar and space runs of a thresholded darkness profile (1 = bar, 0 = space; a sample of 0.5 or
// more is dark). Run edges are in edge coordinates: sample i covers [i, i + 1).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/multi_profile/mode.h"
#include "core/profile/error.h"
#include "support/simd.h"

namespace brontive::multi_profile {

// One maximal stretch of equally classified samples, [start, end).
struct Run {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool dark = false;
    friend bool operator==(const Run&, const Run&) = default;
};

// The same run with its inner edges at the interpolated 0.5 crossings; a list of these matches
// the integer runs of the same profile one to one.
struct SubsampleRun {
    double start = 0.0;
    double end = 0.0;
    bool dark = false;
    friend bool operator==(const SubsampleRun&, const SubsampleRun&) = default;
};

inline constexpr std::size_t kMinProfileSamples = 64;
inline constexpr std::size_t kMaxProfileSamples = 4096;
inline constexpr std::uint64_t kMaxReadCap = 64;

// Appends to `runs` the maximal runs of n samples classified by `is_dark(j)`. The one splitter
// behind every run list, whether the classes come from a profile or from a relabelled mask.
template <class IsDark>
void append_runs(std::size_t n, IsDark&& is_dark, std::vector<Run>& runs) {
    if (n == 0) return;
    bool current = static_cast<bool>(is_dark(std::size_t{0}));
    std::size_t start = 0;
    for (std::size_t j = 1; j < n; ++j) {
        bool dark = static_cast<bool>(is_dark(j));
        if (dark != current) {
            runs.push_back(Run{start, j, current});
            current = dark;
            start = j;
        }
    }
    runs.push_back(Run{start, n, current});
}

// The end of the run of samples at or above `level` (`above`), or below it (NaN included),
// that goes on at `from`: the first index from `from` on whose class differs, or the profile
// size. The vector form classes eight or four samples at once where the profile has them, and
// both finish one at a time at its end; no class is kept from sample to sample.
template <class Isa = simd::Native>
std::size_t run_end_at(std::span<const float> profile, std::size_t from, bool above, float level) noexcept {
    const float* p = profile.data();
    const std::size_t n = profile.size();
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        const __m128 threshold = _mm_set1_ps(level);
        // Bit k of a mask is set where sample from + k is of the other class (an ordered >=, so
        // a NaN is below as in the scalar loop). Eight samples a step, then four.
        const auto other_class = [&](std::size_t at) {
            return _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(p + at), threshold)) ^ (above ? 0xF : 0);
        };
        const auto end_within = [&from](unsigned other) {
            return from + static_cast<std::size_t>(std::countr_zero(other));
        };
        while (from < n && n - from >= 8) {
            const int other = other_class(from) | other_class(from + 4) << 4;
            if (other != 0) return end_within(static_cast<unsigned>(other));
            from += 8;
        }
        if (from < n && n - from >= 4) {
            const int other = other_class(from);
            if (other != 0) return end_within(static_cast<unsigned>(other));
            from += 4;
        }
    }
#endif
    if (above) {
        while (from < n && p[from] >= level) ++from;
    } else {
        while (from < n && !(p[from] >= level)) ++from;
    }
    return from;
}

// run_end_at() of the dark samples, those of 0.5 or more.
template <class Isa = simd::Native>
std::size_t run_end(std::span<const float> profile, std::size_t from, bool dark) noexcept {
    return run_end_at<Isa>(profile, from, dark, 0.5f);
}

// append_runs() of a profile thresholded at 0.5, found run by run.
template <class Isa = simd::Native>
void append_profile_runs(std::span<const float> profile, std::vector<Run>& runs) {
    const std::size_t n = profile.size();
    if (n == 0) return;
    bool dark = profile[0] >= 0.5f;
    for (std::size_t start = 0; start < n; dark = !dark) {
        const std::size_t end = run_end<Isa>(profile, start + 1, dark);
        runs.push_back(Run{start, end, dark});
        start = end;
    }
}

// Whether `v` lies below the lower-quartile width of `runs` (rank m / 4 of their m widths in
// ascending order): exactly when at most m / 4 of the widths are `v` or less, so the widths need
// no sorting. An empty list has no quartile and gives false.
bool below_lower_quartile_width(std::span<const Run> runs, std::uint64_t v) noexcept;

namespace detail {
std::optional<profile::Error> sample_runs(std::span<const float> profile, std::optional<std::uint64_t> cap,
                                          std::vector<Run>& runs);
}

// Splits a profile of 64..4096 samples into runs. On success `runs` is cleared and refilled; on
// failure it keeps what it held. The cap only has to lie in 1..64; it does not shape the runs.
// Returns no value on success.
template <Mode M>
    requires(M.split_checks_cap)
std::optional<profile::Error> sample_runs(std::span<const float> profile, std::uint64_t cap,
                                          std::vector<Run>& runs) {
    return detail::sample_runs(profile, cap, runs);
}

// The form of the cores whose splitter takes no cap.
template <Mode M>
    requires(!M.split_checks_cap)
std::optional<profile::Error> sample_runs(std::span<const float> profile, std::vector<Run>& runs) {
    return detail::sample_runs(profile, std::nullopt, runs);
}

}  // namespace brontive::multi_profile
