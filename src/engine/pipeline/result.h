// The outcome of one retail pipeline scan: what the front turns into reads and regions, and what
// the inspection report prints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/region_scan/region_scanner.h"
#include "core/sampling/quad.h"
#include "engine/detail/records.h"
#include "engine/reads/read.h"

namespace brontive::engine {

// The caller's switches for one pipeline scan, each by name.
struct Flags {
    bool unbounded = false;     // budgets lifted
    bool multiple = false;      // every symbol found, not only the first
    bool keep_regions = false;  // undecoded regions kept for the caller
    bool inspect = false;       // the inspection report is wanted
};

template <candidate_scanner::Mode M>
struct Result {
    // The full-frame quad when the whole image was scanned as one region.
    std::optional<Quad> search_window;
    // Localisation proposals in the order they became regions; refined copies follow.
    std::vector<Envelope> proposals;
    region_scan::ScanResult<M> scan;  // the primary barcodes live in its frame
    // Reads kept beside the primary list: short retail reads, detail-search and recovery reads.
    std::vector<read::Read> reads;
    // Present only in retail mode.
    std::optional<std::vector<Envelope>> grid_proposals;
    std::optional<read::Recovery> recovery;
    std::uint64_t omitted = 0;            // proposals left unrefined or dropped
    Flags flags;  // as passed in
    bool localization_limited = false;

    bool unbounded() const noexcept { return flags.unbounded; }
    bool multiple() const noexcept { return flags.multiple; }
    bool keep_regions() const noexcept { return flags.keep_regions; }
    bool inspect() const noexcept { return flags.inspect; }
};

}  // namespace brontive::engine
