// Recognising a retail symbol cut off by the end of a scan line.
//
// A line that stops inside an EAN-13 or EAN-8 holds its quiet zone, start guard, left half and
// centre guard, but no width decoder can read it. From the runs of such a line these functions
// predict how far the symbol, with five modules of quiet zone, reaches beyond the line, so that
// the caller can sample a longer line and decode again. They are the same in every effort mode
// and allocate nothing.
#pragma once

#include <cstdint>
#include <span>

#include "core/multi_profile/runs.h"

namespace brontive::run_ean {

struct MissingAfter {
    bool found = false;
    // Samples by which the symbol plus five modules of quiet zone overruns the profile's end;
    // positive when found, meaningless otherwise.
    float missing = 0.0F;
};

enum : std::uint8_t {
    kExtendBefore = 0,  // the symbol continues before the profile's start
    kExtendAfter = 1,   // ... beyond its end
    kNoExtension = 2,
};

struct PartialExtension {
    std::uint8_t side = kNoExtension;
    float missing = 0.0F;  // samples, as MissingAfter::missing; 0 for kNoExtension
};

// Looks for a quiet space followed by the start guard, left half and centre guard of an EAN-13
// (else of an EAN-8) and, for the first one found, whether the whole symbol fits into the
// profile of `length` samples that the runs cover. Character parity is not tested, so a
// symbol met from its right end counts as well.
MissingAfter missing_after(std::span<const multi_profile::Run> runs, std::uint64_t length) noexcept;

// missing_after on the runs as they are (side kExtendAfter), then on their mirror image (side
// kExtendBefore); kNoExtension when neither finds a cut-off symbol.
PartialExtension partial_extension(std::span<const multi_profile::Run> runs, std::uint64_t length) noexcept;

}  // namespace brontive::run_ean
