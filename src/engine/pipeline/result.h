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

// The caller's switches for one scan, each by name.
struct Flags {
    bool unbounded = false;     // budgets lifted
    bool multiple = false;      // every symbol found, not only the first
    bool keep_regions = false;  // undecoded regions kept for the caller
    bool inspect = false;       // the inspection report is wanted

    friend constexpr bool operator==(const Flags&, const Flags&) = default;
};

// The switches of the engine flag word, one a byte: the low bit of byte 0 lifts the budgets, of
// byte 1 asks for every symbol, of byte 2 keeps the regions, of byte 3 asks for the report.
constexpr Flags flags_of(std::uint32_t word) noexcept {
    const auto on = [word](int byte) { return ((word >> (8 * byte)) & 1u) != 0; };
    return {.unbounded = on(0), .multiple = on(1), .keep_regions = on(2), .inspect = on(3)};
}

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
