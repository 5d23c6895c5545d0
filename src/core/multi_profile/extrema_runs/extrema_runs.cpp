#include "core/multi_profile/extrema_runs/extrema_runs.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/transition/merge_reads.h"
#include "core/multi_profile/window_search.h"
#include "support/error.h"
#include "support/simd.h"

namespace brontive::multi_profile::extrema_runs {

namespace {

bool dark(float v) { return v >= 0.5f; }

// Crossings of 0.5, counted only as far as the gate needs: past the upper limit the exact number
// does not matter. Counted in blocks whose comparisons vectorise; the last block may count on
// past the limit.
std::uint64_t crossings_up_to_limit(std::span<const float> s) {
    constexpr std::size_t kBlock = 64;
    std::uint64_t count = 0;
    for (std::size_t i = 1; i < s.size() && count <= kMaxCrossings; i += kBlock) {
        const std::size_t end = std::min(s.size(), i + kBlock);
        std::uint32_t block = 0;
        for (std::size_t k = i; k < end; ++k) block += static_cast<std::uint32_t>(dark(s[k]) != dark(s[k - 1]));
        count += block;
    }
    return count;
}

// The step counter shared by both phases of the pass. Each phase works out up front how many
// of its steps the limit still allows, so the count is kept once per loop rather than tested
// and stored at every step.
class Steps {
public:
    // Of `wanted` further steps, the number the limit allows.
    std::uint64_t allowed(std::uint64_t wanted) const { return std::min(wanted, kStepLimit - examined_); }
    void add(std::uint64_t taken) { examined_ += taken; }
    std::uint64_t examined() const { return examined_; }

private:
    std::uint64_t examined_ = 0;
};

// The least float at or above `level`, a value within [0, 1]. A float rounded below such a
// level is zero or positive, so the next one up has the next bit pattern.
float least_float_at_or_above(double level) {
    const float f = static_cast<float>(level);
    if (!(static_cast<double>(f) < level)) return f;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) + 1);
}

enum class Seek { Undecided, Maximum, Minimum };

// Follows a maximum (kMaximum) or a minimum from sample i on, widening or moving the plateau
// [h, l] of the extreme so far, up to the first sample that confirms it; returns that sample,
// or `stop` when none before it does. One loop per kind, with the extreme kept at hand, as the
// search spends nearly all of its samples here.
template <bool kMaximum>
std::size_t confirm(const float* s, std::size_t i, std::size_t stop, std::size_t& h, std::size_t& l) {
    float extreme = s[h];
    for (; i < stop; ++i) {
        const float v = s[i];
        // A sample at the extreme, old or new, lies no distance from it and confirms nothing.
        if (kMaximum ? v > extreme : v < extreme) {
            h = l = i;
            extreme = v;
            continue;
        }
        if (v == extreme) {
            if (i == l + 1) l = i;
            continue;
        }
        if ((kMaximum ? extreme - v : v - extreme) >= kHysteresis) return i;
    }
    return stop;
}

// Fills `out` with the alternating extrema; false when the step limit stopped the search.
bool find_extrema(std::span<const float> s, Steps& steps, std::vector<Extremum>& out) {
    // One step per sample after the first; the search stops before the first step over the limit.
    const std::uint64_t wanted = s.size() > 1 ? s.size() - 1 : 0;
    const std::uint64_t allowed = steps.allowed(wanted);
    steps.add(allowed);
    const std::size_t stop = static_cast<std::size_t>(allowed) + 1;
    Seek seek = Seek::Undecided;
    std::size_t lowest = 0, highest = 0;  // while undecided
    std::size_t h = 0, l = 0;             // the candidate plateau [h, l] once seeking
    const auto plateau_middle = [&] { return static_cast<std::uint64_t>(h + (l - h) / 2); };
    std::size_t i = 1;
    for (; i < stop && seek == Seek::Undecided; ++i) {
        const float v = s[i];
        if (v < s[lowest]) lowest = i;
        if (v > s[highest]) highest = i;
        // A rise is looked for first: a profile that starts on a slope is judged by its lowest
        // sample so far, not by its previous one.
        if (v - s[lowest] >= kHysteresis) {
            out.push_back({lowest, false});
            seek = Seek::Maximum;
            h = l = i;
        } else if (s[highest] - v >= kHysteresis) {
            out.push_back({highest, true});
            seek = Seek::Minimum;
            h = l = i;
        }
    }
    while (i < stop) {
        const bool maximum = seek == Seek::Maximum;
        i = maximum ? confirm<true>(s.data(), i, stop, h, l) : confirm<false>(s.data(), i, stop, h, l);
        if (i == stop) break;
        out.push_back({plateau_middle(), maximum});
        seek = maximum ? Seek::Minimum : Seek::Maximum;
        h = l = i;
        ++i;
    }
    if (allowed < wanted) return false;
    // The profile may end inside a bar or a space before its extremum is confirmed; that
    // extremum still bounds the last edge.
    if (seek == Seek::Maximum) out.push_back({plateau_middle(), true});
    if (seek == Seek::Minimum) out.push_back({plateau_middle(), false});
    return true;
}

