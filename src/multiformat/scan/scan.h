// The multi-format scan driver: reads every requested symbology in one gray image that is not
// left to the retail pipeline or a dedicated matrix front. Matrix detectors and PDF417 run first;
// linear and DataBar symbologies are read from families of parallel scan lines at a few fixed
// angles, each line thresholded several ways and decoded in both directions, and the reads of
// neighbouring lines joined into detections.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/scan/depth.h"
#include "multiformat/scan/scan_groups.h"

namespace brontive::multiformat {

namespace binarization {
class Images;
}
class MatrixMemo;

// An Aztec search that takes the place of the shared Aztec detector in `matrix_pass`: it looks
// at the frame through the pass's cache of binary images, registers its regions, appends its
// detections to `found` and tells whether a cap cut it short.
using AztecSearch = std::function<bool(binarization::Images& cache, regions::Regions& regions,
                                       std::vector<Detection>& found)>;

// The matrix symbologies and PDF417 that `flags` selects, on one cache of binary images of the
// frame (width × height bytes), appended to `found` in the order QR Code (from Thorough also on
// a sharpened copy of frames up to 2^20 pixels, repeats dropped), Data Matrix, Aztec, MaxiCode,
// PDF417; Thorough adds the QR detector's last two images, Exhaustive its damaged-symbol recovery.
// Their flags are ORed into truncated. With a memo, each detector but a given Aztec search takes
// the outcome an earlier pass of the scan made on the same image where it is the same one.
void matrix_pass(const GrayImage& image, std::uint32_t flags, ScanDepth effort,
                 regions::Regions& regions, std::vector<Detection>& found, bool& truncated,
                 const AztecSearch& aztec = {}, MatrixMemo* memo = nullptr);

// gray: width × height bytes in rows of `width`, 0 darkest (gray.size() is the length available;
// any extra bytes are ignored). flags: the symbology bits plus the add-on policy in bits 15
// (search) and 16 (required). effort chooses the QR recovery depth, the line angles, the line
// spacing and the threshold modes. Never fails: impossible dimensions or too short a buffer
// give an empty scan. `memo` is the scan's memo of matrix outcomes (matrix_pass), if any.
Scan scan_observed(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                   std::uint32_t flags, ScanDepth effort, MatrixMemo* memo = nullptr);

// The same for a pointer and the number of bytes readable from it (a null pointer reads none).
Scan scan_observed(const std::uint8_t* gray, std::uint64_t length, std::uint64_t width,
                   std::uint64_t height, std::uint32_t flags, ScanDepth effort);

}  // namespace brontive::multiformat
