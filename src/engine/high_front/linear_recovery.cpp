#include "engine/high_front/linear_recovery.h"

#include <algorithm>

#include "core/stripes/detector.h"
#include "engine/containment.h"
#include "engine/detail/seeds.h"
#include "engine/fast_linear/recovery.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/merge.h"
#include "multiformat/format_bits.h"

namespace brontive::formats {

namespace bits = multiformat::format_bits;
using fast_linear::Variant;

std::vector<std::pair<std::string, std::string>> repeated_keys(std::span<const read::Read> reads) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const auto same = [&](const read::Read& r) { return r.format == reads[i].format && r.text == reads[i].text; };
        const bool listed = std::any_of(out.begin(), out.end(), [&](const auto& k) {
            return k.first == reads[i].format && k.second == reads[i].text;
        });
        if (!listed && std::count_if(reads.begin(), reads.end(), same) > 1)
            out.emplace_back(reads[i].format, reads[i].text);
    }
    return out;
}

std::vector<read::Read> drop_listed_reads(std::vector<read::Read> reads,
                                          std::span<const std::pair<std::string, std::string>> keys) {
    std::erase_if(reads, [&](const read::Read& r) {
        return std::any_of(keys.begin(), keys.end(),
                           [&](const auto& k) { return k.first == r.format && k.second == r.text; });
    });
    return reads;
}

namespace {

bool inside(const Point& p, const read::Read& r) { return contains_point(p.x, p.y, r.polygon); }

bool covered_by_read(const Envelope& e, std::span<const read::Read> reads) {
    return std::any_of(reads.begin(), reads.end(), [&](const read::Read& r) {
        return std::all_of(e.quad.corners.begin(), e.quad.corners.end(), [&](const Point& p) { return inside(p, r); });
    });
}

bool overlaps(const read::Read& a, const read::Read& b) {
    return geometry::overlap_quads(Quad::from_coordinates(a.polygon), Quad::from_coordinates(b.polygon)).first > 0.0;
}

std::span<const Envelope> first(std::span<const Envelope> proposals, std::size_t n) {
    return proposals.first(std::min(n, proposals.size()));
}

std::uint32_t retail_bit(const std::string& format) {
    if (format == "EAN13") return bits::kEan13;
    if (format == "UPCA") return bits::kUpcA;
    if (format == "EAN8") return bits::kEan8;
    if (format == "UPCE") return bits::kUpcE;
    return 0;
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
    using fast_linear::recovery::recover_proposals_variant;
    const auto merge = [&](std::vector<read::Read> list) {
        return linear_duplicates::merge_reads(*mode.merge, std::move(list), image, false, false);
    };

    std::vector<Envelope> proposals;
    if (pipeline_proposals) {
        proposals.assign(pipeline_proposals->begin(), pipeline_proposals->end());
    } else {
        if (const auto error = sampling::layout_error(image)) return unexpected(*error);
        auto found = stripes::detect<S>(detector, image);
        if (!found) return unexpected(found.error());
        proposals = std::move(found->proposals);
    }

    std::vector<read::Region> pass_regions;
    const auto keep = [&](std::vector<read::Region>& list) {
        if (keep_regions) pass_regions.insert(pass_regions.end(), list.begin(), list.end());
    };

    // A: the bar codes on every proposal; UPC-E alone (and DataBar Expanded alone) also here.
    const std::uint32_t mask_a = (mask & 0x61F0) | ((mask == bits::kUpcE || mask == bits::kDataBarExpanded) ? mask : 0);
    {
        auto got = recover_proposals_variant<L>(image, proposals, mask_a, sampler, Variant::contrast(0.0f));
        if (!got) return unexpected(got.error());
        reads.insert(reads.end(), got->reads.begin(), got->reads.end());
        pass_regions = std::move(got->regions);
    }

    // B: EAN-8 and UPC-E on restored lines of the first proposals while nothing is read. A key
    // read twice is dropped in all its copies: one short code seen at two places is a guess.
    if (reads.empty() && (mask & 0xC)) {
        auto got = recover_proposals_variant<L>(image, first(proposals, 4), mask & 0xC, sampler,
                                                Variant::contrast(1.5f));
        if (!got) return unexpected(got.error());
        auto merged = merge(std::move(got->reads));
        const auto twice = repeated_keys(merged);
        merged = drop_listed_reads(std::move(merged), twice);
        const std::size_t before = reads.size();
        for (auto& r : merged) {
            if (r.support < 4) continue;
            const bool clash = std::any_of(reads.begin() + static_cast<std::ptrdiff_t>(before), reads.end(),
                                           [&](const read::Read& k) { return overlaps(r, k); });
            if (!clash) reads.push_back(std::move(r));
        }
        keep(got->regions);
    }

    // C: the retail symbologies on inverted lines, taken only when they agree on one symbol.
    if (reads.empty() && (mask & 0xF)) {
        auto got = recover_proposals_variant<L>(image, first(proposals, 4), mask & 0xF, sampler, Variant::inverted());
        if (!got) return unexpected(got.error());
        auto merged = merge(std::move(got->reads));
        if (merged.size() == 1 && merged[0].support >= 4) reads.push_back(std::move(merged[0]));
        keep(got->regions);
    }

    // D: ITF, Code 39, Code 93 and Code 128 where nothing has been read, reconciled with the rest.
    std::vector<read::Region> recovery_regions;
    if (mask & 0x170) {
        const auto open = uncovered_proposals(proposals, reads, mode.uncovered_limit);
        auto got = recover_proposals_variant<L>(image, open, mask & 0x170, sampler, Variant::contrast(2.0f));
        if (!got) return unexpected(got.error());
        keep(got->regions);
        if (!got->reads.empty()) {
            std::vector<read::Read> earlier = std::move(reads);
            std::vector<read::Read> fresh;
            std::vector<read::Region> demoted;
            fast_linear::recovery::BridgeBudget budget{32768, UINT64_MAX};
            for (auto& r : got->reads) {
                bool explained = false;
                if (mode.settle_conflicts && (r.format == "ITF" || r.format == "Code39")) {
                    for (const auto& e : earlier) {
                        const std::uint32_t bit = retail_bit(e.format);
                        if (bit && overlaps(r, e) && retail_spans<L>(e, bit, r, image, sampler, budget)) {
                            explained = true;
                            break;
                        }
                    }
                }
                if (explained)
                    demoted.push_back(read::Region::demoted(r));
                else
                    fresh.push_back(std::move(r));
            }
            auto joined = fast_linear::recovery::append_recovered<L>(std::move(earlier), std::move(fresh), image,
                                                                     sampler, 2.0f);
            recovery_regions = std::move(joined.regions);
            recovery_regions.insert(recovery_regions.end(), demoted.begin(), demoted.end());
            reads = merge(std::move(joined.reads));
        }
    }

    // E: probes along the detail search's seeds for EAN-13 and UPC-A.
    if (mask & 0x3) {
        const auto probes = detail::seed_proposals(*mode.seeds, image, reads);
        auto got = recover_proposals_variant<L>(image, probes, mask & 0x3, sampler, Variant::contrast(0.0f));
        if (!got) return unexpected(got.error());
        reads.insert(reads.end(), got->reads.begin(), got->reads.end());
        if (keep_regions) regions.insert(regions.end(), got->regions.begin(), got->regions.end());
    }

    if (keep_regions) regions.insert(regions.end(), pass_regions.begin(), pass_regions.end());
    return recovery_regions;
}

}  // namespace

