// The EAN-8 and UPC-E reads of one profile. Every short-code search of a profile adds to one
// list, and the list itself keeps disagreeing readings out: where two reads of different digits
// or kinds overlap, neither survives and their joint span stays closed for the list's lifetime.
// All detection cores share these records and the insertion rule unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/multi_profile/reads.h"
#include "support/format.h"

namespace brontive::multi_profile::retail_short {

// The kind values are the EAN8 and UPCE bits of the format mask.
inline constexpr std::uint32_t kEan8Kind = format::EAN8;
inline constexpr std::uint32_t kUpcEKind = format::UPCE;
// In the first digit byte of a candidate a short read's kind stands as the kind plus ten.
inline constexpr std::uint32_t kShortCodeOffset = 10;
inline constexpr std::uint32_t kEan8Code = kEan8Kind + kShortCodeOffset;
inline constexpr std::uint32_t kUpcECode = kUpcEKind + kShortCodeOffset;

// The list size every caller asks for.
inline constexpr std::uint64_t kDefaultCap = 64;

// One accepted EAN-8 or UPC-E read. The span runs from the outer edge of the first bar to the
// outer edge of the last bar, each minus 0.5 (sample-centre coordinates), whichever direction
// the symbol was read in.
struct ShortRead {
    // EAN-8: the eight digits, check digit last. UPC-E: number system, six data digits, check.
    std::array<std::uint8_t, 8> digits{};
    double start = 0.0;
    double end = 0.0;
    std::uint32_t kind = 0;  // kEan8Kind or kUpcEKind
    float error = 0.0f;      // mean digit error, lower is better
    float margin = 0.0f;     // smallest digit margin
    bool legacy = false;     // read by the general linear decoder rather than width decoding

    friend bool operator==(const ShortRead&, const ShortRead&) = default;
};

// The short reads of one profile. Counters and the overflow flag only ever grow; `blocked`
// only ever gains entries.
struct ShortReads {
    std::vector<ShortRead> reads;       // insertion order; replacements keep their place
    std::vector<Span> blocked;          // joint spans of reads that disagreed
    std::uint64_t bar_runs = 0;         // bars examined as possible symbol starts
    std::uint64_t windows = 0;          // windows that passed the pre-tests and were decoded
    std::uint64_t measured = 0;         // width sets that reached digit matching
    bool overflow = false;              // a read was refused because `reads` held `cap`
};

// Adds `read` to `list` unless a blocked span or a disagreeing stored read stands against it:
// - a read overlapping a blocked span is dropped;
// - otherwise the first stored read overlapping it decides: same kind and digits, and the new
//   read replaces it only with a strictly smaller error; anything else removes every stored read
//   overlapping the pair's joint span and blocks that span, the new read included in neither;
// - a read overlapping nothing is appended while fewer than `cap` are stored, else `overflow`
//   is set.
// Spans overlap when each starts strictly before the other ends; touching spans do not.
void insert(ShortReads& list, const ShortRead& read, std::uint64_t cap);

}  // namespace brontive::multi_profile::retail_short
