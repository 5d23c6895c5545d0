// Decoding of one sampled MaxiCode grid: codeword gathering, Reed-Solomon correction of the
// primary and the two interleaved secondary halves, code sets A to E with their shifts, latches,
// ECI designators and numeric shifts, and the structured carrier message of modes 2 and 3.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/maxicode/placement.h"
#include "multiformat/qr/payload.h"

namespace brontive::multiformat::maxicode {

// The 144 six-bit codewords of a 990-module grid (only bit 0 of a module counts, 1 = dark).
std::array<std::uint16_t, kCodewords> gather_codewords(std::span<const std::uint8_t> modules);

// Decodes the 33 × 30 grid (index 30 × row + column). Nothing on any failure: a length other
// than 990, an uncorrectable message, an unknown mode or invalid data.
std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> modules);

// Interprets corrected codewords (all 144, data and check). Exposed so that the code sets can be
// exercised without building whole symbols; `corrected` is left 0.
std::optional<qr::Payload> decode_codewords(const std::array<std::uint16_t, kCodewords>& words);

}  // namespace brontive::multiformat::maxicode
