// How much of the multi-format scan runs: the level a front hands, per group of symbologies, to
// the line scan, the matrix detectors and the cores' QR Code reader. It is not an effort mode: a
// front hands different groups different depths (very_high scans a selection without QR Code at
// Standard), and the mode records say which.
#pragma once

#include <cstdint>

namespace brontive::multiformat {

// Each depth does everything the one below it does, and more.
enum class ScanDepth : std::uint8_t {
    // Lines at 0° and 90° a 64th of the shorter side apart, each read at its Otsu level; QR Code
    // on the first four binary images.
    Quick = 0,
    // Lines at ±45° too and a 120th apart, each read at a local mean as well, with the clipped
    // reading and, on axis lines, the short retail readings.
    Standard = 1,
    // Eight line angles, UPC-E among the short retail readings; QR Code on six binary images
    // and again on a sharpened copy.
    Thorough = 2,
    // The QR Code detector's recovery of damaged and bent symbols.
    Exhaustive = 3,
};

}  // namespace brontive::multiformat
