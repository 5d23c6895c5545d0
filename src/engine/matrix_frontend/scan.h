// The matrix side of every effort mode: one gray frame scanned for QR Code, Data Matrix, Aztec,
// MaxiCode and PDF417 on one cache of binary images, Aztec by the mode's own search, the reads
// sorted and without repeats, with the located but undecoded regions that no read covers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/aztec_frontend/search.h"
#include "multiformat/detections/detection.h"
#include "multiformat/scan/depth.h"
#include "multiformat/scan/matrix_memo.h"

namespace brontive::matrix_frontend {

// What differs between the modes' fronts: the budgets their Aztec search starts from.
struct Mode {
    aztec_frontend::Mode aztec;
};

// Scans the frame (width × height bytes in rows of `width`) for the symbologies of `mask` among
// QR Code, Data Matrix, PDF417, Aztec and MaxiCode; effort sets the QR Code pass. The
// scan's `lines` is 0. A zero side, a size that overflows or fewer bytes than the frame holds
// give an empty scan. `memo` is the engine scan's memo of matrix outcomes, if any.
multiformat::Scan scan(const Mode& mode, std::span<const std::uint8_t> gray, std::uint64_t width,
                       std::uint64_t height, std::uint32_t mask, multiformat::ScanDepth effort,
                       multiformat::MatrixMemo* memo = nullptr);

// The row provider of the Aztec search: the transition offsets of row y from the run cache
// (`context`, a multiformat::binarization::RunCache) when it holds the row, else computed from
// the row's bytes.
void cached_row_transitions(void* context, std::uint64_t y, std::span<const std::uint8_t> row,
                            std::uint64_t width, std::vector<std::uint64_t>& out);

}  // namespace brontive::matrix_frontend