Reads decode_segment(std::span<const SubsampleRun> runs, std::uint64_t cap, bool bias) {
    Reads reads = decode_positions_mode(runs, cap, kUnbiased, kFullQuiet);
    if (bias) reads = transition::merge_reads(std::move(reads), decode_positions_mode(runs, cap, kBiased, kFullQuiet), cap);
    return reads;
}

void keep_confident(Reads& reads) {
    std::erase_if(reads.reads, [](const ProfileRead& r) {
        return !(r.mean_error <= kStrictMaxError && r.min_margin >= kStrictMinMargin);
    });
}

constexpr bool kTruncated = true;
constexpr bool kComplete = false;

Reads nothing_found(bool truncated) {
    Reads empty;
    empty.truncated = truncated;
    return empty;
}

}  // namespace

Reads decode_extrema_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                               ExtremaScratch& state) {
    return decode_extrema_counted(profile, crossings_up_to_limit(profile), cap, bias, state);
}

Reads decode_extrema_counted(std::span<const float> profile, std::uint64_t crossings, std::uint64_t cap, bool bias,
                             ExtremaScratch& state) {
    state.extrema.clear();
    state.edge_runs.clear();
    state.examined = 0;
    state.decoder_calls = 0;
    state.ran = false;
    state.capped = false;
    state.ambiguous = false;

    const std::size_t n = profile.size();
    if (n < 2) return nothing_found(kComplete);
    if (crossings < kMinCrossings || crossings > kMaxCrossings) return nothing_found(kComplete);
    state.ran = true;

    Steps steps;
    const bool searched = find_extrema(profile, steps, state.extrema);
    state.examined = steps.examined();
    if (!searched) {
        state.capped = true;
        return nothing_found(kTruncated);
    }
    if (state.extrema.size() < 2) return nothing_found(kComplete);

    // Edges, pair by pair. After a pair without a single edge, the next placeable edge only
    // opens the new segment: the run before it has an unknown start.
    std::vector<Reads> segments;
    double previous_edge = 0.0;
    bool opening = false;
    bool last_pair_had_edge = false;
    for (std::size_t p = 0; p + 1 < state.extrema.size(); ++p) {
        const Extremum e0 = state.extrema[p];
        const Extremum e1 = state.extrema[p + 1];
        ensure(e0.position < e1.position && e1.position < n, "extrema in profile order");
        const double level = (static_cast<double>(profile[e0.position]) + profile[e1.position]) / 2.0;
        // One step per sample pair; the scan is capped when the limit stops it before its end
        // or before a second crossing ends it. A float sample lies at or above the level exactly
        // when it lies at or above the least float that does, so the crossings are the class
        // changes at that float, found run by run (in the scalar form: the runs between two
        // extrema are a few samples long).
        const std::uint64_t wanted = e1.position - e0.position;
        const std::uint64_t allowed = steps.allowed(wanted);
        const std::size_t stop = static_cast<std::size_t>(e0.position + allowed);
        const std::span<const float> scanned = profile.first(stop + 1);
        const float at = least_float_at_or_above(level);
        const bool first_above = profile[static_cast<std::size_t>(e0.position)] >= at;
        std::uint64_t taken = allowed;
        int found = 0;
        double edge = 0.0;
        const std::size_t from = static_cast<std::size_t>(e0.position) + 1;
        const std::size_t k = run_end_at<simd::Scalar>(scanned, from, first_above, at);
        if (k <= stop) {
            found = 1;
            const double a = profile[k - 1];
            const double b = profile[k];
            edge = (static_cast<double>(k) - 0.5) + (level - a) / (b - a);
            const std::size_t second = run_end_at<simd::Scalar>(scanned, k + 1, !first_above, at);
            if (second <= stop) {
                found = 2;
                taken = second - e0.position;
            }
        }
        steps.add(taken);
        state.examined = steps.examined();
        if (found < 2 && allowed < wanted) {
            state.capped = true;
            return nothing_found(kTruncated);
        }
        last_pair_had_edge = found == 1;
        if (found == 1) {
            if (opening) {
                opening = false;
            } else {
                if (edge <= previous_edge) {
                    // Edges out of order: the extrema do not describe a bar pattern.
                    state.ambiguous = true;
                    return nothing_found(kComplete);
                }
                state.edge_runs.push_back({previous_edge, edge, e0.is_max});
            }
            previous_edge = edge;
        } else {
            state.ambiguous = true;
            segments.push_back(decode_segment(state.edge_runs, cap, bias));
            state.edge_runs.clear();
            opening = true;
        }
    }
    if (last_pair_had_edge)
        state.edge_runs.push_back({previous_edge, static_cast<double>(n), state.extrema.back().is_max});
    Reads result = decode_segment(state.edge_runs, cap, bias);

    if (state.ambiguous) {
        keep_confident(result);
        result = transition::fold_reads(std::move(result), std::move(segments), cap);
    }
    state.decoder_calls = result.decode_attempts;
    return result;
}

}  // namespace brontive::multi_profile::extrema_runs
