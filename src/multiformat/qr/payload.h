// The decoded content of one matrix symbol (the one result record of the QR Code, Data Matrix,
// Aztec and MaxiCode symbol decoders) and the parser of a QR Code data bit stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "multiformat/detections/detection.h"

namespace brontive::multiformat::qr {

struct Payload {
    std::vector<std::uint8_t> bytes;  // data bytes as encoded, segment after segment
    std::string text;                 // UTF-8 text, segment after segment
    std::optional<StructuredAppend> structured_append;
    std::uint64_t corrected = 0;  // codewords changed by error correction, all blocks
    bool reader_initialization = false;
    bool gs1 = false;
};

// The symbol as every matrix detector reports it: the payload's content and flags, with the
// number of corrected codewords as its error.
Detection to_detection(std::string_view format, Payload&& payload, const Quad& polygon, std::uint64_t support);

// What the bit stream alone tells: the payload without the correction count and the
// reader-initialisation flag.
struct ParseResult {
    std::vector<std::uint8_t> bytes;
    std::string text;
    bool gs1 = false;
    std::optional<StructuredAppend> structured_append;
};

// Reads the data codewords (all blocks, in block order) of a symbol of the given version.
std::optional<ParseResult> parse(std::span<const std::uint8_t> data, std::uint64_t version);

}  // namespace brontive::multiformat::qr
