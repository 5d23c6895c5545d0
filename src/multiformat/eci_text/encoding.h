// Text of one payload segment, read in the character set that an Extended Channel
// Interpretation (ECI) assignment number names, or guessed from the bytes when none is in force.
// Every matrix decoder and the PDF417 decoder read their text through this one function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brontive::multiformat::encoding {

// Returns the segment's text as UTF-8, or nothing when the bytes cannot be read in the
// designated character set or the ECI number names no supported set. Only the lowest bit of
// `has_eci` counts; `eci` is ignored without it. Without an ECI the result is always present:
// valid UTF-8 stands as it is, a byte-order mark selects UTF-8 or UTF-16, anything else is
// read as Shift_JIS, and bytes that fail there are read as ISO-8859-1.
std::optional<std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t has_eci,
                                  std::uint64_t eci);

// Appends to `text` the bytes of `bytes` from `segment_start` on, read under the ECI in force
// (the decoders that track ECI switches always pass one, 3 by default); false when they cannot
// be read in it.
bool append_segment(std::string& text, std::span<const std::uint8_t> bytes, std::size_t segment_start,
                    std::uint64_t eci);

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace brontive::multiformat::encoding
