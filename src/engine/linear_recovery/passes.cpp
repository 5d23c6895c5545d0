/*
 * Sweeps localisation proposals again and decides which of the resulting reads enter the front's
 * list. Each pass gets its reads from recover, which also gathers regions, then sifts them by
 * merging, support, overlap or an explanation test. short_codes and single_agreed append to the
 * shared `reads`, while uncovered_bars takes the list out, reconciles it and puts a merged one
 * back. A failed recovery returns before the pass has changed `reads` or `regions`. The free
 * functions beside them compare reads by format and text, or proposals by position.
 */
#include "engine/linear_recovery/passes.h"

#include <algorithm>

#include "core/modes.h"
#include "core/stripes/detector.h"
#include "engine/reads/containment.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/merge.h"
#include "engine/modes.h"
#include "support/format.h"

namespace brontive::formats {
using fast_linear::Variant;

// Counts over the whole list, so a key is added at its first occurrence: reads A, B, A, A give
// just A, and the later copies find it listed.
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

// A listed key loses all its copies, the first included. The survivors keep their order.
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

// The four corners must lie in the same read, so a proposal stretching over two neighbouring reads
// still counts as uncovered.
bool covered_by_read(const Envelope& e, std::span<const read::Read> reads) {
    return std::any_of(reads.begin(), reads.end(), [&](const read::Read& r) {
        return std::all_of(e.quad.corners.begin(), e.quad.corners.end(), [&](const Point& p) { return inside(p, r); });
    });
}

}  // namespace

std::vector<Envelope> uncovered_proposals(std::span<const Envelope> proposals, std::span<const read::Read> reads,
                                          std::size_t limit) {
    std::vector<Envelope> out;
    for (const auto& e : proposals) {
        // The limit counts proposals kept, not looked at: with a limit of 8 and three covered ones
        // in front, the search goes on to the eleventh.
        if (out.size() >= limit) break;
        if (!covered_by_read(e, reads)) out.push_back(e);
    }
    return out;
}

