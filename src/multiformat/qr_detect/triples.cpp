/*
 * Orders the triples of finder candidates in which a symbol's three finders are looked for, and
 * finds the corner within a triple. local_triples() builds the order in three stages: triples
 * among the leading candidates, then triples of near neighbours ranked by shape, then all the rest
 * when there are few enough candidates. Triples hold ascending indices throughout, and the stages
 * rely on this to list each triple once. orient() works on its own, on three candidates already
 * picked.
 */
#include "multiformat/qr_detect/triples.h"

#include <algorithm>
#include <cmath>

#include "multiformat/qr_detect/finder_sets.h"
#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {
namespace {

float distance(const FinderCandidate& a, const FinderCandidate& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Ascending order gives a set of three candidates a single form, so duplicates compare equal and
// t[2] is the highest index, which is enough for the range tests below.
Triple sorted(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    Triple t{a, b, c};
    std::sort(t.begin(), t.end());
    return t;
}

}  // namespace

std::vector<Triple> local_triple_set(const std::vector<FinderCandidate>& candidates) {
    std::vector<Triple> local;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto partners = collect_partners(candidates, i);
        if (partners.size() > kLeadingCandidates) {
            // Equal distances keep index order, so a tie at the last place keeps the lower index.
            std::stable_sort(partners.begin(), partners.end(), [](const auto& p, const auto& q) {
                return total_order_less(p.distance_squared, q.distance_squared);
            });
            partners.resize(kLeadingCandidates);
        }
        // Pairs each two of the kept partners with candidate i. Three partners p, q and r give the
        // triples ipq, ipr and iqr.
        for (std::size_t p = 0; p < partners.size(); ++p) {
            for (std::size_t q = p + 1; q < partners.size(); ++q) {
                local.push_back(sorted(static_cast<std::uint32_t>(i),
                                       static_cast<std::uint32_t>(partners[p].index),
                                       static_cast<std::uint32_t>(partners[q].index)));
            }
        }
    }
    // A triple can be reached from each of its three members, so duplicates are removed. The
    // sorted order is also needed by the walk in local_triples().
    std::sort(local.begin(), local.end());
    local.erase(std::unique(local.begin(), local.end()), local.end());
    return local;
}

std::vector<ScoredTriple> score_triples(const std::vector<FinderCandidate>& candidates,
                                        const std::vector<Triple>& triples) {
    std::vector<ScoredTriple> scored;
    scored.reserve(triples.size());
    for (const Triple& t : triples) {
        // The last index is the largest, so this one test covers all three.
        if (t[2] >= candidates.size()) continue;
        const FinderCandidate& p = candidates[t[0]];
        const FinderCandidate& q = candidates[t[1]];
        const FinderCandidate& r = candidates[t[2]];
        std::array<float, 3> sides{distance(p, q), distance(p, r), distance(q, r)};
        std::sort(sides.begin(), sides.end(), [](float u, float v) { return total_order_less(u, v); });
        const float a = sides[0], b = sides[1], c = sides[2];
        const float lo = std::min({p.module, q.module, r.module});
        const float hi = std::max({p.module, q.module, r.module});
        const float mean = (p.module + q.module + r.module) / 3.0f;
        // Lower is better. The terms are the spread of the module sizes, the mean short side in
        // modules and the departure from a right angle. Sides 30, 30 and 42.4 with modules of 5
        // score about 6, while an equilateral 30, 30, 30 scores 6 + 30 * 900 / 1800 = 21. The
        // floor of 1 avoids a division by zero when centres coincide.
        const float score = 10.0f * (hi / lo - 1.0f) + ((a + b) / 2.0f) / mean +
                            30.0f * std::fabs(c * c - a * a - b * b) / std::max(2.0f * a * b, 1.0f);
        scored.push_back({score, t});
    }
    // Equal scores fall back to the indices, so the order does not depend on how the sort treats
    // ties.
    std::sort(scored.begin(), scored.end(), [](const ScoredTriple& u, const ScoredTriple& v) {
        const int c = total_order_compare(u.score, v.score);
        return c != 0 ? c < 0 : u.triple < v.triple;
    });
    return scored;
}

TripleOrder local_triples(const std::vector<FinderCandidate>& candidates) {
    TripleOrder order;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(candidates.size(), UINT32_MAX));
    const std::uint32_t k = std::min<std::uint32_t>(n, kLeadingCandidates);
    for (std::uint32_t i = 0; i < k; ++i) {
        for (std::uint32_t j = i + 1; j < k; ++j) {
            for (std::uint32_t l = j + 1; l < k; ++l) order.triples.push_back({i, j, l});
        }
    }

    const std::vector<Triple> local = local_triple_set(candidates);
    std::vector<Triple> outside;
    for (const Triple& t : local) {
        // Triples whose highest index is below k were all listed by the first stage.
        if (t[2] >= k) outside.push_back(t);
    }
    for (const ScoredTriple& s : score_triples(candidates, outside)) order.triples.push_back(s.triple);

    // Above this count the third stage is left out and the flag tells the caller so; the triples
    // of the first two stages are still returned.
    if (n > kMaxExhaustiveCandidates) {
        order.exhaustive_cut = true;
        return order;
    }
    // The triples come in lexicographic order, as `local` is sorted: one walk along it finds
    // which of them it holds.
    auto next = local.begin();
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i + 1; j < n; ++j) {
            // Starting at k passes over the first stage's triples. With k = 3, the pair (0, 1)
            // begins at 3 because (0, 1, 2) is already listed.
            for (std::uint32_t l = std::max(j + 1, k); l < n; ++l) {
                const Triple t{i, j, l};
                while (next != local.end() && *next < t) ++next;
                // Triples found in the local set were added by the second stage, so only the
                // others are appended here.
                if (next == local.end() || *next != t) order.triples.push_back(t);
            }
        }
    }
    return order;
}

Oriented orient(const FinderCandidate& a, const FinderCandidate& b, const FinderCandidate& c) {
    const float ab = distance(a, b), ac = distance(a, c), bc = distance(b, c);
    // AC wins a tie with BC for the longest side.
    const bool ac_longest = !total_order_less(ac, bc);
    const float longest_other = ac_longest ? ac : bc;
    const FinderCandidate* corner;
    const FinderCandidate* u;
    const FinderCandidate* v;
    // The corner is the candidate opposite the longest side. For A (0, 0), B (40, 0) and C (0,
    // 40), BC is longest at about 56.6 and A is the corner. When AB ties for longest, this test
    // fails and C becomes the corner.
    if (total_order_less(ab, longest_other)) {
        if (ac_longest) {
            corner = &b, u = &c, v = &a;
        } else {
            corner = &a, u = &b, v = &c;
        }
    } else {
        corner = &c, u = &a, v = &b;
    }
    const float ux = u->x - corner->x, uy = u->y - corner->y;
    const float vx = v->x - corner->x, vy = v->y - corner->y;
    // The sign of the cross product fixes the order of the two arms. In the example B then C gives
    // 40 * 40 = 1600 and stays, while C then B gives -1600 and is swapped. Collinear centres give
    // 0 and keep their order.
    if (ux * vy - uy * vx < 0.0f) std::swap(u, v);
    return {*corner, *u, *v};
}

}  // namespace brontive::multiformat::qr_detect
