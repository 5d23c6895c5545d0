#include "core/multi_profile/prepared/local_variants.h"

#include <utility>

#include "core/multi_profile/window_search.h"
#include "core/transition/merge_reads.h"

namespace brontive::multi_profile {

namespace {

Reads plain(std::span<const Run> runs, std::uint64_t cap, bool bias) {
    return decode_positions_mode(runs, cap, bias, false);
}

Reads plain(std::span<const SubsampleRun> runs, std::uint64_t cap, bool bias) {
    return decode_positions_mode(runs, cap, bias, false);
}

}  // namespace

Reads decode_local_variants_validated(std::span<const float> profile, std::uint64_t cap, bool bias,
                                      PreparedRuns& prepared) {
    prepare_runs(profile, prepared);

    // Identical lists give identical searches: the copy stands in for the second one, so the
    // merged counters still count both.
    Reads a = plain(prepared.subsample_runs, cap, false);
    Reads b;
    if (prepared.identical) {
        b = a;
        ++prepared.reused;
    } else {
        b = plain(prepared.integer_runs, cap, false);
    }
    Reads result = transition::merge_reads(std::move(a), std::move(b), cap);

    if (bias) {
        Reads c = plain(prepared.integer_runs, cap, true);
        Reads d;
        if (prepared.identical) {
            d = c;
            ++prepared.reused;
        } else {
            d = plain(prepared.subsample_runs, cap, true);
        }
        result = transition::merge_reads(std::move(result), std::move(c), cap);
        result = transition::merge_reads(std::move(result), std::move(d), cap);
    }

    if (auto repaired = repair_thin_runs(profile, prepared.integer_runs)) {
        Reads e = plain(*repaired, cap, false);
        if (bias) e = transition::merge_reads(std::move(e), plain(*repaired, cap, true), cap);
        result = transition::merge_reads(std::move(result), std::move(e), cap);
    }
    return result;
}

}  // namespace brontive::multi_profile
