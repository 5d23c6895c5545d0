// Thresholding of the cached line sampler's profile into alternating dark and light runs.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/sampling/fast_profile.h"
#include "core/sampling/fast_profile_forms.h"
#include "support/numeric.h"

namespace brontive::fast_profile {

namespace {

// Edge where the level is crossed between samples j and j + 1, in sample units.
float crossing(std::size_t j, float level, float a, float b) {
    return static_cast<float>(j) + (level - a) / (b - a);
}

// Serves a rule from the current line's cache entry; true when it did.
bool read_cached(SamplerState& s, RunSlot slot, std::uint64_t window) {
    if (!s.current_entry) return false;
    const CachedRuns& runs = s.entries[*s.current_entry].runs[static_cast<std::size_t>(slot)];
    if (!runs.valid || runs.window != window) return false;
    s.edges.assign(runs.edges.begin(), runs.edges.end());
    s.widths.assign(runs.widths.begin(), runs.widths.end());
    s.starts_dark = runs.starts_dark;
    return true;
}

void begin_runs(SamplerState& s) {
    s.edges.clear();
    s.widths.clear();
    s.edges.push_back(0.0f);
}

// Closes the edge list at n - 1, forms the widths and files the result with the cached line.
void finish_runs(SamplerState& s, RunSlot slot, std::uint64_t window) {
    s.edges.push_back(static_cast<float>(s.samples.size() - 1));
    s.widths.resize(s.edges.size() - 1);
    const float* e = s.edges.data();
    float* w = s.widths.data();
    for (std::size_t k = 0; k + 1 < s.edges.size(); ++k) w[k] = e[k + 1] - e[k];
    if (!s.current_entry) return;
    CachedRuns& runs = s.entries[*s.current_entry].runs[static_cast<std::size_t>(slot)];
    runs.edges.assign(s.edges.begin(), s.edges.end());
    runs.widths.assign(s.widths.begin(), s.widths.end());
    runs.starts_dark = s.starts_dark;
    runs.window = window;
    runs.valid = true;
}

void extrema_edges(SamplerState& s) {
    const float* v = s.samples.data();
    const std::size_t n = s.samples.size();
    float hi = v[0], lo = v[0];
    std::size_t hi_at = 0, lo_at = 0;
    s.extrema.clear();
    // Until the line has risen or fallen by 10 levels it tracks both extremes; then it holds one
    // direction until it turns by 10 levels. Each stretch is its own loop.
    enum class Phase { Undecided, Rising, Falling };
    Phase phase = Phase::Undecided;
    std::size_t i = 0;
    for (; i < n && phase == Phase::Undecided; ++i) {
        const float x = v[i];
        if (x >= hi) hi = x, hi_at = i;
        if (hi - x >= 10.0f) {
            s.extrema.push_back({hi_at, hi});
            phase = Phase::Falling;
            lo = x, lo_at = i;
            continue;
        }
        if (x <= lo) lo = x, lo_at = i;
        if (x - lo >= 10.0f) {
            s.extrema.push_back({lo_at, lo});
            phase = Phase::Rising;
            hi = x, hi_at = i;
        }
    }
    while (i < n) {
        if (phase == Phase::Falling) {
            for (; i < n; ++i) {
                const float x = v[i];
                if (x <= lo) lo = x, lo_at = i;
                if (x - lo >= 10.0f) {
                    s.extrema.push_back({lo_at, lo});
                    phase = Phase::Rising;
                    hi = x, hi_at = i++;
                    break;
                }
            }
        } else {
            for (; i < n; ++i) {
                const float x = v[i];
                if (x >= hi) hi = x, hi_at = i;
                if (hi - x >= 10.0f) {
                    s.extrema.push_back({hi_at, hi});
                    phase = Phase::Falling;
                    lo = x, lo_at = i++;
                    break;
                }
            }
        }
    }
    if (phase == Phase::Rising)
        s.extrema.push_back({hi_at, hi});
    else
        s.extrema.push_back({lo_at, lo});

    if (s.extrema.size() < 2) {
        s.starts_dark = false;
        return;
    }
    s.starts_dark = s.extrema[0].value < s.extrema[1].value;
    for (std::size_t k = 0; k + 1 < s.extrema.size(); ++k) {
        const Extremum& p = s.extrema[k];
        const Extremum& q = s.extrema[k + 1];
        const float mid = (p.value + q.value) * 0.5f;
        // The first sample after p on the other side of mid than the one before it.
        // Scalar: the crossing is mostly a sample or two after p, too near for four at once.
        const std::size_t f =
            next_change<Side::AtLeast, simd::Scalar>(v, p.index + 1, q.index + 1, mid, v[p.index] >= mid);
        if (f <= q.index) s.edges.push_back(crossing(f - 1, mid, v[f - 1], v[f]));
    }
}

void histogram_edges(SamplerState& s) {
    const float* v = s.samples.data();
    const std::size_t n = s.samples.size();
    // Two partial counts, for even and odd samples, so that a run of equal levels does not
    // wait on each increment before the next; summed as the levels are walked.
    std::array<std::array<std::uint64_t, 256>, 2> parts{};
    // The levels are formed a chunk at a time, four at once, and then counted.
    constexpr std::size_t kChunk = 256;
    std::array<std::int32_t, kChunk> levels;
    for (std::size_t first = 0; first < n; first += kChunk) {
        const std::size_t m = std::min(kChunk, n - first);
        histogram_levels(v + first, m, levels.data());
        std::size_t i = 0;
        for (; i + 1 < m; i += 2) {
            ++parts[0][static_cast<std::size_t>(levels[i])];
            ++parts[1][static_cast<std::size_t>(levels[i + 1])];
        }
        if (i < m) ++parts[0][static_cast<std::size_t>(levels[i])];
    }
    const std::uint64_t low_count = 5 * static_cast<std::uint64_t>(n) / 50;
    const std::uint64_t high_count = 65 * static_cast<std::uint64_t>(n) / 100;
    // The first levels whose running counts pass low_count and high_count (the second is never
    // below the first).
    float lo = 255.0f, hi = 255.0f;
    std::uint64_t running = 0;
    std::size_t b = 0;
    for (; b < 256; ++b) {
        running += parts[0][b] + parts[1][b];
        if (running > low_count) break;
    }
    if (b < 256) {
        lo = static_cast<float>(b);
        while (running <= high_count && ++b < 256) running += parts[0][b] + parts[1][b];
        if (b < 256) hi = static_cast<float>(b);
    }
    const float mid = (lo + hi) * 0.5f;
    s.starts_dark = v[0] < mid;
    if (!(hi - lo >= 16.0f)) return;
    bool light = v[0] >= mid;
    for (std::size_t j = 1;; ++j) {
        j = next_change<Side::AtLeast>(v, j, n, mid, light);
        if (j == n) break;
        s.edges.push_back(crossing(j - 1, mid, v[j - 1], v[j]));
        light = !light;
    }
}

// Half-width of the adaptive window, from the widths the previous threshold left.
std::uint64_t adaptive_window(SamplerState& s) {
    // Copied into room for all of them and cut back, rather than appended one by one.
    s.long_widths.resize(s.widths.size());
    const auto kept = std::copy_if(s.widths.begin(), s.widths.end(), s.long_widths.begin(),
                                   [](float w) { return w >= 1.0f; });
    s.long_widths.erase(kept, s.long_widths.end());
    const std::uint64_t n = s.samples.size();
    if (s.long_widths.size() < 20) {
        const std::uint64_t a = n / 32 > 6 ? n / 32 : 6;
        return std::min<std::uint64_t>(a, 128);
    }
    const auto rank = s.long_widths.begin() + static_cast<std::ptrdiff_t>(s.long_widths.size() / 4);
    std::nth_element(s.long_widths.begin(), rank, s.long_widths.end());
    const float q = *rank;
    std::uint64_t a = saturate_cast<std::uint64_t>(6.0f * q);
    if (a <= 6) a = 6;
    return std::min<std::uint64_t>(a, 256);
}

// exact_fmin and exact_fmax spelt without short circuits, so that the loops over them vectorise.
// On a line without NaN samples no bound is NaN, and the comparison alone is the same choice.
template <bool MayHoldNan>
float lower(float x, float y) {
    if constexpr (MayHoldNan)
        return ((x < y) | (y != y)) ? x : y;
    else
        return x < y ? x : y;
}
template <bool MayHoldNan>
float upper(float x, float y) {
    if constexpr (MayHoldNan)
        return ((x > y) | (y != y)) ? x : y;
    else
        return x > y ? x : y;
}

bool holds_nan(const float* v, std::size_t n) {
    // No early exit, and a word rather than a bool, so that the test vectorises.
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= v[i] != v[i] ? 1u : 0u;
    return any != 0;
}

template <bool MayHoldNan>
void adaptive_edges(SamplerState& s, std::uint64_t a) {
    const std::size_t n = s.samples.size();
    // Four planes of n bounds each, so that the window loop reads both ends of every window
    // from consecutive places.
    if (s.window_bounds.size() < 4 * n) s.window_bounds.resize(4 * n);
    // Plain pointers: a growing edge list cannot move the samples or the bounds, and the loops
    // need not fetch their storage again after each edge.
    const float* v = s.samples.data();
    float* const prefix_min = s.window_bounds.data();
    float* const prefix_max = prefix_min + n;
    float* const suffix_min = prefix_max + n;
    float* const suffix_max = suffix_min + n;
    const std::size_t block = static_cast<std::size_t>(2 * a + 1);
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t last = std::min(n, start + block) - 1;
        // The prefix bounds from the block's first sample and the suffix bounds from its last,
        // one step of each at a time.
        float prefix_mn = v[start], prefix_mx = v[start];
        float suffix_mn = v[last], suffix_mx = v[last];
        for (std::size_t f = start, b = last; f <= last; ++f, --b) {
            prefix_mn = lower<MayHoldNan>(prefix_mn, v[f]);
            prefix_mx = upper<MayHoldNan>(prefix_mx, v[f]);
            prefix_min[f] = prefix_mn;
            prefix_max[f] = prefix_mx;
            suffix_mn = lower<MayHoldNan>(suffix_mn, v[b]);
            suffix_mx = upper<MayHoldNan>(suffix_mx, v[b]);
            suffix_min[b] = suffix_mn;
            suffix_max[b] = suffix_mx;
        }
    }
    // The signed distance of sample j from the midrange of its window [lo, hi]; where the window
    // is flat there is nothing to split and the sample counts as light (+0, through the bits so
    // that the loop vectorises).
    const auto centred = [&](std::size_t j, std::size_t lo, std::size_t hi) {
        const float wmin = lower<MayHoldNan>(suffix_min[lo], prefix_min[hi]);
        const float wmax = upper<MayHoldNan>(suffix_max[lo], prefix_max[hi]);
        const float d = v[j] + (wmin + wmax) * -0.5f;
        const std::uint32_t keep = 0u - static_cast<std::uint32_t>(wmax - wmin >= 8.0f);
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(d) & keep);
    };
    // Windows are clipped at the ends only: the first a and the last a samples. The distances
    // are formed a chunk at a time into a small table, d[i] for sample first + i, after the
    // distance of the sample before the chunk; the edge walk then reads the table.
    constexpr std::size_t kChunk = 256;
    std::array<float, kChunk + 1> table;
    float* const d = table.data() + 1;
    const std::size_t inside_end = n > 2 * a ? n - a : a;
    bool dark = false;
    for (std::size_t first = 0; first < n; first += kChunk) {
        const std::size_t last = std::min(n, first + kChunk);
        std::size_t j = first;
        for (; j < last && j < a; ++j) d[j - first] = centred(j, 0, std::min<std::size_t>(n - 1, j + a));
        const std::size_t inside_last = std::min(last, inside_end);
        for (; j < inside_last; ++j) d[j - first] = centred(j, j - a, j + a);
        for (; j < last; ++j)
            d[j - first] = centred(j, j - std::min<std::size_t>(a, j), std::min<std::size_t>(n - 1, j + a));
        const std::size_t m = last - first;
        std::size_t k = 0;
        if (first == 0) {
            dark = d[0] < 0.0f;
            s.starts_dark = dark;
            k = 1;
        }
        for (;; ++k) {
            k = next_change<Side::Below>(d, k, m, 0.0f, dark);
            if (k == m) break;
            // table[k] is d[k - 1]: at k == 0 the index would wrap below the table's start.
            const float before = table[k], x = d[k];
            s.edges.push_back(static_cast<float>(first + k - 1) - before / (x - before));
            dark = !dark;
        }
        table[0] = d[m - 1];
    }
}

}  // namespace

namespace ops {

void threshold(SamplerState& s, bool hysteresis) {
    const RunSlot slot = hysteresis ? RunSlot::Extrema : RunSlot::Histogram;
    if (s.samples.size() <= 1) {
        s.edges.assign(1, 0.0f);
        s.widths.clear();
        s.starts_dark = false;
        return;
    }
    if (read_cached(s, slot, 0)) return;
    begin_runs(s);
    if (hysteresis)
        extrema_edges(s);
    else
        histogram_edges(s);
    finish_runs(s, slot, 0);
}

void adaptive_threshold(SamplerState& s) {
    if (s.samples.size() <= 1) {
        s.edges.clear();
        s.widths.clear();
        s.starts_dark = false;
        return;
    }
    const std::uint64_t a = adaptive_window(s);
    if (read_cached(s, RunSlot::Adaptive, a)) return;
    begin_runs(s);
    if (holds_nan(s.samples.data(), s.samples.size()))
        adaptive_edges<true>(s, a);
    else
        adaptive_edges<false>(s, a);
    finish_runs(s, RunSlot::Adaptive, a);
}

}  // namespace ops

}  // namespace brontive::fast_profile
