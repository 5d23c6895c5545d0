// Claims: image areas where a frame's read is verified well enough that no further scan line
// needs to cross them. A claim starts from a track of at least two agreeing lines, is stretched
// along the bars for as long as the image keeps the same bar profile, and is dropped where any
// read of other digits or any veto span touches it. Retry plans are then cut by the claims; the
// uncovered stretches long enough to hold a barcode stay as unresolved pieces.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/multi_scan/plan.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::multi_scan {

// What the claims and plan reuses of one frame scan share. Its budgets only fall.
struct ClaimContext {
    static constexpr std::size_t kCacheSize = 128;
    std::vector<std::pair<Quad, Quad>> cache;  // (track polygon, its claim)
    std::uint64_t checks = 0;                  // conflict and coverage checks still allowed
    std::uint64_t samples = 262144;            // image samples still allowed for stretching
};

// The claim counters of one claims call.
struct ClaimCounters {
    std::uint64_t extension_cache_hits = 0;
    std::uint64_t extension_samples = 0;
    std::uint64_t extension_claims = 0;
    std::uint64_t extension_capped = 0;
    std::uint64_t reuse_claims = 0;
    std::uint64_t reuse_claims_rejected = 0;
    std::uint64_t reuse_checks = 0;
    std::uint64_t reuse_checks_capped = 0;
    friend bool operator==(const ClaimCounters&, const ClaimCounters&) = default;

    template <candidate_scanner::Mode M>
    void add_to(candidate_scanner::Work<M>& work) const {
        work.extension_cache_hits += extension_cache_hits;
        work.extension_samples += extension_samples;
        work.extension_claims += extension_claims;
        work.extension_capped += extension_capped;
        work.reuse_claims += reuse_claims;
        work.reuse_claims_rejected += reuse_claims_rejected;
        work.reuse_checks += reuse_checks;
        work.reuse_checks_capped += reuse_checks_capped;
    }
};

namespace verified_coverage {

// The claims of the frame's candidates, counting into `counters`. No claims, and nothing
// counted, when a candidate with observations has no transform or an observation cannot be
// mapped; no claims when the check budget runs out.
template <candidate_scanner::Mode M>
std::vector<Quad> verified_claims(const sampling::ImageView& image,
                                  std::span<const candidate_scanner::Candidate<M>> candidates, ClaimContext& context,
                                  ClaimCounters& counters);

// The plan with every segment cut where the claims cover it; counts into the candidate's work.
template <candidate_scanner::Mode M>
plan::Plan reuse_plan(const sampling::Transform& transform, plan::Plan segments, std::span<const Quad> claims,
                      ClaimContext& context, candidate_scanner::Work<M>& work);

}  // namespace verified_coverage

namespace execution {

// verified_claims with the counters added to the first candidate.
template <candidate_scanner::Mode M>
std::vector<Quad> claims(const sampling::ImageView& image, std::vector<candidate_scanner::Candidate<M>>& candidates,
                         ClaimContext& context) {
    ClaimCounters counters;
    auto result = verified_coverage::verified_claims<M>(image, candidates, context, counters);
    if (!candidates.empty()) counters.add_to(candidates.front().work);
    return result;
}

}  // namespace execution

}  // namespace brontive::multi_scan
