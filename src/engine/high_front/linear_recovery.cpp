#include "engine/high_front/linear_recovery.h"

#include <algorithm>

#include "core/modes.h"
#include "engine/detail/seeds.h"
#include "engine/fast_linear/recovery.h"
#include "engine/linear_duplicates/read_model.h"
#include "engine/modes.h"
#include "support/format.h"

namespace brontive::formats {

using fast_linear::Variant;

namespace {

std::uint32_t retail_bit(const std::string& format) {
    return format::of(format) & format::Set::kRetail;
}

// Whether the earlier retail read decodes across the new read on its lines at a quarter, half
// and three quarters of the way between its sides P0-P1 and P3-P2, each line reaching 0.15 of its
// length beyond both ends.
template <fast_linear::Mode L>
bool retail_spans(const read::Read& earlier, std::uint32_t bit, const read::Read& fresh,
                  const sampling::ImageView& image, fast_linear::Sampler<L>& sampler,
                  fast_linear::recovery::BridgeBudget& budget) {
    const Quad q = Quad::from_coordinates(fresh.polygon);
    for (const double t : {0.25, 0.5, 0.75}) {
        const Point a = fast_linear::lerp(q[0], q[3], t);
        const Point b = fast_linear::lerp(q[1], q[2], t);
        if (!fast_linear::recovery::reads_across<L>(earlier, bit, image, sampler, budget,
                                                    fast_linear::lerp(a, b, -0.15), fast_linear::lerp(a, b, 1.15)))
            return false;
    }
    return true;
}

template <fast_linear::Mode L, stripes::Mode S>
Expected<std::vector<read::Region>, sampling::Error> run(const LinearRecovery& mode,
                                                         const sampling::ImageView& image, std::uint32_t mask,
                                                         bool keep_regions,
                                                         std::optional<std::span<const Envelope>> pipeline_proposals,
                                                         fast_linear::Sampler<L>& sampler, stripes::Detector& detector,
                                                         std::vector<read::Read>& reads,
                                                         std::vector<read::Region>& regions) {
    std::vector<Envelope> proposals;
    if (pipeline_proposals) {
        proposals.assign(pipeline_proposals->begin(), pipeline_proposals->end());
    } else {
        auto found = linear_recovery::stripe_proposals<S>(detector, image);
        if (!found) return unexpected(found.error());
        proposals = std::move(*found);
    }
    linear_recovery::Passes<L> passes{image, sampler, *mode.merge, keep_regions, reads};

    // The bar codes on every proposal; UPC-E alone (and DataBar Expanded alone) also here.
    {
        auto got = passes.recover(proposals, linear_recovery::everywhere_mask(mask), Variant::contrast(0.0f));
        if (!got) return unexpected(got.error());
        reads.insert(reads.end(), got->begin(), got->end());
    }
    // The short and then all retail codes on the first proposals while nothing is read.
    if (reads.empty() && (mask & 0xC))
        if (const auto error = passes.short_codes(proposals, mask & 0xC, linear_recovery::kDropRepeats)) return unexpected(*error);
    if (reads.empty() && (mask & 0xF))
        if (const auto error =
                passes.single_agreed(linear_recovery::leading(proposals, 4), mask & 0xF, Variant::inverted()))
            return unexpected(*error);
    // ITF, Code 39, Code 93 and Code 128 where nothing has been read, reconciled with the rest.
    std::vector<read::Region> recovery_regions;
    if (mask & 0x170) {
        // A new ITF or Code 39 read over an earlier EAN/UPC read across which the retail symbol
        // decodes is part of that symbol. The lines of one reconciliation share one budget.
        fast_linear::recovery::BridgeBudget budget{32768, UINT64_MAX};
        const auto inside_retail = [&](const read::Read& fresh, std::span<const read::Read> earlier) -> bool {
            if (!format::in(fresh.format, format::ITF | format::Code39)) return false;
            return std::any_of(earlier.begin(), earlier.end(), [&](const read::Read& e) {
                const std::uint32_t bit = retail_bit(e.format);
                return bit && linear_recovery::overlaps(fresh, e) &&
                       retail_spans<L>(e, bit, fresh, image, sampler, budget);
            });
        };
        using Explained = typename linear_recovery::Passes<L>::Explained;
        auto got = passes.uncovered_bars(proposals, mask & 0x170, mode.uncovered_limit, linear_duplicates::kWithoutCode93,
                                         mode.settle_conflicts ? Explained(inside_retail) : Explained());
        if (!got) return unexpected(got.error());
        recovery_regions = std::move(*got);
    }
    // Probes along the detail search's seeds for EAN-13 and UPC-A; their regions go straight to
    // the front's list.
    if (mask & 0x3) {
        const auto probes = detail::seed_proposals(*mode.seeds, image, reads);
        auto got = fast_linear::recovery::recover_proposals_variant<L>(image, probes, mask & 0x3, sampler,
                                                                       Variant::contrast(0.0f));
        if (!got) return unexpected(got.error());
        reads.insert(reads.end(), got->reads.begin(), got->reads.end());
        if (keep_regions) regions.insert(regions.end(), got->regions.begin(), got->regions.end());
    }

    if (keep_regions) regions.insert(regions.end(), passes.regions.begin(), passes.regions.end());
    return recovery_regions;
}

}  // namespace

template <fast_linear::Mode L, stripes::Mode S>
Expected<std::vector<read::Region>, sampling::Error> recover_linear(
    const LinearRecovery& mode, const sampling::ImageView& image, std::uint32_t mask, bool keep_regions,
    std::optional<std::span<const Envelope>> pipeline_proposals, fast_linear::Sampler<L>& sampler,
    stripes::Detector& detector, std::vector<read::Read>& reads, std::vector<read::Region>& regions) {
    return linear_recovery::in_source_cache<L>(sampler, image, [&](fast_linear::Sampler<L>& s) {
        return run<L, S>(mode, image, mask, keep_regions, pipeline_proposals, s, detector, reads, regions);
    });
}

template Expected<std::vector<read::Region>, sampling::Error> recover_linear<fast_linear::kHigh, stripes::kHigh>(
    const LinearRecovery&, const sampling::ImageView&, std::uint32_t, bool, std::optional<std::span<const Envelope>>,
    fast_linear::Sampler<fast_linear::kHigh>&, stripes::Detector&, std::vector<read::Read>&,
    std::vector<read::Region>&);
template Expected<std::vector<read::Region>, sampling::Error>
recover_linear<fast_linear::kVeryHigh, stripes::kVeryHigh>(const LinearRecovery&, const sampling::ImageView&,
                                                         std::uint32_t, bool, std::optional<std::span<const Envelope>>,
                                                         fast_linear::Sampler<fast_linear::kVeryHigh>&,
                                                         stripes::Detector&, std::vector<read::Read>&,
                                                         std::vector<read::Region>&);

}  // namespace brontive::formats
