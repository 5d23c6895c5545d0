// Decoding of one sampled QR Code module matrix: format information, unmasking, block
// de-interleaving, Reed-Solomon correction and payload parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/qr/payload.h"

namespace brontive::multiformat::qr {

// Decodes a dim × dim row-major matrix (nonzero = dark module) in the orientation given; a
// mirrored symbol decodes only after the caller transposes the matrix. Nothing on any failure:
// a dimension that is not 4v + 17 for a version 1 … 40, a length other than dim², no unique
// format word within 3 bits of either copy, a block beyond correction, or an unreadable
// payload. The version comes from the dimension alone.
std::optional<Payload> decode_matrix(std::span<const std::uint8_t> modules, std::uint64_t dim);

// The format word index (level indicator × 8 + mask) nearest to the two 15-bit format copies,
// or nothing when the nearest lies more than 3 bits away or is not unique.
std::optional<unsigned> nearest_format(std::uint16_t copy_a, std::uint16_t copy_b) noexcept;

}  // namespace brontive::multiformat::qr
