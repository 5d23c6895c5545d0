// The line decoder of the shipped scan policies: a cascade of EAN-13 decoders over one profile,
// whose reads and contradictions all become observations of the line, with the line's EAN-8
// and UPC-E reads handed to the collector and the invalid-visual vetoes applied last.
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/candidate_scanner/line_decoders.h"
#include "core/candidate_scanner/records.h"
#include "core/candidate_scanner/sampling.h"
#include "core/modes.h"
#include "core/multi_profile/prepared/prepared_decode.h"
#include "core/multi_profile/retail_short/run_search.h"
#include "core/multi_profile/window_search.h"
#include "core/run_ean/cut_off.h"
#include "core/transition/cluster_repair.h"
#include "core/transition/merge_reads.h"
#include "support/each_mode.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::candidate_scanner {

namespace {

using multi_profile::Reads;
// Every decoding and merge below takes this same cap. A set of reads marked truncated shows up
// through count in truncated_paths, which makes the whole candidate unfinished.
constexpr std::uint64_t kCap = multi_profile::kMaxReadCap;
// LineMap::span's secondary and veto, and append_reads' early, by name.
constexpr bool kPrimarySpan = false;
constexpr bool kVeto = true;
constexpr bool kNoVeto = false;
constexpr bool kEarlyReads = true;

// True when runs now holds the profile's runs: sample_runs hands back a value only on failure,
// hence the negation.
template <Mode M>
bool split_runs(std::span<const float> profile, std::vector<multi_profile::Run>& runs) {
    if constexpr (M.runs.split_checks_cap)
        return !multi_profile::sample_runs<M.runs>(profile, kCap, runs).has_value();
    else
        return !multi_profile::sample_runs<M.runs>(profile, runs).has_value();
}

// Decodes a threshold-shifted copy from scratch, leaving the scanner's own runs and profile alone.
// The input is clamped to 0..1, so a failed decoding is a broken invariant, not a case to handle.
template <Mode M>
Reads decode_shifted(std::span<const float> copy, bool bias) {
    auto decoded = [&](bool with_bias) {
        if constexpr (M.runs.decode_takes_cap)
            return multi_profile::decode_mode<M.runs>(copy, kCap, with_bias);
        else
            return multi_profile::decode_mode<M.runs>(copy, with_bias);
    };
    auto plain = decoded(multi_profile::kUnbiased);
    ensure(plain.has_value(), "valid shifted profile");
    Reads d = std::move(*plain);
    if (bias) {
        auto biased = decoded(multi_profile::kBiased);
        ensure(biased.has_value(), "valid shifted profile");
        d = transition::merge_reads(std::move(d), std::move(*biased), kCap);
    }
    return d;
}

// Called once for the short-quiet reads, once for the local short reads and once for the final
// merged set. Counting a part before it is merged as well would count it twice.
template <Mode M>
void count(const Reads& r, Work<M>& work) {
    work.run_windows += r.windows;
    work.quiet_pass += r.measured;
    work.guard_pass += r.guard_consistent;
    work.run_decoder_calls += r.decode_attempts;
    work.bias_model_pass += r.bias_corrected;
    work.bias_guard_pass += r.bias_guard_consistent;
    work.conflicts += r.conflicted;
    if (r.truncated) ++work.truncated_paths;
}

// Maps profile samples of the line to its unit coordinates.
struct LineMap {
    std::uint64_t axis;
    double offset;
    double from;
    double to;
    double n;

    // With 130 samples over -0.15 to 1.15 a sample is 0.01 wide: s = -0.5 gives -0.15, s = 14.5
    // gives 0 and s = 129.5 gives 1.15.
    double at(double s) const { return line_position(s, from, to, n); }

    // Leaves digits, error and margin at zero, which is the whole record for a conflict span; read
    // fills them in for a decoded symbol.
    template <Mode M>
    Observation<M> span(double s, double e, bool secondary, bool veto) const {
        Observation<M> o = line_observation<M>(axis, offset, at(s), at(e));
        o.secondary = secondary;
        o.veto = veto;
        return o;
    }

