// Finishing steps of the read lists that every front shares.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/reads/read.h"
#include "support/expected.h"
#include "support/types.h"

namespace brontive::formats {

// Add-on policy 2: EAN-13, UPC-A, EAN-8 and UPC-E reads without an add-on are not barcodes.
// With keep_regions set each removed read becomes an undecoded region, in read order.
void require_supplement(std::vector<read::Read>& reads, std::vector<read::Region>& regions, bool keep_regions);

// An add-on read copies its add-on to every read of the same text and format without one that
// it overlaps by 0.65 (of the smaller outline) or that covers the same stretch of its bars at
// another height, each read taking at most one.
void share_supplements(std::vector<read::Read>& reads);

// share_supplements(); under policy 2 the EAN/UPC reads still without an add-on are then
// removed as require_supplement() does.
void apply_supplement_policy(std::vector<read::Read>& reads, std::vector<read::Region>& regions,
                             std::uint8_t policy, bool keep_regions);

// Drops the regions that some read covers to 0.65 of the region's own area; order is kept.
void remove_explained(std::vector<read::Region>& regions, const std::vector<read::Read>& reads);
// remove_explained(), then distinct_regions().
std::vector<read::Region> retain_unresolved(std::vector<read::Region> regions, const std::vector<read::Read>& reads);

// By support, highest first (stable), keeping a read unless a kept read names the same symbol
// (text, format, add-on, structured append, reader initialisation) and covers 0.65 of it.
std::vector<read::Read> distinct(std::vector<read::Read> reads);
// The same for regions: same format and text, overlapping by 0.65.
std::vector<read::Region> distinct_regions(std::vector<read::Region> regions);

// The public result: with a report, "scan"."barcodes" and "scan"."unfinished" are written into
// it first. OutputShape or a conversion's error when a read or region cannot be made public.
Expected<types::EngineScan, sampling::Error> typed_result(std::vector<read::Read> reads,
                                                          const std::vector<read::Region>& regions, bool unfinished,
                                                          std::optional<nlohmann::json> report);
// typed_result's unfinished by name.
inline constexpr bool kUnfinished = true;

}  // namespace brontive::formats
