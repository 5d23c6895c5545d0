#include "core/transition/cluster_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/multi_profile/window_search.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::transition {

using multi_profile::Run;

namespace {

std::uint64_t width(const Run& run) { return run.end - run.start; }

// The runs around position l whose lower-quartile width is the reference against which runs
// count as thin: [from, to), at most 33 of them.
struct QuartileWindow {
    std::size_t from = 0;
    std::size_t to = 0;
};

QuartileWindow quartile_window(std::span<const Run> runs, std::size_t l) {
    return {l >= 15 ? l - 15 : 0, std::min(runs.size(), l + 18)};
}

// The lower-quartile width of the runs around position l.
std::uint64_t quartile_width(std::span<const Run> runs, std::size_t l) {
    const auto [from, to] = quartile_window(runs, l);
    std::array<std::uint64_t, 33> widths{};
    std::size_t m = 0;
    for (std::size_t k = from; k < to; ++k) widths[m++] = width(runs[k]);
    std::sort(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(m));
    return widths[m / 4];
}

// Whether `v` lies below the lower-quartile width of the runs around position l. Nearly every
// candidate fails this, before the quartile itself is needed.
bool below_quartile(std::span<const Run> runs, std::size_t l, std::uint64_t v) {
    const auto [from, to] = quartile_window(runs, l);
    return multi_profile::below_lower_quartile_width(runs.subspan(from, to - from), v);
}

// The runs must tile [0, n) of the profile they came from; anything else is a caller's bug and
// would send the relabelling outside the profile.
void require_tiling(std::span<const Run> runs, std::size_t n) {
    if (runs.empty()) return;
    bool ok = runs.front().start == 0 && runs.back().end == n;
    for (std::size_t k = 0; ok && k < runs.size(); ++k) {
        ok = runs[k].start < runs[k].end && (k == 0 || runs[k].start == runs[k - 1].end);
    }
    ensure(ok, "cluster repair: the runs do not tile their profile");
}

}  // namespace

ClusterScan find_clusters(std::span<const float> profile, std::span<const Run> runs) {
    require_tiling(runs, profile.size());
    ClusterScan result;
    auto& relabels = result.relabels;
    const std::size_t b = runs.size();
    for (std::size_t l = 0; l + 2 < b;) {
        result.examined += 1;
        std::size_t next = l + 1;
        // The quartile is worked out only where run l + 1 is sure to be thin against it.
        if (width(runs[l]) > 3 * width(runs[l + 1]) && below_quartile(runs, l, 5 * width(runs[l + 1]))) {
            const std::uint64_t q = quartile_width(runs, l);
            auto thin = [&](std::size_t k) { return 5 * width(runs[k]) < q; };
            if (thin(l + 1)) {
                // The first of the next three runs that is not thin closes the cluster; after
                // three thin ones the fourth closes it whatever its width.
                std::size_t closing = l + 5;
                for (std::size_t k = l + 2; k <= l + 4; ++k) {
                    if (k >= b || !thin(k)) {
                        closing = k;
                        break;
                    }
                }
                if (closing < b) {
                    const std::uint64_t from = runs[l + 1].start;
                    const std::uint64_t to = runs[closing].start;
                    const std::uint64_t d = to - from;
                    const bool same_colour = runs[l].dark == runs[closing].dark;
                    const bool closes = same_colour ? width(runs[closing]) >= 3 * d : width(runs[closing]) >= q / 2;
                    if (100 * d < 35 * q && closes) {
                        if (same_colour) {
                            relabels.push_back({from, to, runs[l].dark});
                        } else {
                            // Keep the cluster's darkness: a solid dark stretch of that many
                            // samples next to whichever neighbour is the bar.
                            double darkness = 0.0;
                            for (std::uint64_t s = from; s < to; ++s) darkness += static_cast<double>(profile[s]);
                            const double split = std::round(runs[l].dark ? static_cast<double>(from) + darkness
                                                                         : static_cast<double>(to) - darkness);
                            std::uint64_t m = from;
                            if (split >= static_cast<double>(to)) {
                                m = to;
                            } else if (split > static_cast<double>(from)) {
                                m = saturate_cast<std::uint64_t>(split);
                            }
                            relabels.push_back({from, m, runs[l].dark});
                            relabels.push_back({m, to, runs[closing].dark});
                        }
                        result.pixels += d;
                        // The closing run may itself be the wide run of the next cluster.
                        next = closing;
                    }
                }
            }
        }
        l = next;
    }

    return result;
}

ClusterRepair decode_clustered_reusing(std::span<const float> profile, std::uint64_t cap,
                                       const multi_profile::Reads& given, std::span<const Run> runs) {
    ClusterScan scan = find_clusters(profile, runs);
    ClusterRepair result;
    result.examined = scan.examined;
    result.pixels = scan.pixels;
    const auto& relabels = scan.relabels;
    const std::size_t b = runs.size();

    if (relabels.empty()) {
        result.reads = given;
        result.reads.windows = 0;
        result.reads.measured = 0;
        result.reads.guard_consistent = 0;
        result.reads.bias_corrected = 0;
        result.reads.bias_guard_consistent = 0;
        result.reads.decode_attempts = 0;
        return result;
    }

    std::vector<char> dark(profile.size());
    for (std::size_t s = 0; s < profile.size(); ++s) dark[s] = profile[s] >= 0.5f;
    for (const auto& r : relabels) std::fill(dark.begin() + static_cast<std::ptrdiff_t>(r.start), dark.begin() + static_cast<std::ptrdiff_t>(r.end), r.dark);
    std::vector<Run> repaired;
    multi_profile::append_runs(profile.size(), [&](std::size_t s) { return dark[s] != 0; }, repaired);

    result.reads = multi_profile::decode_positions_mode(std::span<const Run>(repaired), cap, multi_profile::kUnbiased, multi_profile::kFullQuiet);
    result.removed_runs = b > repaired.size() ? b - repaired.size() : 0;
    return result;
}

}  // namespace brontive::transition
