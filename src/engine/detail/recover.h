// The detail search: probes around the strongest striped seeds that the main scan left unread,
// enlarges promising windows three times and scans their quads with the low detection core.
#pragma once

#include <span>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/frame/barcode.h"
#include "core/modes.h"
#include "core/region_scan/region_scanner.h"
#include "core/sampling/image_view.h"
#include "engine/detail/records.h"
#include "engine/detail/window.h"
#include "engine/reads/read.h"
#include "support/expected.h"

namespace brontive::detail {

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
    Scans& scans;  // what this search and earlier ones scanned
};

// One seed's window of the image: its place, and its enlarged pixels once something needs them
// (a scan that the search's Scans do not hold, or the stripe search). The buffers keep their
// storage from one window to the next.
class LazyWindow {
public:
    explicit LazyWindow(const sampling::ImageView& image) : image_(image) {}

    void place(const Placement& at);
    // The window's place and coordinate mappings; its pixels are not to be read through it.
    const Window& frame() const { return window_; }
    // The enlarged window, or the error of enlarging it.
    Expected<const Window*, sampling::Error> pixels();

private:
    const sampling::ImageView& image_;
    Window window_;                      // at the place given last
    std::optional<Placement> enlarged_;  // where its pixels were enlarged from
    Upscaler upscaler_;
};

// Scans one quad (image coordinates) of the window as the core's only region and carries its reads
// back: short retail reads into the recovery, new 13-digit reads onto the frame's barcodes, the
// quad as an unread region when it gave no 13-digit read. True when a read covers the seed.
Expected<bool, sampling::Error> scan_quad(LazyWindow& window, const Quad& quad, const Seed& seed, Search& search);

// The whole search. It is an optional recovery: a failure ends the search only, and what it read
// before stays in the result (and on `frame_barcodes`). The reads never depend on `inspect`.
// `shared`, when given, holds what earlier searches over the same pixels under the same options
// scanned (see Scans); the search takes its scans from it and adds its own.
read::Recovery recover(const Mode& mode, const sampling::ImageView& image, std::vector<frame::Barcode>& frame_barcodes,
                       region_scan::RegionScanner<candidate_scanner::kLow>& low_core,
                       std::span<const Quad> found_quads, std::span<const read::Read> retail_reads,
                       const SearchOptions& options, Scans* shared = nullptr);

}  // namespace brontive::detail
