/*
 * Decodes one profile from two run lists, subsample and integer, and merges what the window
 * searches find into one result. A third list, repaired from the integer runs, is searched as well
 * when the repair yields one. With `bias` set, each list is searched a second time in biased mode,
 * and the cap applies to every search and again to every merge.
 */
#include "core/multi_profile/prepared/local_variants.h"

#include <utility>

#include "core/multi_profile/window_search.h"
#include "core/transition/merge_reads.h"

namespace brontive::multi_profile {

namespace {

Reads plain(std::span<const Run> runs, std::uint64_t cap, bool bias) {
    return decode_positions_mode(runs, cap, bias, kFullQuiet);
}

Reads plain(std::span<const SubsampleRun> runs, std::uint64_t cap, bool bias) {
    return decode_positions_mode(runs, cap, bias, kFullQuiet);
}

}  // namespace

Reads decode_local_variants_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                                      PreparedRuns& prepared) {
    prepare_runs(profile, prepared);

    // Identical lists give identical searches: the copy stands in for the second one, so the
    // merged counters still count both.
    Reads a = plain(prepared.subsample_runs, cap, kUnbiased);
    Reads b;
    if (prepared.identical) {
        // Copied while `a` is still whole, as the merge below moves from it.
        b = a;
        ++prepared.reused;
    } else {
        b = plain(prepared.integer_runs, cap, kUnbiased);
    }
    Reads result = transition::merge_reads(std::move(a), std::move(b), cap);

    if (bias) {
        Reads c = plain(prepared.integer_runs, cap, kBiased);
        Reads d;
        if (prepared.identical) {
            d = c;
            // With identical lists, `bias` set and a repaired list, four searches run instead of
            // six and `reused` grows by 2.
            ++prepared.reused;
        } else {
            d = plain(prepared.subsample_runs, cap, kBiased);
        }
        result = transition::merge_reads(std::move(result), std::move(c), cap);
        result = transition::merge_reads(std::move(result), std::move(d), cap);
    }

    // Repaired runs differ from both prepared lists, so `identical` saves nothing here.
    if (auto repaired = repair_thin_runs(profile, prepared.integer_runs)) {
        Reads e = plain(*repaired, cap, kUnbiased);
        if (bias) e = transition::merge_reads(std::move(e), plain(*repaired, cap, kBiased), cap);
        result = transition::merge_reads(std::move(result), std::move(e), cap);
    }
    return result;
}

}  // namespace brontive::multi_profile
