// Further decodings of a scan line over the run lists its local-signal decoding left behind:
// the short-quiet-zone EAN-13 search and the EAN-8/UPC-E search. They must run before the next
// line is prepared into the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/multi_profile/prepared/prepared_runs.h"
#include "core/multi_profile/reads.h"
#include "core/multi_profile/retail_short/short_reads.h"

namespace brontive::multi_profile {

// The short-quiet-mode window search over both lists, with `cap` reads per search and merge,
// and with the bias-corrected pair added when `bias` is set. A search saved because the lists
// are identical raises `prepared.reused`; nothing else of `prepared` changes.
Reads decode_prepared_short(PreparedRuns& prepared, std::uint64_t cap, bool bias);

// The EAN-8/UPC-E search (kinds selected by the EAN8 and UPCE bits of `kind_mask`) at every bar
// run of both lists, skipping a list whose bars one of the line's EAN-13 reads spans entirely.
// `indices` is the caller's buffer, refilled only when a search runs.
retail_short::ShortReads short_from_existing(const PreparedRuns& prepared, std::uint32_t kind_mask,
                                             std::uint64_t cap, const Reads& ean13,
                                             std::vector<std::size_t>& indices);

// Appends, in ascending order, every index i in [first, end) whose run is a bar and follows a
// non-empty run (so index 0 never qualifies). Indices past the list are ignored.
void bar_run_indices(std::span<const Run> runs, std::size_t first, std::size_t end,
                     std::vector<std::size_t>& indices);

}  // namespace brontive::multi_profile
