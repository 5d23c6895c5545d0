// The records in which every gray-image detector outside the retail pipeline reports: one
// decoded symbol, its place in a structured-append sequence, and the outcome of one scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/detections/regions.h"

namespace brontive::multiformat {

struct StructuredAppend {
    std::uint64_t index = 0;          // position in the sequence, as the symbology numbers it
    std::uint64_t count = 0;          // symbols in the sequence
    std::optional<std::string> id;    // file or sequence identifier, where carried
    std::optional<std::uint8_t> parity;  // sequence parity byte (QR Code)

    friend bool operator==(const StructuredAppend&, const StructuredAppend&) = default;
};

struct Detection {
    std::string format;  // one of the sixteen symbology names, compared byte for byte
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;  // raw payload (matrix symbols, PDF417)
    std::optional<std::string> ean_add_on;           // two or five digits, EAN/UPC only
    std::optional<StructuredAppend> structured_append;
    Quad polygon{};  // four corners in image pixels, in order along the outline
    std::uint64_t support = 0;  // independent observations behind the symbol
    float error = 0.0f;         // lower is better, 0 is perfect
    bool reader_initialization = false;
    bool gs1 = false;
};

struct Scan {
    std::vector<Detection> detections;
    std::vector<regions::Region> regions;  // located, not decoded, not covered by a detection
    std::uint64_t lines = 0;  // scan-line positions stepped through for the linear symbologies
    bool truncated = false;   // some cap or a reduced/cropped input cut the work short
};

}  // namespace brontive::multiformat
