// Which finder triples the fitting stage sees, in which order, and how a triple is oriented.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "multiformat/qr_detect/finder.h"

namespace brontive::multiformat::qr_detect {

// Past this many candidates the exhaustive part of the triple order is left out.
inline constexpr std::size_t kMaxExhaustiveCandidates = 80;
// Triples over the first this many candidates are always offered, and each candidate forms local
// triples with at most this many nearest partners.
inline constexpr std::size_t kLeadingCandidates = 12;

// Three candidate indices in ascending order.
using Triple = std::array<std::uint32_t, 3>;

struct ScoredTriple {
    float score = 0.0f;  // lower is better
    Triple triple{};
};

struct TripleOrder {
    std::vector<Triple> triples;
    bool exhaustive_cut = false;  // more than kMaxExhaustiveCandidates: the exhaustive part is out
};

// The local triples of the list: each candidate with every pair of its (at most 12 nearest)
// module-compatible partners, sorted lexicographically without duplicates.
std::vector<Triple> local_triple_set(const std::vector<FinderCandidate>& candidates);

// Scores triples by module agreement, leg length in modules and right-angledness, and sorts
// them by score (total order), then by indices.
std::vector<ScoredTriple> score_triples(const std::vector<FinderCandidate>& candidates,
                                        const std::vector<Triple>& triples);

// The triples in the order the fitting stage tries them: every triple of the first 12
// candidates (lexicographic), then the other local triples by score, then (only for at most 80
// candidates) every remaining triple (lexicographic).
TripleOrder local_triples(const std::vector<FinderCandidate>& candidates);

struct Oriented {
    FinderCandidate top_left;
    FinderCandidate top_right;
    FinderCandidate bottom_left;
};

// The corner finder (opposite the longest side) becomes top-left; the other two follow so that
// top-right → bottom-left turns clockwise on screen (y down).
Oriented orient(const FinderCandidate& a, const FinderCandidate& b, const FinderCandidate& c);

}  // namespace brontive::multiformat::qr_detect
