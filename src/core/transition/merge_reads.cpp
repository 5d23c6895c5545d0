/*
 * The merge reduces two read lists to one in which no two overlapping reads disagree on their
 * digits. It pools observations, counters and conflict spans first, then compares the reads of
 * both sides pair by pair and turns the contradicting ones into further conflict spans. The
 * surviving reads are filtered against those spans, so the span list must be complete before the
 * filter runs. Folding repeats this part by part, and a conflict recorded in one step keeps
 * suppressing reads in later ones.
 */
#include "core/transition/merge_reads.h"

#include <algorithm>
#include <utility>

#include "support/numeric.h"

namespace brontive::transition {

using multi_profile::ProfileRead;
using multi_profile::Reads;

namespace {

bool overlap(const ProfileRead& a, const ProfileRead& b) {
    return multi_profile::spans_overlap(a.start, a.end, b.start, b.end);
}

// Same digits over more than 80 % of the longer of the two spans: one symbol read twice.
bool near_duplicate(const ProfileRead& a, const ProfileRead& b) {
    if (a.digits != b.digits) return false;
    // Negative for disjoint spans, which then fail the test below. Spans 100-200 and 110-205 share
    // 90 of 100 and match; 100-200 and 120-200 share exactly 80 and stay separate reads.
    double shared = std::min(a.end, b.end) - std::max(a.start, b.start);
    double longer = std::max(a.end - a.start, b.end - b.start);
    return shared > 0.8 * longer;
}

}  // namespace

Reads merge_reads(Reads accumulator, Reads other, std::uint64_t cap) {
    Reads& a = accumulator;
    a.observations_dropped = a.observations_dropped || other.observations_dropped;
    for (const auto& observation : other.observations) {
        if (!multi_profile::keep_observation(a.observations, observation)) a.observations_dropped = true;
    }

    a.windows += other.windows;
    a.measured += other.measured;
    a.guard_consistent += other.guard_consistent;
    a.bias_corrected += other.bias_corrected;
    a.bias_guard_consistent += other.bias_guard_consistent;
    a.decode_attempts += other.decode_attempts;
    a.conflicted += other.conflicted;
    a.truncated = a.truncated || other.truncated;

    a.conflicts.insert(a.conflicts.end(), other.conflicts.begin(), other.conflicts.end());

    std::vector<ProfileRead> candidates = std::move(a.reads);
    candidates.insert(candidates.end(), other.reads.begin(), other.reads.end());

    // Reads that contradict each other, within one list or across the two, are both withdrawn.
    std::vector<char> marked(candidates.size(), 0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            if (overlap(candidates[i], candidates[j]) && candidates[i].digits != candidates[j].digits) {
                marked[i] = 1;
                marked[j] = 1;
            }
        }
    }
    // A withdrawn read leaves its span behind, so during a fold a later part's read touching it is
    // dropped too, whatever its digits.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!marked[i]) continue;
        a.conflicts.push_back({candidates[i].start, candidates[i].end});
        a.conflicted += 1;
    }
    a.conflicted = std::max<std::uint64_t>(a.conflicted, a.conflicts.size());

    std::vector<ProfileRead> kept;
    kept.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (marked[i]) continue;
        const auto& candidate = candidates[i];
        // Anything ever found in conflict on this line taints every read that touches its span.
        bool tainted = std::any_of(a.conflicts.begin(), a.conflicts.end(), [&](const multi_profile::Span& s) {
            return multi_profile::spans_overlap(candidate.start, candidate.end, s.start, s.end);
        });
        if (tainted) continue;
        bool duplicate =
            std::any_of(kept.begin(), kept.end(), [&](const ProfileRead& k) { return near_duplicate(candidate, k); });
        if (duplicate) continue;
        kept.push_back(candidate);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ProfileRead& x, const ProfileRead& y) { return total_order_less(x.start, y.start); });
    // The list is sorted by start at this point, so the cap keeps the leftmost reads.
    if (kept.size() > cap) {
        a.truncated = true;
        kept.resize(static_cast<std::size_t>(cap));
    }
    a.reads = std::move(kept);
    // Returned by the parameter's name, which moves it out; returning the reference `a` would
    // copy.
    return accumulator;
}

Reads fold_reads(Reads accumulator, std::vector<Reads> parts, std::uint64_t cap) {
    for (auto& part : parts) {
        // Written as a negated acceptance test, so a read with NaN in either value is erased as
        // well. Reads already in the accumulator are not filtered.
        std::erase_if(part.reads, [](const ProfileRead& r) { return !(r.mean_error <= 0.06f && r.min_margin >= 0.1f); });
        accumulator = merge_reads(std::move(accumulator), std::move(part), cap);
    }
    return accumulator;
}

}  // namespace brontive::transition
