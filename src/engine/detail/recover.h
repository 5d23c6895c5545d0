// The detail search: probes around the strongest striped seeds that the main scan left unread,
// enlarges promising windows three times and scans their quads with the low detection core.
#pragma once

#include <span>
#include <vector>

#include "core/frame/barcode.h"
#include "core/modes.h"
#include "core/region_scan/region_scanner.h"
#include "core/sampling/image_view.h"
#include "engine/detail/records.h"
#include "engine/detail/window.h"
#include "engine/reads/read.h"

namespace brontive::detail {

// What the core's scan of one quad of one window gave: the window's 13-digit reads (window
// coordinates), whether it was cut short, its short retail reads (image coordinates) and, when
// inspecting, its frame report.
struct QuadScan {
    std::uint64_t x0 = 0, y0 = 0, w = 0, h = 0;  // the window
    Quad quad;
    std::vector<frame::Barcode> barcodes;
    bool unfinished = false;
    std::vector<read::Read> retail;
    types::Report report;
};

// What one search shares between its windows.
struct Search {
    const Mode& mode;
    const sampling::ImageView& image;
    std::vector<frame::Barcode>& frame_barcodes;
    region_scan::RegionScanner<candidate_scanner::kLow>& low_core;
    const SearchOptions& options;
    read::Recovery& recovery;
    std::vector<Attempt>* attempts = nullptr;  // inspecting only
    std::vector<Proposal>* proposals = nullptr;
    std::vector<read::Read>* additions = nullptr;
    // The quads scanned so far. A scan depends on nothing but the window's pixels and the quad,
    // so the stripe quads of a window shared by several seeds are scanned once.
    std::vector<QuadScan> scanned;
};

// Scans one quad (image coordinates) of the window as the core's only region and carries its reads
// back: short retail reads into the recovery, new 13-digit reads onto the frame's barcodes, the
// quad as an unread region when it gave no 13-digit read. True when a read covers the seed.
Expected<bool, sampling::Error> scan_quad(const Window& window, const Quad& quad, const Seed& seed, Search& search);

// The whole search. It is an optional recovery: a failure ends the search only, and what it read
// before stays in the result (and on `frame_barcodes`). The reads never depend on `inspect`.
read::Recovery recover(const Mode& mode, const sampling::ImageView& image, std::vector<frame::Barcode>& frame_barcodes,
                       region_scan::RegionScanner<candidate_scanner::kLow>& low_core,
                       std::span<const Quad> found_quads, std::span<const read::Read> retail_reads,
                       const SearchOptions& options);

}  // namespace brontive::detail
