/*
 * Finds EAN-13 reads in a list of bar and space runs, at integer or interpolated edges. search
 * moves a window one run at a time, filters it by quiet zones and module width, optionally
 * corrects the widths for ink spread, and decodes them in both directions. Accepted reads are
 * gathered first and settled only after the last window: contradicting overlaps are withdrawn,
 * duplicates merged, the rest sorted by position and cut to the cap. That order matters, because a
 * cut made earlier could hide a conflict.
 */
#include "core/multi_profile/window_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/run_ean/evidence.h"
#include "core/run_ean/guard_bias.h"
#include "support/numeric.h"

namespace brontive::multi_profile {

namespace {

constexpr std::size_t kWindowRuns = 61;  // quiet run, 59 symbol elements, quiet run
constexpr std::size_t kSymbolWidths = run_ean::kEan13Widths;
// The one-module elements: start guard, five-element centre guard and end guard, counted from the
// first bar.
constexpr std::array<std::size_t, 11> kGuardElements = {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};

using Widths = std::array<float, kSymbolWidths>;

// How the two quiet zones of a window compare with the guards' own module; only the
// short-quiet mode looks at it.
enum class QuietClass { None, Even, Ordinary, OneSided };

// Distances between run edges, as 32-bit floats taken from the exact difference.
float distance(std::uint64_t from, std::uint64_t to) { return static_cast<float>(to - from); }
float distance(double from, double to) { return static_cast<float>(to - from); }

template <class R>
float width(const R& run) {
    return distance(run.start, run.end);
}

// t and o are the leading and trailing quiet zones in guard modules. Examples: 5 and 5 are Even, 7
// and 3.5 Ordinary, 10 and 2 OneSided if another run follows, 5 and 3.5 None. A NaN fails the
// comparisons and ends as None.
QuietClass classify(float t, float o, bool trailing_is_last, bool leading_is_first) {
    if (t >= 4.0f && o >= 4.0f) return QuietClass::Even;
    if (t >= 6.0f && o >= 3.0f) return QuietClass::Ordinary;
    if (t >= 3.0f && o >= 6.0f) return QuietClass::Ordinary;
    // A quiet zone that is short on one side is only believed when the other is wide and the
    // short one is a real space between runs, not the end of the line.
    if (t >= 9.0f && o >= 1.0f && !trailing_is_last) return QuietClass::OneSided;
    if (t >= 1.0f && o >= 9.0f && !leading_is_first) return QuietClass::OneSided;
    return QuietClass::None;
}

bool guards_consistent(const Widths& w, float module) {
    return std::all_of(kGuardElements.begin(), kGuardElements.end(),
                       [&](std::size_t k) { return std::fabs(w[k] / module - 1.0f) <= 0.65f; });
}

// An EAN-13 symbol spans 95 modules: 3 + 42 + 5 + 42 + 3.
float module_of(const Widths& w) {
    float sum = 0.0f;
    for (float x : w) sum += x;
    return sum / 95.0f;
}

// Whether a read may enter the result: a span that maps back onto the line.
bool sound_span(double start, double end) { return std::isfinite(start) && std::isfinite(end) && end > start; }

template <class R>
Reads search(std::span<const R> runs, std::uint64_t cap, bool bias, bool short_quiet) {
    Reads result;
    const std::size_t n = runs.size();
    if (n < kWindowRuns) return result;

    std::vector<ProfileRead> found;
    for (std::size_t i = 0; i + kWindowRuns <= n; ++i) {
        // The first symbol element has to be a bar. As runs alternate, about every other position
        // is passed over here.
        if (!runs[i + 1].dark) continue;
        result.windows += 1;

        const float lq = width(runs[i]);
        const float tq = width(runs[i + 60]);
        // Each outer guard is three one-module elements, so a third of its span is the local
        // module. The quiet zones are compared with this, while the module u below comes from the
        // whole symbol.
        const float gl = distance(runs[i + 1].start, runs[i + 3].end) / 3.0f;
        const float gr = distance(runs[i + 57].start, runs[i + 59].end) / 3.0f;
        const float t = lq / gl;
        const float o = tq / gr;
        const float u = distance(runs[i + 1].start, runs[i + 59].end) / 95.0f;
        const QuietClass quiet = classify(t, o, i + 60 == n - 1, i == 0);

        if (u < 0.8f) continue;
        if (!short_quiet) {
            if (!(lq >= 7.0f * u && tq >= 7.0f * u)) continue;
        } else {
            // Symbols with two full quiet zones belong to the plain mode.
            if (quiet == QuietClass::None || !(lq / u < 7.0f || tq / u < 7.0f)) continue;
        }

        Widths w{};
        for (std::size_t k = 0; k < kSymbolWidths; ++k) w[k] = width(runs[i + 1 + k]);
        // Guard consistency is only counted. A window that fails it is still decoded.
        if (guards_consistent(w, u)) result.guard_consistent += 1;
        result.measured += 1;

        if (bias) {
            auto corrected = run_ean::guard_bias_widths(w);
            // A window whose correction fails is dropped before the decode attempts are counted.
            if (!corrected) continue;
            w = *corrected;
            result.bias_corrected += 1;
            if (guards_consistent(w, module_of(w))) result.bias_guard_consistent += 1;
        }

        // Both directions are counted up front, even if the quiet-zone test below then skips one.
        result.decode_attempts += 2;
        // Run edges count sample i as [i, i + 1), so taking off a half puts whole numbers on
        // sample centres: an edge at 10 becomes 9.5.
        const double start = static_cast<double>(runs[i + 1].start) - 0.5;
        const double end = static_cast<double>(runs[i + 59].end) - 0.5;

        for (bool forward : {true, false}) {
            // The wider quiet zone must come before the symbol in reading direction. With 7 and
            // 3.5 only the forward pass fits, with 3.5 and 7 only the backward one. An Even window
            // is tried both ways.
            if (short_quiet && quiet != QuietClass::Even) {
                const float before = forward ? t : o;
                const float after = forward ? o : t;
                const bool fits = quiet == QuietClass::Ordinary ? (before >= 6.0f && after >= 3.0f)
                                                                : (before >= 9.0f && after >= 1.0f);
                if (!fits) continue;
            }
            Widths directed = w;
            // Only the widths are turned round. start and end stay in line order, so a backward
            // read reports the same span as a forward one.
            if (!forward) std::reverse(directed.begin(), directed.end());
            auto evidence = run_ean::decode_visual_evidence(directed);
            if (!evidence) continue;
            const float mean = evidence->mean_error;
            const float margin = evidence->min_margin;
            const bool check_ok = run_ean::check_digit_holds(evidence->digits);

            if (short_quiet) {
                if (!(mean <= 0.06f && margin >= 0.1f)) continue;
                if (quiet == QuietClass::OneSided && !(mean <= 0.035f && margin >= 0.2f)) continue;
            }
            // A read with a wrong check digit goes on only if its match is strong, and then only
            // as an observation, since the check below keeps it out of the reads.
            if (!check_ok && (mean > 0.06f || margin < 0.1f)) continue;

            // A full observation list raises the flag but does not stop the read itself from being
            // collected.
            if (!keep_observation(result.observations,
                                  WindowObservation{start, end, mean, margin, evidence->digits, check_ok})) {
                result.observations_dropped = true;
            }
            if (check_ok && sound_span(start, end)) {
                found.push_back(ProfileRead{start, end, mean, margin, evidence->digits});
            }
        }
    }

    // Overlapping reads that disagree on the digits are all withdrawn; their spans are kept so
    // that later merges keep every read off them.
    std::vector<char> marked(found.size(), 0);
    // Marked reads still take part in later comparisons. If B contradicts both A and C, all three
    // are withdrawn, whatever their order.
    for (std::size_t a = 0; a < found.size(); ++a) {
        for (std::size_t b = a + 1; b < found.size(); ++b) {
            if (spans_overlap(found[a].start, found[a].end, found[b].start, found[b].end) &&
                found[a].digits != found[b].digits) {
                marked[a] = 1;
                marked[b] = 1;
            }
        }
    }
    for (std::size_t a = 0; a < found.size(); ++a) {
        if (!marked[a]) continue;
        result.conflicts.push_back({found[a].start, found[a].end});
        result.conflicted += 1;
    }

    std::vector<ProfileRead> kept;
    // A span read more than once with the same digits is kept once, with the smallest mean error.
    for (std::size_t a = 0; a < found.size(); ++a) {
        if (marked[a]) continue;
        const auto& read = found[a];
        auto same = std::find_if(kept.begin(), kept.end(), [&](const ProfileRead& k) {
            return k.start == read.start && k.end == read.end && k.digits == read.digits;
        });
        if (same == kept.end()) {
            kept.push_back(read);
        } else if (read.mean_error < same->mean_error) {
            *same = read;
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ProfileRead& x, const ProfileRead& y) { return total_order_less(x.start, y.start); });
    // The list is sorted by start, so the cap drops the reads furthest along the line, not the
    // weakest.
    if (kept.size() > cap) {
        result.truncated = true;
        kept.resize(static_cast<std::size_t>(cap));
    }
    result.reads = std::move(kept);
    return result;
}

}  // namespace

Reads decode_positions_mode(std::span<const Run> runs, std::uint64_t cap, bool bias, bool short_quiet) {
    return search(runs, cap, bias, short_quiet);
}

Reads decode_positions_mode(std::span<const SubsampleRun> runs, std::uint64_t cap, bool bias, bool short_quiet) {
    return search(runs, cap, bias, short_quiet);
}

namespace detail {

Expected<Reads, profile::Error> decode_mode(std::span<const float> profile, std::uint64_t cap, bool check_cap,
                                            bool bias) {
    std::vector<Run> runs;
    // Without check_cap the cap goes unvalidated here but still limits the reads in the search.
    if (auto failure = sample_runs(profile, check_cap ? std::optional<std::uint64_t>(cap) : std::nullopt, runs)) {
        return unexpected(*failure);
    }
    return decode_positions_mode(std::span<const Run>(runs), cap, bias, kFullQuiet);
}

}  // namespace detail

}  // namespace brontive::multi_profile
