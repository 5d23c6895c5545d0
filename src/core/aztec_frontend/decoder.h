// The Aztec reading of the detection cores: orientation marks, the mode message, runes and the
// data layers of a sampled module matrix. The cores read symbols exactly as the multi-format
// Aztec decoder does and share its tables; what they add is a caller's expectation (the symbol
// kind and the mode message already read through the same transform) and runes read without
// the multi-format decoder's veto against rings that also read as a compact mode message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/aztec/decode.h"
#include "multiformat/qr/payload.h"
#include "multiformat/reed_solomon/field.h"

namespace brontive::aztec_frontend::decoder {

using multiformat::aztec::ModeMessage;

namespace field {
// GF(16) of the mode message and runes, and the four data-word fields; built once, shared.
const multiformat::reed_binary::Field& F4();
const multiformat::reed_binary::Field& F6();
const multiformat::reed_binary::Field& F8();
const multiformat::reed_binary::Field& F10();
const multiformat::reed_binary::Field& F12();
}  // namespace field

// Whether the twelve orientation modules of the mode ring (radius 5 compact, 7 full) match an
// upright symbol seen under `rotation` clockwise quarter turns after an optional transpose, with
// at most two wrong. False for a length other than size² or a size below 11 (15 full).
bool orientation_valid(std::span<const std::uint8_t> matrix, std::uint64_t size, bool compact,
                       std::uint64_t rotation, bool mirror);
// orientation_valid's and read_mode's compact by name.
using multiformat::aztec::kCompactRing;
using multiformat::aztec::kFullRing;

// The uncorrected 4-bit words of the mode ring of an upright matrix (7 compact, 10 full);
// nothing when the marks or the bull's-eye (at most a tenth of its modules wrong) do not match.
std::optional<std::vector<std::uint16_t>> mode_words(std::span<const std::uint8_t> matrix,
                                                     std::uint64_t size, bool compact);

// The corrected mode message of an upright matrix.
std::optional<ModeMessage> read_mode(std::span<const std::uint8_t> matrix, std::uint64_t size,
                                     bool compact);

// An upright 11 × 11 rune; its text and bytes are the value as three decimal digits.
std::optional<multiformat::qr::Payload> decode_rune(std::span<const std::uint8_t> matrix, std::uint64_t size);

// Symbol kinds a decode may try: 0 full only, 1 compact only, 2 either (compact first).
inline constexpr std::uint8_t kFull = 0;
inline constexpr std::uint8_t kCompact = 1;
inline constexpr std::uint8_t kEither = 2;

// An upright rune (size 11), compact or full symbol. With kind 0 or 1 the caller passes the
// mode message it read before, and only a symbol of that kind showing that very message is
// accepted.
std::optional<multiformat::qr::Payload> decode_matrix_impl(std::span<const std::uint8_t> matrix,
                                              std::uint64_t size, std::uint8_t compact,
                                              const std::optional<ModeMessage>& expected);

}  // namespace brontive::aztec_frontend::decoder