std::vector<Envelope> uncovered_proposals(std::span<const Envelope> proposals, std::span<const read::Read> reads,
                                          std::size_t limit) {
    std::vector<Envelope> out;
    for (const auto& e : proposals) {
        if (out.size() >= limit) break;
        if (!covered_by_read(e, reads)) out.push_back(e);
    }
    return out;
}

template <fast_linear::Mode L, stripes::Mode S>
Expected<std::vector<read::Region>, sampling::Error> recover_linear(
    const LinearRecovery& mode, const sampling::ImageView& image, std::uint32_t mask, bool keep_regions,
    std::optional<std::span<const Envelope>> pipeline_proposals, fast_linear::Sampler<L>& sampler,
    stripes::Detector& detector, std::vector<read::Read>& reads, std::vector<read::Region>& regions) {
    // A core that keeps a line cache scopes it to this image; its record says whether the scope
    // caches at all.
    if constexpr (L.core.line_cache != sampling::LineCache::Unused) {
        std::optional<Expected<std::vector<read::Region>, sampling::Error>> result;
        sampler.with_source_cache(image, [&](auto& s) {
            result.emplace(run<L, S>(mode, image, mask, keep_regions, pipeline_proposals, s, detector, reads, regions));
        });
        return std::move(*result);
    } else {
        return run<L, S>(mode, image, mask, keep_regions, pipeline_proposals, sampler, detector, reads, regions);
    }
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