    template <Mode M>
    Observation<M> read(const multi_profile::ProfileRead& r, bool secondary) const {
        Observation<M> o = span<M>(r.start, r.end, secondary, kNoVeto);
        o.mean_error = r.mean_error;
        o.margin = r.min_margin;
        o.digits = r.digits;
        return o;
    }
};

// The conflict spans of a decoding, then its reads, as observations of the line.
template <Mode M>
void append_reads(const Reads& r, const LineMap& line, bool early, std::vector<Observation<M>>& observations) {
    for (const multi_profile::Span& c : r.conflicts) observations.push_back(line.span<M>(c.start, c.end, early, kVeto));
    for (const multi_profile::ProfileRead& read : r.reads) observations.push_back(line.read<M>(read, early));
}

}  // namespace

template <Mode M>
void CandidateScanner<M>::collect_policy(std::uint64_t axis, Work<M>& work, std::vector<Observation<M>>& observations,
                                         bool thorough, bool bias, double offset, double from, double to) {
    // The list already holds earlier lines of the candidate. The vetoes and the accepted test at
    // the end start from this index, so that they concern this line's observations.
    const std::size_t first_new = observations.size();
    const std::size_t n = profile.size();
    const LineMap line{axis, offset, from, to, static_cast<double>(n)};
    // Evidence left from the previous line would otherwise feed this line's vetoes.
    evidence.clear();

    ensure(split_runs<M>(profile, runs), "validated sampled profile");
    const std::size_t r = runs.size();
    note_run_count(work, r);

    // Reads with a short quiet zone stand apart: they are kept, but below the plain reads.
    Reads early = multi_profile::decode_positions_mode(runs, kCap, multi_profile::kUnbiased, multi_profile::kShortQuiet);
    if (bias)
        early = transition::merge_reads(std::move(early), multi_profile::decode_positions_mode(runs, kCap, multi_profile::kBiased, multi_profile::kShortQuiet),
                                        kCap);
    invalid_visual::collect(evidence, early);
    count(early, work);
    append_reads(early, line, kEarlyReads, observations);

    Reads merged = multi_profile::decode_positions_mode(runs, kCap, multi_profile::kUnbiased, multi_profile::kFullQuiet);

    // The collector sees merged while it holds only the unbiased full-quiet reads, so moving this
    // step below the later merges would change what the short-symbol search is given.
    if (collector.wants_short() && collector.run_search) {
        multi_profile::retail_short::ShortReads found;
        multi_profile::retail_short::decode_runs(std::span<const multi_profile::Run>(runs), collector.formats,
                                                 retail_pipeline::kLineReadCap, merged, found);
        collector.append(offset, from, to, found, axis, n);
    }
    if (!thorough || collector.wide_peak_budget) collector.peaks(offset, from, to, profile, merged, axis);

    if (thorough) {
        // The repair reads merged and runs before merged is moved into the merge. The bias step
        // below decodes the same runs again, so they must still describe the unrepaired profile.
        transition::ClusterRepair repair = transition::decode_clustered_reusing(profile, kCap, merged, runs);
        ++work.cleanup_paths;
        work.cleanup_examined += repair.examined;
        work.cleanup_removed_runs += repair.removed_runs;
        work.cleanup_pixels += repair.pixels;
        merged = transition::merge_reads(std::move(merged), std::move(repair.reads), kCap);
    }
    if (bias) {
        ++work.bias_paths;
        merged = transition::merge_reads(std::move(merged),
                                         multi_profile::decode_positions_mode(runs, kCap, multi_profile::kBiased, multi_profile::kFullQuiet), kCap);
    }

    if (thorough) {
        // Fills scratch, which the next call, the extrema counters and the collector all read, so
        // this decoding has to come first.
        Reads local = local_signal::decode_reusing_validated(profile, kCap, bias, scratch);
        Reads local_short = multi_profile::decode_prepared_short(scratch.prepared, kCap, bias);
        invalid_visual::collect(evidence, local_short);
        count(local_short, work);
        append_reads(local_short, line, kEarlyReads, observations);

        const auto& pass = scratch.extrema_pass;
        work.extrema_calls += pass.ran ? 1 : 0;
        work.extrema_examined += pass.examined;
        work.extrema_capped += pass.capped ? 1 : 0;
        work.extrema_ambiguous += pass.ambiguous ? 1 : 0;
        work.extrema_decoder_calls += pass.decoder_calls;
        work.redundant_decode_calls_avoided += scratch.prepared.reused;

        // The collector needs the local reads intact, so it must run before they are moved into
        // merged.
        if constexpr (M.collector_local) {
            collector.local(offset, from, to, scratch, local, axis, n);
        } else if (collector.wants_short()) {
            collector.append(
                offset, from, to,
                retail_pipeline::local_short_reads(scratch, collector.formats, local, collector.run_indices), axis, n);
        }
        merged = transition::merge_reads(std::move(merged), std::move(local), kCap);

        // Lines with about as many runs as a symbol may hold one whose bars or spaces sit on the
        // wrong side of 0.5; moving the threshold both ways gives them another chance.
        bool shift = false;
        // A full window is 61 runs, quiet zones included. Each inner run lost to the threshold
        // fuses with its two neighbours and lowers the count by 2, so one lost run leaves 59 and
        // eight leave 45.
        if (r >= 45 && r <= 60) {
            // Lines in this length range are always retried, even when merged already has reads.
            // Longer ones qualify only when nothing was read, and at most 8 times per work record.
            if (n >= kNearestMin && n <= kNearestMax) {
                shift = true;
            } else if constexpr (M.shift_retries) {
                bool allowed = true;
                if constexpr (M.long_line_switch) allowed = long_line_bias;
                if (allowed && n >= 385 && n <= 1536 && n != profile::kFixedLength && merged.reads.empty() &&
                    work.shift_retries < 8) {
                    ++work.shift_retries;
                    shift = true;
                }
            }
        }
        if (shift) {
            for (const float threshold : {0.35f, 0.65f}) {
                shifted.resize(n);
                // Runs split at 0.5, so adding 0.5 minus the threshold moves the split point. At
                // 0.35 a sample of 0.40 becomes 0.55 and turns dark; at 0.65 a sample of 0.60
                // becomes 0.45 and turns light. The copy is needed because the profile decoder
                // below still reads the original.
                for (std::size_t i = 0; i < n; ++i)
                    shifted[i] = std::clamp((profile[i] + 0.5f) - threshold, 0.0f, 1.0f);
                merged = transition::merge_reads(std::move(merged), decode_shifted<M>(shifted, bias), kCap);
            }
        }
    }

    // All merges are done here, so evidence and counters take the combined set once. Conflicts
    // found from here on are not in merged.conflicted and are counted separately.
    invalid_visual::collect(evidence, merged);
    count(merged, work);

    std::optional<LineDecode> profile_read;
    // The fixed length always qualifies. Other accepted lengths do too, unless the core gates the
    // fallback: then the line must have no reads and 30 to 85 runs.
    const bool fallback_length =
        n == profile::kFixedLength ||
        (profile_length_accepted<M>(n) && (!M.gated_fallback || (merged.reads.empty() && r >= 30 && r <= 85)));
    // A line that already contradicts itself gets no further reading. The profile_conflicts loop
    // has to stay inside this branch, since only profile_decode rewrites that list and it would
    // otherwise hold an earlier line's spans.
    if (merged.conflicted == 0 && fallback_length) {
        const LineDecode p = profile_decode(work);
        if (p.found) {
            profile_read = p;
            // Spans that only touch do not overlap: 10 to 50 and 50 to 90 are two separate reads.
            auto overlaps_p = [&](const multi_profile::ProfileRead& x) { return x.start < p.end && p.start < x.end; };
            const bool contradicted = std::any_of(merged.reads.begin(), merged.reads.end(),
                                                  [&](const auto& x) { return overlaps_p(x) && x.digits != p.digits; });
            // One differing read discards every read overlapping the profile decoder's span,
            // agreeing ones included, and leaves a conflict there. If all overlapping reads agree,
            // they stay and the profile read is not added; if none overlaps, it joins as a new
            // read.
            if (contradicted) {
                ++work.conflicts;
                merged.conflicts.push_back({p.start, p.end});
                std::erase_if(merged.reads, overlaps_p);
            } else if (std::none_of(merged.reads.begin(), merged.reads.end(), overlaps_p)) {
                merged.reads.push_back({p.start, p.end, p.mean_error, p.margin, p.digits});
            }
        }
        // These conflicts were already added to work.conflicts by profile_decode, so only the
        // spans are recorded here. A profile read added just above is dropped too if it overlaps
        // one.
        for (const auto& span : profile_conflicts) {
            const double a = span[0], b = span[1];
            merged.conflicts.push_back({a, b});
            std::erase_if(merged.reads, [a, b](const auto& x) { return a < x.end && x.start < b; });
        }
    }

    for (const multi_profile::Span& c : merged.conflicts)
        observations.push_back(line.span<M>(c.start, c.end, kPrimarySpan, kVeto));
    for (const multi_profile::ProfileRead& read : merged.reads) {
        bool secondary = false;
        // In a gated core the fallback runs on these lengths only when nothing else was read, so a
        // read matching profile_read is the profile decoder's own and gets the lower standing.
        if constexpr (M.gated_fallback) {
            secondary = n != profile::kFixedLength && profile_read && profile_read->digits == read.digits &&
                        profile_read->start < read.end && read.start < profile_read->end;
        }
        observations.push_back(line.read<M>(read, secondary));
    }

    std::optional<multi_profile::Span> profile_span;
    if (profile_read) profile_span = multi_profile::Span{profile_read->start, profile_read->end};
    invalid_visual::apply<M>(evidence, offset, from, to, profile_span, observations, first_new, axis, n, work);

    // Tested after the vetoes are applied. Secondary reads count as well, while a line with
    // nothing but veto spans does not.
    const bool accepted = std::any_of(observations.begin() + static_cast<std::ptrdiff_t>(first_new), observations.end(),
                                      [](const Observation<M>& o) { return !o.veto; });
    if (accepted) ++work.accepted_paths;
}

