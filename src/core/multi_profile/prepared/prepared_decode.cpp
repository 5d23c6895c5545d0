/*
 * Decodes a scan line further from the run lists already held in a `PreparedRuns` record, without
 * splitting the profile again. One path repeats the EAN-13 window search in short-quiet mode over
 * both lists and merges the results; the other looks for EAN-8 and UPC-E at bar starts collected
 * once and shared by both lists. Both paths use the `identical` flag to avoid searching the same
 * edges twice, so the record must still describe the line being decoded.
 */
#include "core/multi_profile/prepared/prepared_decode.h"

#include <algorithm>
#include <utility>

#include "core/multi_profile/retail_short/run_search.h"
#include "core/multi_profile/window_search.h"
#include "core/transition/merge_reads.h"

namespace brontive::multi_profile {

namespace {

constexpr std::uint32_t kShortKinds = retail_short::kEan8Kind | retail_short::kUpcEKind;

// One pair of short-quiet searches; the second is a copy when the lists agree.
Reads short_quiet_pair(PreparedRuns& prepared, std::uint64_t cap, bool bias) {
    Reads first = decode_positions_mode(std::span<const Run>(prepared.integer_runs), cap, bias, kShortQuiet);
    Reads second;
    if (prepared.identical) {
        second = first;
        ++prepared.reused;
    } else {
        second = decode_positions_mode(std::span<const SubsampleRun>(prepared.subsample_runs), cap, bias, kShortQuiet);
    }
    return transition::merge_reads(std::move(first), std::move(second), cap);
}

// True when some EAN-13 read spans every bar of the list, or the list has no bar at all.
template <typename R>
bool covered(std::span<const R> runs, const Reads& ean13) {
    if (ean13.reads.empty()) return false;
    const auto first = std::find_if(runs.begin(), runs.end(), [](const R& r) { return r.dark; });
    if (first == runs.end()) return true;
    const auto last = std::find_if(runs.rbegin(), runs.rend(), [](const R& r) { return r.dark; });
    // Run edges are edge coordinates while reads use sample centres, so 0.5 comes off first: bars
    // from edge 10 to edge 105 are covered by a read from 9.5 to 104.5.
    const double low = static_cast<double>(first->start) - 0.5;
    const double high = static_cast<double>(last->end) - 0.5;
    return std::any_of(ean13.reads.begin(), ean13.reads.end(),
                       [&](const ProfileRead& r) { return r.start <= low && r.end >= high; });
}

}  // namespace

Reads decode_prepared_short(PreparedRuns& prepared, std::uint64_t cap, bool bias) {
    Reads result = short_quiet_pair(prepared, cap, kUnbiased);
    if (!bias) return result;
    // With identical lists this second pair saves a search too, so one call with `bias` raises
    // `reused` by two.
    return transition::merge_reads(std::move(result), short_quiet_pair(prepared, cap, kBiased), cap);
}

retail_short::ShortReads short_from_existing(const PreparedRuns& prepared, std::uint32_t kind_mask,
                                             std::uint64_t cap, const Reads& ean13,
                                             std::vector<std::size_t>& indices) {
    retail_short::ShortReads found;
    if ((kind_mask & kShortKinds) == 0) return found;
    const std::span<const SubsampleRun> subsample(prepared.subsample_runs);
    const std::span<const Run> integer(prepared.integer_runs);
    const bool subsample_covered = covered(subsample, ean13);
    const bool integer_covered = covered(integer, ean13);
    if (subsample_covered && integer_covered) return found;

    // The lists correspond run for run, so one set of start indices serves both.
    indices.clear();
    // Starts at 1 because a window needs a run before it to serve as its left quiet zone.
    bar_run_indices(integer, 1, integer.size(), indices);
    if (!subsample_covered) retail_short::decode_indices(subsample, indices, kind_mask, cap, ean13, found);
    // With identical lists this pass could only repeat the reads just found. Otherwise both passes
    // fill one list, and an agreeing read from the integer edges replaces the stored one only with
    // a lower error.
    if (!integer_covered && !prepared.identical)
        retail_short::decode_indices(integer, indices, kind_mask, cap, ean13, found);
    return found;
}

void bar_run_indices(std::span<const Run> runs, std::size_t first, std::size_t end,
                     std::vector<std::size_t>& indices) {
    end = std::min(end, runs.size());
    for (std::size_t i = std::max<std::size_t>(first, 1); i < end; ++i)
        if (runs[i].dark && runs[i - 1].start < runs[i - 1].end) indices.push_back(i);
}

}  // namespace brontive::multi_profile
