// Frame reconciliation: which tracks of one image's candidates are the same barcode. Tracks
// are grouped smallest first by the identity tests, groups that disagree in their digits are
// dropped, groups that touch a candidate whose association did not finish are held back, and
// every other group becomes one frame barcode.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/frame/barcode.h"
#include "core/multi_scan/policy.h"
#include "core/sampling/image_view.h"

namespace brontive::frame {

// The very-high core remembers source comparisons of one frame and counts the reuses.
template <candidate_scanner::Mode M>
inline constexpr bool kSourceCache = M.effort == sampling::Effort::VeryHigh;

template <candidate_scanner::Mode M>
struct Frame {
    std::vector<candidate_scanner::Candidate<M>> candidates;
    std::vector<Barcode> barcodes;
    std::uint64_t comparisons = 0;
    std::uint64_t merged = 0;
    std::uint64_t ambiguous = 0;
    std::uint64_t conflicting = 0;
    std::uint64_t pending_observations = 0;
    std::uint64_t source_pairs = 0;
    std::uint64_t source_matches = 0;
    std::uint64_t source_pixels = 0;
    std::uint64_t source_capped = 0;
    std::uint64_t optional_identity_deferred = 0;
    std::uint64_t pending_coverage_checks = 0;
    std::uint64_t pending_quarantined = 0;
    [[no_unique_address]] candidate_scanner::Only<kSourceCache<M>, std::uint64_t> source_cache_hits{};
    bool truncated = false;
    bool unfinished = false;
};

// One read of the frame: a candidate's position and one of its tracks.
struct ReadRef {
    std::size_t candidate = 0;
    std::size_t track = 0;
    friend bool operator==(const ReadRef&, const ReadRef&) = default;
};

struct Group {
    std::vector<ReadRef> members;
    bool conflicting = false;
};

// min x, min y, max x, max y; everything when a corner is not finite.
using Box = std::array<double, 4>;

// The tracks of the candidates whose association finished, in candidate and track order.
template <candidate_scanner::Mode M>
std::vector<ReadRef> reconcilable_reads(std::span<const candidate_scanner::Candidate<M>> candidates);

// Smaller track polygons first (NaN areas last), then by candidate and track.
template <candidate_scanner::Mode M>
bool compare_polygon_area(std::span<const candidate_scanner::Candidate<M>> candidates, const ReadRef& a,
                          const ReadRef& b);

// The candidate_index of each member's candidate, in member order (repeats kept).
template <candidate_scanner::Mode M>
std::vector<std::uint64_t> member_candidate_indices(std::span<const candidate_scanner::Candidate<M>> candidates,
                                                    std::span<const ReadRef> members);

// The coverage boxes of the candidates whose association did not finish.
template <candidate_scanner::Mode M>
std::vector<Box> quarantine_boxes(std::span<const candidate_scanner::Candidate<M>> candidates);

// The frame of the candidates: their barcodes, counters and flags. Never fails.
template <candidate_scanner::Mode M>
Frame<M> reconcile_image(const sampling::ImageView& image, std::vector<candidate_scanner::Candidate<M>> candidates,
                         const multi_scan::ScanPolicy<M>& policy);

}  // namespace brontive::frame
