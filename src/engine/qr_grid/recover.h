// The last attempt on QR Code symbols that a scan located but could not decode: the four
// corners of each "QRCode" region are tried as the symbol's corners at every version and corner
// assignment, hypotheses whose finder and timing modules agree with the image are sampled module
// by module and decoded, also transposed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/matrix_grid/grid.h"
#include "engine/signal_recovery/retries.h"
#include "engine/entry/scanner.h"
#include "multiformat/detections/detection.h"

namespace brontive::qr_grid {

using matrix_grid::Point;

// Sub-module shift of a whole module grid, in modules along its columns and rows.
struct Offset {
    float dx, dy;
};

// What differs between the modes: the sample budget of one call, how many hypotheses of a region
// are sampled in full and at which shifts.
struct Mode {
    std::uint64_t budget;
    std::size_t candidates;
    std::span<const Offset> offsets;
};

// One module that every symbol of a size fixes: the timing patterns and the finder blocks.
struct Probe {
    std::uint64_t column;
    std::uint64_t row;
    bool dark;
};

// The probes of a dim × dim symbol: the timing modules (column 6 then row 6 for each m from 8 to
// dim − 9), then the 7 × 7 blocks of the three finders, row by row.
std::vector<Probe> probes(std::uint64_t dim);

// Reads the first eight "QRCode" regions of the scan that none of the known detections (of any
// format) nor a read of this call covers. The returned scan holds the reads in the order made,
// no regions, 0 lines, and is always marked truncated.
multiformat::Scan recover(const Mode& mode, std::span<const std::uint8_t> gray,
                          std::uint64_t width, std::uint64_t height, const multiformat::Scan& scan,
                          std::span<const multiformat::Detection* const> detections);

// A region is covered when all four of its corners lie in the polygon (the engine's one test).
using signal_recovery::covered;

// The dim × dim matrix mirrored about its main diagonal.
std::vector<std::uint8_t> transpose_modules(std::span<const std::uint8_t> modules, std::uint64_t dim);

}  // namespace brontive::qr_grid
