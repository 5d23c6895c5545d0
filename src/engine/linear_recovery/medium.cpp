#include "engine/linear_recovery/medium.h"

#include <algorithm>

#include "core/modes.h"
#include "core/stripes/detector.h"
#include "core/stripes/quick.h"
#include "core/stripes/raster.h"
#include "engine/linear_recovery/passes.h"
#include "engine/modes.h"
#include "engine/pipeline/pipeline.h"
#include "engine/short_crop/short_crop.h"
#include "support/format.h"

namespace brontive::formats {

namespace {
using fast_linear::Variant;
using linear_recovery::Passes;
constexpr fast_linear::Mode L = fast_linear::kMedium;
constexpr stripes::Mode S = stripes::kMedium;

// Images whose longest side exceeds this are reduced for the stripe search, where a short retail
// code can shrink below what the detector sees; the short crops look at them at full size.
constexpr std::uint64_t kReducedSide = 768;

// Narrow stripe groups shaped like the bars of a small code, as the pipeline's grid search keeps
// them: boxes four times their length, the best four by edge points.
Expected<std::vector<Envelope>, sampling::Error> narrow_stripe_proposals(const sampling::ImageView& image) {
    if (const auto error = sampling::layout_error(image)) return unexpected(*error);
    pipeline::GridContext grid;
    const double scale = stripes::raster::raster_scale(stripes::raster::kDefaultLimit, image.width, image.height);
    grid.sx = static_cast<double>(image.width) / static_cast<double>(stripes::raster::raster_side(scale, image.width));
    grid.sy =
        static_cast<double>(image.height) / static_cast<double>(stripes::raster::raster_side(scale, image.height));
    const stripes::GroupObserver observer = [&grid](const stripes::GroupDecision& d) { pipeline::localize(grid, d); };
    const auto found = stripes::detect_with_observer<S>(image, observer);
    if (!found) return unexpected(found.error());
    std::vector<Envelope> out;
    for (const auto& g : grid.grid) out.push_back(Envelope{g.quad, 0.0});
    return out;
}

Expected<std::vector<read::Region>, sampling::Error> run(engine::Scanner& scanner,
                                                         const engine::Result<candidate_scanner::kMedium>* pipeline,
                                                         const sampling::ImageView& image, std::uint32_t mask,
                                                         bool keep_regions, fast_linear::Sampler<L>& sampler,
                                                         std::vector<read::Read>& reads,
                                                         std::vector<read::Region>& regions) {
    const bool expanded_alone = mask == format::DataBarExpanded;
    std::vector<Envelope> proposals;
    if (pipeline) {
        proposals = pipeline->proposals;
    } else if (expanded_alone) {
        if (const auto error = sampling::layout_error(image)) return unexpected(*error);
        auto found = stripes::quick::detect<S>(scanner.stripe_detector, image, stripes::raster::kDefaultLimit);
        if (!found) return unexpected(found.error());
        proposals = std::move(found->proposals);
    } else {
        auto found = linear_recovery::stripe_proposals<S>(scanner.stripe_detector, image);
        if (!found) return unexpected(found.error());
        proposals = std::move(*found);
    }
    Passes<L> passes{image, sampler, linear_duplicates::kMedium, keep_regions, reads};

    // The bar codes on every proposal. The quick detector may miss a DataBar Expanded symbol that
    // the full one finds; its proposals serve this retry alone.
    {
        auto got = passes.recover(proposals, linear_recovery::everywhere_mask(mask), Variant::contrast(0.0f));
        if (!got) return unexpected(got.error());
        if (expanded_alone && reads.empty() && got->empty()) {
            auto full = linear_recovery::stripe_proposals<S>(scanner.stripe_detector, image);
            if (!full) return unexpected(full.error());
            auto more = passes.recover(*full, format::DataBarExpanded, Variant::contrast(0.0f));
            if (!more) return unexpected(more.error());
            got->insert(got->end(), more->begin(), more->end());
        }
        reads.insert(reads.end(), got->begin(), got->end());
    }

    // The retail codes while nothing is read: the short ones on restored lines, all of them on
    // inverted lines, and the short ones again on the narrow stripe groups a small code leaves.
    const std::uint32_t short_set = mask & (format::EAN8 | format::UPCE);
    const std::uint32_t retail_set = mask & 0xF;
    if (reads.empty() && short_set)
        if (const auto error = passes.short_codes(proposals, short_set, linear_recovery::kKeepRepeats)) return unexpected(*error);
    if (reads.empty() && retail_set)
        if (const auto error =
                passes.single_agreed(linear_recovery::leading(proposals, 4), retail_set, Variant::inverted()))
            return unexpected(*error);
    if (reads.empty() && short_set) {
        std::vector<Envelope> narrow;
        // A pipeline whose grid search kept no narrow group leaves the observer to find them.
        if (pipeline && pipeline->grid_proposals && !pipeline->grid_proposals->empty()) {
            narrow = *pipeline->grid_proposals;
        } else {
            auto found = narrow_stripe_proposals(image);
            if (!found) return unexpected(found.error());
            narrow = std::move(*found);
        }
        if (const auto error = passes.single_agreed(narrow, short_set, Variant::contrast(1.5f)))
            return unexpected(*error);
    }

    // Code 128, Code 39, ITF and Code 93 where no read lies yet, whatever the list holds.
    std::vector<read::Region> returned;
    if (const std::uint32_t bar_set = mask & 0x170) {
        auto got = passes.uncovered_bars(proposals, bar_set, 8, (mask & format::Code93) != 0);
        if (!got) return unexpected(got.error());
        returned = std::move(*got);
    }

    if (short_set && std::max(image.width, image.height) > kReducedSide) {
        const auto got = short_crop::recover(scanner.stripe_detector, image, proposals, mask, sampler, reads);
        if (!got) return unexpected(got.error());
    }

    if (keep_regions) regions.insert(regions.end(), passes.regions.begin(), passes.regions.end());
    return returned;
}

}  // namespace

Expected<std::vector<read::Region>, sampling::Error> recover_linear_regions(
    engine::Scanner& scanner, const engine::Result<candidate_scanner::kMedium>* pipeline,
    const sampling::ImageView& image, std::uint32_t mask, bool keep_regions, std::vector<read::Read>& reads,
    std::vector<read::Region>& regions) {
    return linear_recovery::in_source_cache<L>(scanner.sampler<L.core>(), image, [&](fast_linear::Sampler<L>& sampler) {
        return run(scanner, pipeline, image, mask, keep_regions, sampler, reads, regions);
    });
}

}  // namespace brontive::formats
