#include "core/multi_profile/extrema_runs/extrema_runs.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/transition/merge_reads.h"
#include "core/multi_profile/window_search.h"
#include "support/error.h"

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

enum class Seek { Undecided, Maximum, Minimum };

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
    for (std::size_t i = 1; i < stop; ++i) {
        const float v = s[i];
        switch (seek) {
        case Seek::Undecided:
            if (v < s[lowest]) lowest = i;
            if (v > s[highest]) highest = i;
            // A rise is looked for first: a profile that starts on a slope is judged by its
            // lowest sample so far, not by its previous one.
            if (v - s[lowest] >= kHysteresis) {
                out.push_back({lowest, false});
                seek = Seek::Maximum;
                h = l = i;
            } else if (s[highest] - v >= kHysteresis) {
                out.push_back({highest, true});
                seek = Seek::Minimum;
                h = l = i;
            }
            break;
        case Seek::Maximum:
            if (v > s[h]) {
                h = l = i;
            } else if (v == s[h] && i == l + 1) {
                l = i;
            }
            if (s[h] - v >= kHysteresis) {
                out.push_back({plateau_middle(), true});
                seek = Seek::Minimum;
                h = l = i;
            }
            break;
        case Seek::Minimum:
            if (v < s[h]) {
                h = l = i;
            } else if (v == s[h] && i == l + 1) {
                l = i;
            }
            if (v - s[h] >= kHysteresis) {
                out.push_back({plateau_middle(), false});
                seek = Seek::Maximum;
                h = l = i;
            }
            break;
        }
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
    state.extrema.clear();
    state.edge_runs.clear();
    state.examined = 0;
    state.decoder_calls = 0;
    state.ran = false;
    state.capped = false;
    state.ambiguous = false;

    const std::size_t n = profile.size();
    if (n < 2) return nothing_found(kComplete);
    const std::uint64_t crossings = crossings_up_to_limit(profile);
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
        int found = 0;
        double edge = 0.0;
        // One step per sample pair; the scan is capped when the limit stops it before its end
        // or before a second crossing ends it.
        const std::uint64_t wanted = e1.position - e0.position;
        const std::uint64_t allowed = steps.allowed(wanted);
        const std::size_t stop = static_cast<std::size_t>(e0.position + allowed);
        std::uint64_t taken = allowed;
        for (std::size_t k = static_cast<std::size_t>(e0.position) + 1; k <= stop; ++k) {
            const double a = profile[k - 1];
            const double b = profile[k];
            if ((level <= a) == (level <= b)) continue;
            if (++found == 2) {
                taken = k - e0.position;
                break;
            }
            edge = (static_cast<double>(k) - 0.5) + (level - a) / (b - a);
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
