// The one result record of every matrix symbol decoder (QR Code, Data Matrix, Aztec, MaxiCode):
// what the symbol carries once its codewords are corrected and parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/detection.h"

namespace brontive::multiformat::qr {

struct Payload {
    std::vector<std::uint8_t> bytes;  // data bytes as encoded, segment after segment
    std::string text;                 // UTF-8, segment after segment
    std::optional<StructuredAppend> structured_append;
    std::uint64_t corrected = 0;  // codewords changed by error correction, over all blocks
    bool reader_initialization = false;
    bool gs1 = false;  // an FNC1 (GS1) indicator occurred in the data
};

}  // namespace brontive::multiformat::qr
