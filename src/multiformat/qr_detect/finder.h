// Finding QR Code finder patterns in one binary image: the row scan for 1:1:3:1:1 runs, the
// cross-checks along a column and a row, the merging of repeated hits, pruning, the outline of
// each candidate's dark centre and its validation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/binarization/images.h"
#include "multiformat/geometry/grid.h"

namespace brontive::multiformat::qr_detect {

// At most this many candidates survive pruning; the rest (fewest hits) are cut.
inline constexpr std::size_t kMaxFinderCandidates = 512;

struct FinderCandidate {
    std::uint64_t hits = 0;  // row hits merged into this candidate
    // Enclosing quadrilateral of the dark 3 × 3 centre, in dm_detect::quad order; absent until
    // computed, and when the outline could not be measured.
    std::optional<std::array<Point, 4>> outline;
    float x = 0.0f;  // centre, pixel-corner coordinates
    float y = 0.0f;
    float module = 0.0f;  // module size in pixels
};

struct CrossHit {
    float centre = 0.0f;  // y for a vertical check, x for a horizontal one
    float module = 0.0f;
};

// Checks for the 1:1:3:1:1 run pattern through (x, y): along column x when vertical, else along
// row y. The centre run must hold (x, y) and every run is followed at most ⌈12 × expected⌉
// pixels. Nothing when the point is outside the image, the runs do not fit the pattern, or the
// measured module lies outside 0.4 … 2.5 × expected.
std::optional<CrossHit> cross(std::span<const std::uint8_t> image, std::uint64_t width,
                              std::uint64_t height, std::uint64_t x, std::uint64_t y,
                              bool vertical, float expected_module);
inline constexpr bool kVertical = true;
inline constexpr bool kHorizontal = false;

// Whether a candidate's outline really frames a finder: the 7 × 7 finder template, fitted to the
// outline as the 3 × 3 centre, must match the image at one of three scales. A candidate without
// an outline, or whose outline admits no homography, passes.
bool isolated_finder_valid(std::span<const std::uint8_t> image, std::uint64_t width,
                           std::uint64_t height, const FinderCandidate& candidate);

// Merges row hits into candidates; a grid of 32-pixel cells keeps the match search local.
class FinderIndex {
public:
    FinderIndex(std::uint64_t width, std::uint64_t height);

    // Folds the hit into the first candidate (lowest index) within 2 modules along each axis
    // whose module is within 0.4 … 2.5 times the hit's (all strict), or appends a new one.
    void add_hit(float x, float y, float module);

    const std::vector<FinderCandidate>& candidates() const { return candidates_; }
    std::vector<FinderCandidate> take() { return std::move(candidates_); }

private:
    std::uint64_t cell_of(float x, float y) const;

    std::uint64_t columns_;
    std::uint64_t rows_;
    std::vector<std::vector<std::uint32_t>> cells_;
    std::vector<FinderCandidate> candidates_;
};

struct FinderSearch {
    std::vector<FinderCandidate> candidates;  // most hits first, then detection order
    bool cut = false;  // more than kMaxFinderCandidates survived pruning
};

// The finder search of one binary image: the row scan every max(1, ⌊height / 600⌋) rows with
// cross-checks and merging, then pruning (fewer than 2 hits, one-directional texture, the
// candidate cap), outlines and validation. Row transitions come from `runs` where it holds
// them (it must belong to this image or its inverse) and are computed otherwise.
FinderSearch find_finders(std::span<const std::uint8_t> image, std::uint64_t width,
                          std::uint64_t height, const binarization::RunCache* runs = nullptr);

}  // namespace brontive::multiformat::qr_detect