namespace linear_recovery {

bool overlaps(const read::Read& a, const read::Read& b) {
    // Strictly above zero, so outlines that share no area do not count as overlapping.
    return geometry::overlap_quads(Quad::from_coordinates(a.polygon), Quad::from_coordinates(b.polygon)).first > 0.0;
}


std::uint32_t everywhere_mask(std::uint32_t mask) noexcept {
    // The second term compares the whole mask rather than testing a bit: UPC-E alone passes
    // through it, UPC-E together with EAN-8 does not.
    return (mask & format::Set::kNonRetailLinear) |
           ((mask == format::UPCE || mask == format::DataBarExpanded) ? mask : 0);
}

template <stripes::Mode S>
Expected<std::vector<Envelope>, sampling::Error> stripe_proposals(stripes::Detector& detector,
                                                                  const sampling::ImageView& image) {
    if (const auto error = sampling::layout_error(image)) return unexpected(*error);
    auto found = stripes::detect<S>(detector, image);
    if (!found) return unexpected(found.error());
    return std::move(found->proposals);
}

template <fast_linear::Mode L>
std::vector<read::Read> Passes<L>::merge(std::vector<read::Read> list, bool code93) const {
    return linear_duplicates::merge_reads(merge_mode, std::move(list), image, code93, linear_duplicates::kOutlinesOfMergesOnly);
}

template <fast_linear::Mode L>
Expected<std::vector<read::Read>, sampling::Error> Passes<L>::recover(std::span<const Envelope> proposals,
                                                                      std::uint32_t formats,
                                                                      const Variant& variant) {
    auto got = fast_linear::recovery::recover_proposals_variant<L>(image, proposals, formats, sampler, variant);
    if (!got) return unexpected(got.error());
    // Regions are gathered before the caller judges the reads, so a pass that ends up taking no
    // read can still leave regions behind.
    if (keep_regions) regions.insert(regions.end(), got->regions.begin(), got->regions.end());
    return std::move(got->reads);
}

template <fast_linear::Mode L>
std::optional<sampling::Error> Passes<L>::short_codes(std::span<const Envelope> proposals, std::uint32_t formats,
                                                      bool drop_repeats) {
    auto got = recover(leading(proposals, 4), formats, Variant::contrast(1.5f));
    if (!got) return got.error();
    std::vector<read::Read> found = std::move(*got);
    if (drop_repeats) {
        // Merging comes before counting, so that readings of one symbol from overlapping proposals
        // can join first and are not mistaken for the same key at two places.
        found = merge(std::move(found), linear_duplicates::kWithoutCode93);
        const auto twice = repeated_keys(found);
        found = drop_listed_reads(std::move(found), twice);
    }
    // The order decides between overlapping finds: if one of support 5 comes before one of support
    // 9, the first is taken and the second is then refused.
    for (auto& r : found) {
        if (r.support < 4) continue;
        if (std::none_of(reads.begin(), reads.end(), [&](const read::Read& k) { return overlaps(r, k); }))
            reads.push_back(std::move(r));
    }
    return std::nullopt;
}

template <fast_linear::Mode L>
std::optional<sampling::Error> Passes<L>::single_agreed(std::span<const Envelope> proposals, std::uint32_t formats,
                                                        const Variant& variant) {
    auto got = recover(proposals, formats, variant);
    if (!got) return got.error();
    auto merged = merge(std::move(*got), linear_duplicates::kWithoutCode93);
    // Two different symbols leave two merged reads, and then neither is taken. Nothing here
    // compares the read with those already in `reads`; the medium front calls this while that list
    // is empty.
    if (merged.size() == 1 && merged[0].support >= 4) reads.push_back(std::move(merged[0]));
    return std::nullopt;
}

template <fast_linear::Mode L>
Expected<std::vector<read::Region>, sampling::Error> Passes<L>::uncovered_bars(std::span<const Envelope> proposals,
                                                                               std::uint32_t formats,
                                                                               std::size_t limit, bool code93,
                                                                               const Explained& explained) {
    // Coverage is judged against the list as it stands on entry, so this must run before `reads`
    // is moved from below.
    const auto open = uncovered_proposals(proposals, reads, limit);
    auto got = recover(open, formats, Variant::contrast(2.0f));
    if (!got) return unexpected(got.error());
    // With nothing new the list stays as it is, without even a merge. This exit has to come before
    // the list is moved out.
    if (got->empty()) return std::vector<read::Region>{};

    // From here until the merged list is assigned, `reads` is moved from, so a return in between
    // would lose the front's reads.
    std::vector<read::Read> earlier = std::move(reads);
    std::vector<read::Read> fresh;
    std::vector<read::Region> demoted;
    // Fresh reads are tested against the earlier ones alone, never against each other, and
    // `earlier` must stay intact until this loop ends.
    for (auto& r : *got) {
        if (explained && explained(r, earlier))
            demoted.push_back(read::Region::demoted(r));
        else
            fresh.push_back(std::move(r));
    }
    // The last argument repeats the contrast of the recovery above, 2.0; change the two together.
    auto joined =
        fast_linear::recovery::append_recovered<L>(std::move(earlier), std::move(fresh), image, sampler, 2.0f);
    joined.regions.insert(joined.regions.end(), demoted.begin(), demoted.end());
    // The merge runs over old and new reads alike, so entries that were in the list before this
    // pass may change as well.
    reads = merge(std::move(joined.reads), code93);
    return std::move(joined.regions);
}

// The template bodies live in this source file, so a further mode needs its own instantiation here
// or its callers will not link.
template Expected<std::vector<Envelope>, sampling::Error> stripe_proposals<stripes::kMedium>(
    stripes::Detector&, const sampling::ImageView&);
template Expected<std::vector<Envelope>, sampling::Error> stripe_proposals<stripes::kHigh>(
    stripes::Detector&, const sampling::ImageView&);
template Expected<std::vector<Envelope>, sampling::Error> stripe_proposals<stripes::kVeryHigh>(
    stripes::Detector&, const sampling::ImageView&);
template struct Passes<fast_linear::kMedium>;
template struct Passes<fast_linear::kHigh>;
template struct Passes<fast_linear::kVeryHigh>;

}  // namespace linear_recovery
}  // namespace brontive::formats
