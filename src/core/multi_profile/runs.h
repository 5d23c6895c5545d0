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

// The end of the run of `dark` samples (0.5 or more; light otherwise, NaN included) that goes
// on at `from`: the first index from `from` on whose class differs, or the profile size. The
// vector form classes four samples at once where the profile has them, and both finish one at a
// time at its end; no class is kept from sample to sample.
template <class Isa = simd::Native>
std::size_t run_end(std::span<const float> profile, std::size_t from, bool dark) noexcept {
    const float* p = profile.data();
    const std::size_t n = profile.size();
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        const __m128 half = _mm_set1_ps(0.5f);
        // Bit k of the mask is set where sample from + k is of the other class (an ordered >=, so
        // a NaN is light as below).
        const int flip = dark ? 0xF : 0;
        while (from < n && n - from >= 4) {
            const int other = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(p + from), half)) ^ flip;
            if (other != 0) return from + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(other)));
            from += 4;
        }
    }
#endif
    if (dark) {
        while (from < n && p[from] >= 0.5f) ++from;
    } else {
        while (from < n && !(p[from] >= 0.5f)) ++from;
    }
    return from;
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
