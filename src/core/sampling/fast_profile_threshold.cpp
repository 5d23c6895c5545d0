// Thresholding of the cached line sampler's profile into alternating dark and light runs.
#include <algorithm>
#include <array>
#include <cmath>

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
    // wait on each increment before the next; summed before use.
    std::array<std::array<std::uint64_t, 256>, 2> parts{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t b = saturate_cast<std::int64_t>(v[i]);  // NaN gives 0
        ++parts[i & 1][static_cast<std::size_t>(std::clamp<std::int64_t>(b, 0, 255))];
    }
    std::array<std::uint64_t, 256> bins{};
    for (std::size_t b = 0; b < bins.size(); ++b) bins[b] = parts[0][b] + parts[1][b];
    const std::uint64_t low_count = 5 * static_cast<std::uint64_t>(n) / 50;
    const std::uint64_t high_count = 65 * static_cast<std::uint64_t>(n) / 100;
    float lo = 255.0f, hi = 255.0f;
    bool lo_found = false;
    std::uint64_t running = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        running += bins[b];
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
    if (s.window_bounds.size() < n) s.window_bounds.resize(n);
    // Plain pointers: a growing edge list cannot move the samples or the bounds, and the loops
    // need not fetch their storage again after each edge.
    const float* v = s.samples.data();
    WindowBounds* wb = s.window_bounds.data();
    const std::size_t block = static_cast<std::size_t>(2 * a + 1);
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t end = std::min(n, start + block);
        float mn = v[start], mx = v[start];
        for (std::size_t j = start; j < end; ++j) {
            mn = exact_fmin(mn, v[j]);
            mx = exact_fmax(mx, v[j]);
            wb[j].prefix_min = mn;
            wb[j].prefix_max = mx;
        }
        mn = v[end - 1], mx = v[end - 1];
        for (std::size_t j = end; j-- > start;) {
            mn = exact_fmin(mn, v[j]);
            mx = exact_fmax(mx, v[j]);
            wb[j].suffix_min = mn;
            wb[j].suffix_max = mx;
        }
    }
    float previous = 0.0f;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t lo = j - std::min<std::size_t>(a, j);
        const std::size_t hi = std::min<std::size_t>(n - 1, j + a);
        const float wmin = exact_fmin(wb[lo].suffix_min, wb[hi].prefix_min);
        const float wmax = exact_fmax(wb[lo].suffix_max, wb[hi].prefix_max);
        // Where the window is flat there is nothing to split: the sample counts as light.
        const float c = wmax - wmin >= 8.0f ? v[j] + (wmin + wmax) * -0.5f : 0.0f;
        if (j == 0) {
            s.starts_dark = c < 0.0f;
        } else if ((previous < 0.0f) != (c < 0.0f)) {
            s.edges.push_back(static_cast<float>(j - 1) - previous / (c - previous));
        }
        previous = c;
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
