/*
 * Drops retail reads that carry no add-on, with one predicate for both the listing and the
 * removal.
 */
#include "engine/finish.h"

#include <algorithm>

namespace brontive::formats {
namespace {

bool is_retail(const std::string& format) {
    return format == "EAN13" || format == "UPCA" || format == "EAN8" || format == "UPCE";
}

}  // namespace

void require_supplement(std::vector<read::Read>& reads, std::vector<read::Region>& regions, bool keep_regions) {
    auto lacking = [](const read::Read& r) { return is_retail(r.format) && !r.ean_add_on; };
    // The regions are built before the erase, because remove_if overwrites the reads it drops.
    if (keep_regions)
        for (const auto& r : reads)
            if (lacking(r)) regions.push_back(read::Region::missing_add_on(r));
    reads.erase(std::remove_if(reads.begin(), reads.end(), lacking), reads.end());
}

}  // namespace brontive::formats
