// Reading an upright Aztec Code module matrix: orientation marks, the mode message around the
// bull's-eye, runes, the data layers with their Reed-Solomon words, bit stuffing and the
// character modes, down to the payload's bytes and text.
//
// Matrices are n × n bytes, row-major, 1 = dark. "Upright" means the orientation marks sit at
// their canonical corners; the detector turns and mirrors sampled matrices with `orient` first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr/payload.h"
#include "multiformat/reed_solomon/field.h"

namespace brontive::multiformat::aztec {

struct ModeMessage {
    std::uint64_t layers = 0;      // 1 … 4 compact, 1 … 32 full-size
    std::uint64_t data_words = 0;  // data codewords before the check words
    bool reader_initialization = false;

    friend bool operator==(const ModeMessage&, const ModeMessage&) = default;
};

// Side of a full-size symbol of the given layer count, reference-grid lines included.
std::uint64_t full_size(std::uint64_t layers) noexcept;
// Side of a compact symbol of the given layer count.
constexpr std::uint64_t compact_size(std::uint64_t layers) noexcept { return 4 * layers + 11; }

// Canonical (row, column) of an n × n matrix seen under k quarter turns and an optional mirror,
// as the index of the module that holds it: mirror swaps row and column, then each quarter turn
// maps (row, column) to (column, n - 1 - row).
std::uint64_t oriented_index(std::uint64_t n, std::uint64_t row, std::uint64_t column,
                             unsigned k, bool mirror) noexcept;

// The matrix copied into canonical orientation: module (r, c) of the copy is the module at
// oriented_index(n, r, c, k, mirror). Empty when the length is not n × n.
std::vector<std::uint8_t> orient(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                 unsigned k, bool mirror);

// True when at most two of the twelve orientation-mark modules of the mode ring (radius 5 for
// compact symbols and runes, 7 for full-size ones) disagree with an upright symbol seen under
// (k, mirror).
bool orientation_valid(std::span<const std::uint8_t> matrix, std::uint64_t n, bool compact,
                       unsigned k, bool mirror);
// The compact and mirror switches by name.
inline constexpr bool kCompactRing = true;
inline constexpr bool kFullRing = false;
inline constexpr bool kMirrored = true;
inline constexpr bool kUnmirrored = false;

// The 7 (compact) or 10 (full-size) uncorrected 4-bit words of the mode ring, read clockwise
// from the top left; nothing when the marks or the bull's-eye do not match.
std::optional<std::vector<std::uint16_t>> mode_words(std::span<const std::uint8_t> matrix,
                                                     std::uint64_t n, bool compact);

// The corrected mode message.
std::optional<ModeMessage> read_mode(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                     bool compact);

// An 11 × 11 rune: text and bytes are its value as three decimal digits. A ring that also reads
// as a compact mode message is not taken for a rune.
std::optional<qr::Payload> decode_rune(std::span<const std::uint8_t> matrix, std::uint64_t n);

// The rune value of an 11 × 11 ring without asking whether it reads as a mode message too.
std::optional<qr::Payload> read_rune(std::span<const std::uint8_t> matrix, std::uint64_t n);

// A whole upright symbol (rune, compact or full-size).
std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> matrix, std::uint64_t n);

// Which symbol kinds a decode tries, compact before full-size, and the mode message the caller
// has already read (then only symbols with exactly that message are accepted).
struct Expectation {
    bool compact = true;
    bool full = true;
    std::optional<ModeMessage> mode;
};

// A compact or full-size symbol of side 15 … 151 (runes are not tried) under the expectation.
std::optional<qr::Payload> decode_symbol(std::span<const std::uint8_t> matrix, std::uint64_t n,
                                         const Expectation& expected);

// The shared read-only Reed-Solomon fields: GF(16) of the mode message and the data field of a
// layer count (6-bit words up to 2 layers, 8-bit up to 8, 10-bit up to 22, 12-bit beyond).
const reed_binary::Field& mode_field();
const reed_binary::Field& data_field(std::uint64_t layers);

}  // namespace brontive::multiformat::aztec
