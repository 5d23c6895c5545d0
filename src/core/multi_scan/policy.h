// The policy of one core scan: how far retries may go per candidate and per frame, the frame's
// association budgets, and the switches handed to the line decoder and the associations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "core/candidate_scanner/records.h"
#include "core/sampling/image_view.h"

namespace brontive::multi_scan {

template <candidate_scanner::Mode M>
inline constexpr bool kRegionMasks = M.region_masks;

template <candidate_scanner::Mode M>
struct ScanPolicy {
    // Bit i: quadrilateral i is a strong region / has barcode proportions.
    [[no_unique_address]] candidate_scanner::Only<kRegionMasks<M>, std::uint64_t> strong_regions{};
    [[no_unique_address]] candidate_scanner::Only<kRegionMasks<M>, std::uint64_t> shaped_regions{};
    std::uint64_t retry_limit = 512;         // retry paths of one candidate
    std::uint64_t frame_retry_limit = 8192;  // retry paths of all candidates together
    std::uint64_t check_limit = 200000;      // association checks of the frame, per candidate
    std::uint64_t sample_limit = 2000000;    // continuity samples of the frame, per candidate
    std::uint64_t barcode_limit = 1024;      // barcodes of the frame
    bool unbounded = false;                  // lifts the frame limit and both budgets
    bool cascade_decoding = true;
    bool source_identity = true;
    bool interior_renormalization = true;
    bool dual_position_modes = true;
    bool single_line_tracks = false;

    friend bool operator==(const ScanPolicy&, const ScanPolicy&) = default;
};

inline constexpr std::size_t kMaxQuads = 64;

// The association budgets of a frame: the policy's limits for each scanned candidate, shared by
// the candidates' associations and the reconciliation of their reads. A frame of many symbols
// thus has room for all of them, while at most kMaxQuads candidates keep the work bounded.
struct FrameBudget {
    std::uint64_t checks;
    std::uint64_t samples;
};
template <candidate_scanner::Mode M>
FrameBudget frame_budget(const ScanPolicy<M>& policy, std::size_t candidates) noexcept {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    if (policy.unbounded) return {kMax, kMax};
    const std::uint64_t shares = std::max<std::uint64_t>(std::min<std::uint64_t>(candidates, kMaxQuads), 1);
    return {policy.check_limit * shares, policy.sample_limit * shares};
}

// Parameters when more than 64 quadrilaterals are asked for or a limit is out of range.
template <candidate_scanner::Mode M>
std::optional<sampling::Error> validate(const ScanPolicy<M>& policy, std::size_t quads) noexcept {
    if (quads > kMaxQuads || policy.retry_limit > 4096 || policy.frame_retry_limit > 65536 ||
        policy.check_limit > 2000000 || policy.sample_limit > 16000000 || policy.barcode_limit < 1 ||
        policy.barcode_limit > 4096)
        return sampling::Error::Parameters;
    return std::nullopt;
}

// Whether the tracks, in order, show more than one barcode: two with other digits, or two whose
// bounding boxes lie more than 2 pixels apart; also when 65 agree.
class MultipleInitial {
public:
    // Takes the next track; true once the answer is known to be yes.
    bool add(const candidate_scanner::Track& track);

private:
    struct Entry {
        candidate_scanner::Digits digits;
        double x0, y0, x1, y1;
    };
    std::array<Entry, 64> entries_{};
    std::size_t count_ = 0;
};

bool multiple_initial(std::span<const candidate_scanner::Track> tracks);

}  // namespace brontive::multi_scan
