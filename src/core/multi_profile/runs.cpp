#include "core/multi_profile/runs.h"

#include <cmath>

namespace brontive::multi_profile {

bool below_lower_quartile_width(std::span<const Run> runs, std::uint64_t v) noexcept {
    if (runs.empty()) return false;
    std::size_t at_most_v = 0;
    for (const Run& r : runs) at_most_v += static_cast<std::size_t>(r.end - r.start <= v);
    return at_most_v <= runs.size() / 4;
}

}  // namespace brontive::multi_profile

namespace brontive::multi_profile::detail {

std::optional<profile::Error> sample_runs(std::span<const float> profile, std::optional<std::uint64_t> cap,
                                          std::vector<Run>& runs) {
    if (profile.size() < kMinProfileSamples || profile.size() > kMaxProfileSamples) return profile::Error::Length;
    if (cap && (*cap < 1 || *cap > kMaxReadCap)) return profile::Error::Length;
    // Written so that NaN fails too; the range alone already refuses infinities. Counted over
    // the whole profile without an early exit, so that the loop vectorises.
    std::size_t outside = 0;
    for (float v : profile) outside += static_cast<std::size_t>(!((v >= 0.0f) & (v <= 1.0f)));
    if (outside != 0) return profile::Error::Value;
    runs.clear();
    append_profile_runs(profile, runs);
    return std::nullopt;
}

}  // namespace brontive::multi_profile::detail
