// The QR Code detector's walk over a range of binary variants of one frame, written once for
// every store of variants that offers get, get_with_runs and a row step: finder search,
// single-finder recovery and triple fitting on each variant in turn, then the two-finder
// recovery of what each variant left over. The store decides which variants it can offer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/qr_detect/finder.h"
#include "multiformat/qr_detect/finder_sets.h"
#include "multiformat/qr_detect/fit.h"
#include "multiformat/qr_detect/partial.h"
#include "multiformat/qr_detect/single.h"
#include "multiformat/qr_detect/triples.h"
#include "multiformat/qr_detect/walk.h"
#include "multiformat/detections/regions.h"

namespace brontive::multiformat::qr_detect {

// offered(t): whether the store holds variant t for this frame (asked once per variant, in
// order). same_first_two(): whether variants 0 and 1 are identical, asked only for variants 1
// and 3; an identical local-mean variant is searched only when the variant before it found
// something whose finders now stand aside.
template <class Store, class Offered, class SameFirstTwo>
std::pair<std::vector<Detection>, bool> detect_variants(std::uint64_t width, std::uint64_t height,
                                                        regions::Regions& regions, Store& images,
                                                        std::size_t t_from, std::size_t t_to,
                                                        bool curved, Offered offered,
                                                        SameFirstTwo same_first_two,
                                                        VariantWalk walk = {}) {
    std::vector<Detection> detections;
    if (t_from >= t_to || width == 0 || height == 0 || images.width() != width ||
        images.height() != height) {
        return {std::move(detections), false};
    }
    std::vector<FinderCandidate> used;
    struct Deferred {
        std::size_t variant;
        std::vector<FinderCandidate> candidates;
    };
    std::vector<Deferred> deferred;
    FitCounters fit;
    single::Counters single_counters;
    bool single_truncated = false;
    std::size_t count_at_last_variant = 0;
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 600);

    for (std::size_t t = t_from; t < t_to; ++t) {
        if (!offered(t)) continue;
        if ((t == 1 || t == 3) && same_first_two() && detections.size() == count_at_last_variant) {
            continue;
        }
        count_at_last_variant = detections.size();
        const auto with_runs = images.get_with_runs(t, step);
        const std::span<const std::uint8_t> image = with_runs.image;
        FinderSearch search = find_finders(image, width, height, &with_runs.runs);
        if (search.cut) regions.overflow = true;
        std::vector<FinderCandidate> candidates = std::move(search.candidates);

        single_truncated = single::recover(image, width, height, candidates, detections, used,
                                           single_counters, walk) ||
                           single_truncated;
        drop_used_finders(candidates, used);
        if (candidates.size() > kMaxExhaustiveCandidates) regions.overflow = true;

        const TripleOrder order = local_triples(candidates);
        for (const Triple& triple : order.triples) {
            if (triple[0] >= candidates.size() || triple[1] >= candidates.size() ||
                triple[2] >= candidates.size()) {
                continue;
            }
            const std::array<FinderCandidate, 3> finders = {
                candidates[triple[0]], candidates[triple[1]], candidates[triple[2]]};
            const TripleOutcome outcome = attempt_triple(image, width, height, finders, curved,
                                                         used, detections, regions, fit, walk);
            if (outcome == TripleOutcome::kBudgetExhausted) {
                // Out of sampling budget: the pairs of the variants seen so far still get their
                // look, later variants none.
                partial::recover(image, width, height, candidates, detections, used, regions,
                                 walk.two_finder_header);
                for (const Deferred& d : deferred) {
                    partial::recover(images.get(d.variant), width, height, d.candidates,
                                     detections, used, regions, walk.two_finder_header);
                }
                return {std::move(detections), true};
            }
        }
        deferred.push_back({t, std::move(candidates)});
    }

    bool truncated = fit.curved_budget || single_truncated;
    for (const Deferred& d : deferred) {
        truncated = partial::recover(images.get(d.variant), width, height, d.candidates,
                                     detections, used, regions, walk.two_finder_header) ||
                    truncated;
    }
    return {std::move(detections), truncated};
}

}  // namespace brontive::multiformat::qr_detect
