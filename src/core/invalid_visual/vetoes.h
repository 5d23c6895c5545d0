// Vetoes from decoded windows whose check digit fails. A window that fits the digit patterns
// very well (low error, clear margin) and still fails its check says that the stretch of line it
// covers holds something other than what the valid reads there claim; when it decodes better
// than every valid window over the same stretch, the line's reads under it are dropped and a
// veto marker takes their place, which keeps other lines' reads of that stretch out of tracks.
// The cores with the invalid consensus also keep each unbeaten confident invalid window as an
// invalid observation for their association.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/candidate_scanner/observation.h"
#include "core/multi_profile/reads.h"

namespace brontive::invalid_visual {

// A window qualifies as confident evidence at or below this mean error and at or above this margin.
inline constexpr float kMaxError = 0.06f;
inline constexpr float kMinMargin = 0.1f;
// Two spans cover each other when they share this fraction of the longer one.
inline constexpr double kCover = 0.8;

// The decoded windows of one scan line (at most 512, each key of check flag, digits and exact
// span once) and whether some window was refused or dropped on the way.
struct Evidence {
    std::vector<multi_profile::WindowObservation> windows;
    bool capped = false;

    void clear() noexcept {
        windows.clear();
        capped = false;
    }
};

// Adds the decoded windows of one decoding of the line.
void collect(Evidence& evidence, const multi_profile::Reads& reads);

// Whether [a0, a1] and [b0, b1] share at least 0.8 of the longer of the two (NaN ends ignored).
bool cover(double a0, double a1, double b0, double b1) noexcept;

// Removes, keeping the order of the rest, every observation from index `first` on without the
// veto flag whose span covers [t0, t1].
template <candidate_scanner::Mode M>
void drop_vetoed_reads(std::vector<candidate_scanner::Observation<M>>& observations, std::size_t first, double t0,
                       double t1);

// The veto step of one line of n samples over [from, to] at `offset` on `axis`: applies the
// evidence to the observations the line added (from index `first`), appends the markers and, in
// the cores with the invalid consensus, the invalid observations, and counts it all.
// `profile_read` is the line's read of the profile decoder, in profile samples.
template <candidate_scanner::Mode M>
void apply(const Evidence& evidence, double offset, double from, double to,
           const std::optional<multi_profile::Span>& profile_read,
           std::vector<candidate_scanner::Observation<M>>& observations, std::size_t first, std::uint64_t axis,
           std::uint64_t n, candidate_scanner::Work<M>& work);

}  // namespace brontive::invalid_visual
