/*
 * Each pass feeds the next through the shared buffers: extrema, then the edges between them, then
 * the runs. Neighbouring extrema differ by at least kHysteresis, so each pair yields exactly one
 * edge and the alternating colours stay in step.
 */
#include "core/retail_pipeline/peak_scratch.h"

namespace brontive::retail_pipeline::peak_scratch {

namespace {

enum class Seek { None, Max, Min };

// g must not be empty, because g[0] seeds both candidates.
void find_extrema(std::span<const std::uint8_t> g, std::vector<Extremum>& out) {
    out.clear();
    Extremum max{0, g[0]};
    Extremum min{0, g[0]};
    Seek seek = Seek::None;
    for (std::uint64_t q = 0; q < g.size(); ++q) {
        const std::uint8_t c = g[q];
        if (seek != Seek::Min) {
            // On a plateau the later sample wins: 200, 200, 190 gives a peak at position 1.
            if (c >= max.level) max = {q, c};
            if (max.level - c >= kHysteresis) {
                out.push_back(max);
                seek = Seek::Min;
                min = {q, c};
            } else if (seek == Seek::Max) {
                // min still holds the valley already stored, and falling through would push it
                // again.
                continue;
            }
        }
        if (c <= min.level) min = {q, c};
        if (c - min.level >= kHysteresis) {
            out.push_back(min);
            seek = Seek::Max;
            max = {q, c};
        }
    }
    // A profile without a confirmed swing leaves one extremum here, hence a single light run.
    out.push_back(seek == Seek::Max ? max : min);
}

}  // namespace

std::span<const multi_profile::SubsampleRun> Scratch::runs_of(std::span<const std::uint8_t> g) {
    extrema.clear();
    edges.clear();
    runs.clear();
    if (g.empty()) return runs;
    find_extrema(g, extrema);

    edges.push_back(0.0f);
    for (std::size_t e = 0; e + 1 < extrema.size(); ++e) {
        const Extremum a = extrema[e];
        const Extremum b = extrema[e + 1];
        const float t = (static_cast<float>(a.level) + static_cast<float>(b.level)) / 2.0f;
        for (std::uint64_t k = a.position + 1; k <= b.position; ++k) {
            const float before = g[k - 1];
            const float after = g[k];
            // With t = 150, samples 180 and 120 put the edge at k - 0.5; they differ, so the
            // divisor is never zero.
            if ((t <= before) != (t <= after)) {
                edges.push_back(static_cast<float>(k - 1) + (t - before) / (after - before));
                break;
            }
        }
    }
    edges.push_back(static_cast<float>(g.size()));

    bool dark = extrema.size() >= 2 && extrema[0].level < extrema[1].level;
    double start = 0.0;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double end = start + static_cast<double>(edges[i + 1] - edges[i]);
        runs.push_back(multi_profile::SubsampleRun{start, end, dark});
        start = end;
        dark = !dark;
    }
    return runs;
}

}  // namespace brontive::retail_pipeline::peak_scratch
