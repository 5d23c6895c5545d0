// The decoded content of one matrix symbol: the one result record of the QR Code, Data Matrix,
// Aztec and MaxiCode symbol decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/detection.h"

namespace brontive::multiformat::qr {

struct Payload {
    std::vector<std::uint8_t> bytes;  // data bytes as encoded, segment after segment
    std::string text;                 // UTF-8 text, segment after segment
    std::optional<StructuredAppend> structured_append;
    std::uint64_t corrected = 0;  // codewords changed by error correction, all blocks
    bool reader_initialization = false;
    bool gs1 = false;
};

}  // namespace brontive::multiformat::qr