// Extends once only, because it hands the longer segment to collect_policy and not back to itself.
// The caller's from and to stay unchanged, as they are passed by value.
template <Mode M>
bool CandidateScanner<M>::extend_partial(const sampling::ImageView& image, const sampling::Transform& transform,
                                         std::uint64_t axis, Work<M>& work, std::vector<Observation<M>>& observations,
                                         bool thorough, bool bias, double offset, double from, double to) {
    const std::size_t n = profile.size();
    // Rebuilt here because the cut-off search needs runs that match the current profile. Unlike in
    // collect_policy, a failed split just means no extension.
    if (!split_runs<M>(profile, runs)) return false;
    const run_ean::PartialExtension cut = run_ean::partial_extension(runs, n);
    if (cut.side == run_ean::kNoExtension) return false;

    const double length = to - from;
    const double step = length / static_cast<double>(n);
    // The 4 spare samples leave room past the estimated edge, and the cap keeps the segment from
    // more than doubling. With 200 samples over length 1, step is 0.005; 20 missing samples give
    // 26, so the side grows by 0.13.
    const double ext = std::fmin(step * (static_cast<double>(cut.missing) * 1.1 + 4.0), length);
    if (cut.side == run_ean::kExtendAfter)
        to += ext;
    else
        from -= ext;
    // Keeps the sample density, so bars keep their width in samples: 1.13 / 0.005 gives 226. Only
    // the clamp can change the density.
    const auto count =
        std::clamp(saturate_cast<std::uint64_t>(std::round((to - from) / step)), kMinLineSamples, kMaxLineSamples);
    // Covers both a sampling error and a line of too little contrast. In the second case profile
    // holds gray values, so collect_policy must not run on it.
    const SampleResult sampled = sample_segment(image, transform, axis, count, kDropRaw, work, offset, from, to);
    if (!sampled || !*sampled) return false;
    collect_policy(axis, work, observations, thorough, bias, offset, from, to);
    return true;
}

#define BRONTIVE_SCANNER_CASCADE(MODE)                                                                                \
    template void CandidateScanner<MODE>::collect_policy(std::uint64_t, Work<MODE>&, std::vector<Observation<MODE>>&, \
                                                         bool, bool, double, double, double);                         \
    template bool CandidateScanner<MODE>::extend_partial(const sampling::ImageView&, const sampling::Transform&,      \
                                                         std::uint64_t, Work<MODE>&, std::vector<Observation<MODE>>&, \
                                                         bool, bool, double, double, double);
// The member templates are defined in this source file, so each mode must be instantiated here for
// other translation units to link. A changed signature has to be changed in the macro too.
BRONTIVE_EACH_MODE(BRONTIVE_SCANNER_CASCADE)
#undef BRONTIVE_SCANNER_CASCADE

}  // namespace brontive::candidate_scanner
