// High-level decoding of corrected PDF417 data codewords: text, byte and numeric compaction,
// the reader-initialisation codeword and ECI designators.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brontive::multiformat::pdf417 {

enum class SubMode : std::uint8_t { Alpha, Lower, Mixed, Punctuation };

struct Decoded {
    std::string text;                 // UTF-8, every ECI segment converted
    std::vector<std::uint8_t> bytes;  // the raw byte stream of all segments
    bool reader_initialization = false;
};

// Applies one text-compaction value (0 ... 29) in the current sub-mode: appends a character to
// `bytes` or updates the latched sub-mode or the one-value shift. False for values above 29.
bool text_value(std::uint64_t value, SubMode& latched, std::optional<SubMode>& shift,
                std::vector<std::uint8_t>& bytes);

// Decodes codewords 1 ... length_descriptor - 1 (codeword 0 is the symbol length descriptor
// itself). Nothing when the data are invalid or use features this reader does not support
// (Macro PDF417 control blocks, other ECI forms, reserved codewords).
std::optional<Decoded> decode_codewords(std::span<const std::uint64_t> codewords,
                                        std::uint64_t length_descriptor);

}  // namespace brontive::multiformat::pdf417
