/*
 * Turns raw read and region lists into the public result. Add-ons are shared between reads of one
 * symbol before the policy removes reads that lack one, regions that a read explains are dropped,
 * and repeats are reduced to the entry with the most support. The lists are edited in place or
 * passed through by value, and typed_result() comes last because it consumes the reads.
 */
#include "engine/reads/finish.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/geometry/quads.h"
#include "support/format.h"

namespace brontive::formats {
namespace {

bool is_retail(const std::string& format) {
    return format::in(format, format::Set::kRetail);
}

// An absent reader initialisation counts as false, so it does not keep two reads apart.
bool same_symbol(const read::Read& a, const read::Read& b) {
    return a.text == b.text && a.format == b.format && a.ean_add_on == b.ean_add_on &&
           a.structured_append == b.structured_append &&
           a.reader_initialization.value_or(false) == b.reader_initialization.value_or(false);
}

double covered(const read::Polygon& kept, const read::Polygon& other) {
    return geometry::overlap_quads(Quad::from_coordinates(kept), Quad::from_coordinates(other)).first;
}

// Two reads of one text and format name one symbol where their outlines cover 0.65 of the
// smaller one, or where they are outlines of one stretch of bars at different heights: a read
// taken on the top rows of a symbol shares little area with one taken lower down, and leaving
// the add-on of one off the other reports the symbol twice.
bool one_place(const read::Polygon& a, const read::Polygon& b) {
    const Quad qa = Quad::from_coordinates(a), qb = Quad::from_coordinates(b);
    return geometry::overlap_quads(qa, qb).first >= 0.65 || geometry::same_stretch(qa, qb);
}

// Sorted by support, highest first, then kept unless an earlier kept entry repeats it.
template <class T, class Same>
std::vector<T> keep_distinct(std::vector<T> items, Same same) {
    // Equal support keeps the incoming order, so the earlier of two equal entries survives.
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.support > b.support; });
    std::vector<T> kept;
    for (T& item : items) {
        // Only kept entries are compared. If A repeats B and B repeats C but A does not repeat C,
        // then A and C both stay.
        const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const T& k) {
            return same(k, item) && covered(k.polygon, item.polygon) >= 0.65;
        });
        if (!repeated) kept.push_back(std::move(item));
    }
    return kept;
}

}  // namespace

std::vector<read::Read> distinct(std::vector<read::Read> reads) { return keep_distinct(std::move(reads), same_symbol); }

std::vector<read::Region> distinct_regions(std::vector<read::Region> regions) {
    return keep_distinct(std::move(regions), [](const read::Region& a, const read::Region& b) {
        return a.format == b.format && a.text == b.text;
    });
}

void share_supplements(std::vector<read::Read>& reads) {
    struct Carrier {
        std::string format, text, add_on;
        read::Polygon polygon;
    };
    // Carriers are copied before any read changes, so an add-on received here is not passed on
    // from its new holder. The first matching carrier wins, since the read then has an add-on.
    std::vector<Carrier> carriers;
    for (const auto& r : reads)
        if (r.ean_add_on) carriers.push_back({r.format, r.text, *r.ean_add_on, r.polygon});
    for (const Carrier& c : carriers)
        for (auto& r : reads)
            if (!r.ean_add_on && r.text == c.text && r.format == c.format && one_place(r.polygon, c.polygon))
                r.ean_add_on = c.add_on;
}

void apply_supplement_policy(std::vector<read::Read>& reads, std::vector<read::Region>& regions,
                             std::uint8_t policy, bool keep_regions) {
    // Sharing has to come first, or policy 2 would remove reads that could still take an add-on
    // from another read of their symbol.
    share_supplements(reads);
    if (policy == 2) require_supplement(reads, regions, keep_regions);
}

void remove_explained(std::vector<read::Region>& regions, const std::vector<read::Read>& reads) {
    std::erase_if(regions, [&](const read::Region& region) {
        const Quad rq = Quad::from_coordinates(region.polygon);
        return std::any_of(reads.begin(), reads.end(), [&](const read::Read& r) {
            // Measured against the region's own area: a small region inside a large read goes,
            // while one that is only half covered stays.
            return geometry::overlap_quads(rq, Quad::from_coordinates(r.polygon)).second >= 0.65;
        });
    });
}

std::vector<read::Region> retain_unresolved(std::vector<read::Region> regions, const std::vector<read::Read>& reads) {
    // Explained regions go first, so that one with high support cannot displace an unexplained
    // region as its repeat and then vanish itself.
    remove_explained(regions, reads);
    return distinct_regions(std::move(regions));
}

Expected<types::EngineScan, sampling::Error> typed_result(std::vector<read::Read> reads,
                                                          const std::vector<read::Region>& regions, bool unfinished,
                                                          std::optional<nlohmann::json> report) {
    types::EngineScan scan;
    if (report) {
        // Serialised before the loop below, which moves the contents out of the reads.
        nlohmann::json barcodes = nlohmann::json::array();
        for (const auto& r : reads) barcodes.push_back(r.serialize());
        (*report)["scan"]["barcodes"] = std::move(barcodes);
        (*report)["scan"]["unfinished"] = unfinished;
    }
    for (auto& r : reads) {
        auto barcode = std::move(r).into_public();
        // The first failed conversion ends the call with its error, and nothing converted so far
        // is returned.
        if (!barcode) return unexpected(barcode.error());
        scan.barcodes.push_back(std::move(*barcode));
    }
    for (const auto& r : regions) {
        auto region = r.into_public();
        if (!region) return unexpected(region.error());
        scan.undecoded.push_back(*region);
    }
    if (report) scan.report = std::make_shared<const nlohmann::json>(std::move(*report));
    return scan;
}

void require_supplement(std::vector<read::Read>& reads, std::vector<read::Region>& regions, bool keep_regions) {
    auto lacking = [](const read::Read& r) { return is_retail(r.format) && !r.ean_add_on; };
    // The regions are built from the reads, so this must run before the erase. Reads of other
    // formats are never lacking and stay under this policy.
    if (keep_regions)
        for (const auto& r : reads)
            if (lacking(r)) regions.push_back(read::Region::missing_add_on(r));
    reads.erase(std::remove_if(reads.begin(), reads.end(), lacking), reads.end());
}

}  // namespace brontive::formats
