// Thresholding of the cached line sampler's profile into alternating dark and light runs.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/sampling/fast_profile.h"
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
    for (std::size_t k = 0; k + 1 < s.edges.size(); ++k) s.widths.push_back(s.edges[k + 1] - s.edges[k]);
    if (!s.current_entry) return;
    CachedRuns& runs = s.entries[*s.current_entry].runs[static_cast<std::size_t>(slot)];
    runs.edges.assign(s.edges.begin(), s.edges.end());
    runs.widths.assign(s.widths.begin(), s.widths.end());
    runs.starts_dark = s.starts_dark;
    runs.window = window;
    runs.valid = true;
}

void extrema_edges(SamplerState& s) {
    const std::vector<float>& v = s.samples;
    const std::size_t n = v.size();
    enum class Phase { Undecided, Rising, Falling };
    Phase phase = Phase::Undecided;
    float hi = v[0], lo = v[0];
    std::size_t hi_at = 0, lo_at = 0;
    s.extrema.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const float x = v[i];
        if (phase == Phase::Falling) {
            if (x <= lo) lo = x, lo_at = i;
            if (x - lo >= 10.0f) {
                s.extrema.push_back({lo_at, lo});
                phase = Phase::Rising;
                hi = x, hi_at = i;
            }
            continue;
        }
        const bool undecided = phase == Phase::Undecided;
        if (x >= hi) hi = x, hi_at = i;
        if (hi - x >= 10.0f) {
            s.extrema.push_back({hi_at, hi});
            phase = Phase::Falling;
            lo = x, lo_at = i;
            continue;
        }
        if (undecided) {
            if (x <= lo) lo = x, lo_at = i;
            if (x - lo >= 10.0f) {
                s.extrema.push_back({lo_at, lo});
                phase = Phase::Rising;
                hi = x, hi_at = i;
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
        for (std::uint64_t f = p.index + 1; f <= q.index; ++f) {
            if ((v[f - 1] >= mid) != (v[f] >= mid)) {
                s.edges.push_back(crossing(f - 1, mid, v[f - 1], v[f]));
                break;
            }
        }
    }
}

void histogram_edges(SamplerState& s) {
    const float* v = s.samples.data();
    const std::size_t n = s.samples.size();
    // Two partial counts, for even and odd samples, so that a run of equal levels does not
    // wait on each increment before the next; summed as the levels are walked.
    std::array<std::array<std::uint64_t, 256>, 2> parts{};
    for (std::size_t i = 0; i < n; ++i) {
        // The level truncated toward zero and clamped to 0 .. 255, NaN giving 0, as
        // saturate_cast and a clamp give it, in two compares the compiler makes branch-free.
        const float x = v[i];
        const float above = x > 0.0f ? x : 0.0f;
        const float level = above < 255.0f ? above : 255.0f;
        ++parts[i & 1][static_cast<std::size_t>(static_cast<int>(level))];
    }
    const std::uint64_t low_count = 5 * static_cast<std::uint64_t>(n) / 50;
    const std::uint64_t high_count = 65 * static_cast<std::uint64_t>(n) / 100;
    float lo = 255.0f, hi = 255.0f;
    bool lo_found = false;
    std::uint64_t running = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        running += parts[0][b] + parts[1][b];
        if (!lo_found && running > low_count) {
            lo = static_cast<float>(b);
            lo_found = true;
        }
        if (running > high_count) {
            hi = static_cast<float>(b);
            break;
        }
    }
    const float mid = (lo + hi) * 0.5f;
    s.starts_dark = v[0] < mid;
    if (!(hi - lo >= 16.0f)) return;
    for (std::size_t j = 0; j + 1 < n; ++j) {
        if ((v[j] >= mid) != (v[j + 1] >= mid)) s.edges.push_back(crossing(j, mid, v[j], v[j + 1]));
    }
}

// Half-width of the adaptive window, from the widths the previous threshold left.
std::uint64_t adaptive_window(SamplerState& s) {
    s.long_widths.clear();
    for (float w : s.widths)
        if (w >= 1.0f) s.long_widths.push_back(w);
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
        const std::size_t end = std::min(n, start + block);
        float mn = v[start], mx = v[start];
        for (std::size_t j = start; j < end; ++j) {
            mn = exact_fmin(mn, v[j]);
            mx = exact_fmax(mx, v[j]);
            prefix_min[j] = mn;
            prefix_max[j] = mx;
        }
        mn = v[end - 1], mx = v[end - 1];
        for (std::size_t j = end; j-- > start;) {
            mn = exact_fmin(mn, v[j]);
            mx = exact_fmax(mx, v[j]);
            suffix_min[j] = mn;
            suffix_max[j] = mx;
        }
    }
    // The signed distance of sample j from its window's midrange; where the window is flat there
    // is nothing to split and the sample counts as light.
    const auto centred = [&](std::size_t j, std::size_t lo, std::size_t hi) {
        const float wmin = exact_fmin(suffix_min[lo], prefix_min[hi]);
        const float wmax = exact_fmax(suffix_max[lo], prefix_max[hi]);
        const float d = v[j] + (wmin + wmax) * -0.5f;
        return wmax - wmin >= 8.0f ? d : 0.0f;
    };
    // Windows are clipped at the ends only: the first a and the last a samples. The inside ones
    // are formed a chunk at a time into a small table, which the edge walk then reads.
    constexpr std::size_t kChunk = 256;
    std::array<float, kChunk> c;
    const std::size_t inside_end = n > 2 * a ? n - a : a;
    float previous = 0.0f;
    for (std::size_t first = 0; first < n; first += kChunk) {
        const std::size_t last = std::min(n, first + kChunk);
        std::size_t j = first;
        for (; j < last && j < a; ++j) c[j - first] = centred(j, 0, std::min<std::size_t>(n - 1, j + a));
        const std::size_t inside_last = std::min(last, inside_end);
        for (; j < inside_last; ++j) {
            // exact_fmin and exact_fmax spelt without short circuits, and the distance formed
            // whether it is kept or not and cleared through its bits, so that the loop vectorises.
            const float lo_min = suffix_min[j - a], hi_min = prefix_min[j + a];
            const float lo_max = suffix_max[j - a], hi_max = prefix_max[j + a];
            const float wmin = ((lo_min < hi_min) | (hi_min != hi_min)) ? lo_min : hi_min;
            const float wmax = ((lo_max > hi_max) | (hi_max != hi_max)) ? lo_max : hi_max;
            const float d = v[j] + (wmin + wmax) * -0.5f;
            const std::uint32_t keep = 0u - static_cast<std::uint32_t>(wmax - wmin >= 8.0f);
            c[j - first] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(d) & keep);  // else +0
        }
        for (; j < last; ++j)
            c[j - first] = centred(j, j - std::min<std::size_t>(a, j), std::min<std::size_t>(n - 1, j + a));
        std::size_t k = 0;
        if (first == 0) {
            s.starts_dark = c[0] < 0.0f;
            previous = c[0];
            k = 1;
        }
        for (; k < last - first; ++k) {
            const float x = c[k];
            if ((previous < 0.0f) != (x < 0.0f))
                s.edges.push_back(static_cast<float>(first + k - 1) - previous / (x - previous));
            previous = x;
        }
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
    adaptive_edges(s, a);
    finish_runs(s, RunSlot::Adaptive, a);
}

}  // namespace ops

}  // namespace brontive::fast_profile
