#include "multiformat/qr_detect/detect.h"

#include <algorithm>
#include <array>

#include "core/qr_frontend/finder_sets.h"
#include "multiformat/qr_detect/finder.h"
#include "multiformat/qr_detect/fit.h"
#include "multiformat/qr_detect/partial.h"
#include "multiformat/qr_detect/single.h"
#include "multiformat/qr_detect/triples.h"

namespace brontive::multiformat::qr_detect {

std::pair<std::vector<Detection>, bool> detect_with_recovery(std::uint64_t width,
                                                             std::uint64_t height,
                                                             regions::Regions& regions,
                                                             binarization::Images& images,
                                                             bool six_images, bool extended) {
    std::vector<Detection> detections;
    if (width == 0 || height == 0 || images.width() != width || images.height() != height) {
        return {std::move(detections), false};
    }
    std::vector<FinderCandidate> used;
    struct Pending {
        std::size_t image;
        std::vector<FinderCandidate> candidates;
    };
    std::vector<Pending> pending;
    FitCounters fit;
    single::Counters single_counters;
    bool single_truncated = false;
    std::size_t count_at_last_image = 0;
    const std::size_t n = six_images ? 6 : 4;
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 600);

    for (std::size_t t = 0; t < n; ++t) {
        if (t >= 4 && !images.has_qr_contrast()) continue;
        // The local-mean image often equals the global one; it is worth a second pass only
        // when the pass before it found something whose finders now stand aside.
        if ((t == 1 || t == 3) && images.local_equals_global() &&
            detections.size() == count_at_last_image) {
            continue;
        }
        count_at_last_image = detections.size();
        const auto with_runs = images.get_with_runs(t, step);
        const std::span<const std::uint8_t> image = with_runs.image;
        FinderSearch search = find_finders(image, width, height, &with_runs.runs);
        if (search.cut) regions.overflow = true;
        std::vector<FinderCandidate> candidates = std::move(search.candidates);

        single_truncated = single::recover(image, width, height, candidates, detections, used,
                                           single_counters) ||
                           single_truncated;
        qr_frontend::qr_detect::drop_used_finders(candidates, used);
        if (candidates.size() > kMaxExhaustiveCandidates) regions.overflow = true;

        const TripleOrder order = local_triples(candidates);
        for (const Triple& triple : order.triples) {
            if (triple[0] >= candidates.size() || triple[1] >= candidates.size() ||
                triple[2] >= candidates.size()) {
                continue;
            }
            const std::array<FinderCandidate, 3> finders = {
                candidates[triple[0]], candidates[triple[1]], candidates[triple[2]]};
            const TripleOutcome outcome = attempt_triple(image, width, height, finders, extended,
                                                         used, detections, regions, fit);
            if (outcome == TripleOutcome::kBudgetExhausted) {
                // Out of sampling budget: the pairs of the images seen so far still get their
                // look, later images none.
                partial::recover(image, width, height, candidates, detections, used, regions);
                for (const Pending& p : pending) {
                    partial::recover(images.get(p.image), width, height, p.candidates, detections,
                                     used, regions);
                }
                return {std::move(detections), true};
            }
        }
        pending.push_back({t, std::move(candidates)});
    }

    bool truncated = fit.curved_budget || single_truncated;
    for (const Pending& p : pending) {
        truncated = partial::recover(images.get(p.image), width, height, p.candidates, detections,
                                     used, regions) ||
                    truncated;
    }
    return {std::move(detections), truncated};
}

}  // namespace brontive::multiformat::qr_detect
