// Finding EAN-8 and UPC-E symbols on the runs of one thresholded profile.
//
// Every bar behind a clear space is a possible start: a window of 43 runs (EAN-8) or 33 runs
// (UPC-E) is measured from it, both quiet zones are checked against its module, and its widths
// are decoded in both reading directions. Windows overlapping an accepted EAN-13 read or a
// conflict span of the profile's EAN-13 result are left alone, and a profile that one EAN-13
// read covers entirely is not searched at all. Reads go into the caller's list through
// `insert`, which settles disagreements; a UPC-E from width decoding is stored only when the
// general linear decoder reads the same digits from the same widths.
//
// The searches are the same in every detection core; the integer and sub-sample forms differ
// only in how a run's edges are read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/multi_profile/reads.h"
#include "core/multi_profile/retail_short/short_reads.h"
#include "core/multi_profile/runs.h"

namespace brontive::multi_profile::retail_short {

// `kinds` is a format mask: bit 4 (EAN8) and bit 8 (UPCE) enable the two layouts, other bits
// are ignored. `cap` is handed to `insert`. Only the accepted reads and the conflict spans of
// `ean13` are read. The searches add to the list's `bar_runs` and `windows`, and through the
// width decoder to `measured`.
void decode_runs(std::span<const Run> runs, std::uint32_t kinds, std::uint64_t cap, const Reads& ean13,
                 ShortReads& list);
void decode_runs(std::span<const SubsampleRun> runs, std::uint32_t kinds, std::uint64_t cap, const Reads& ean13,
                 ShortReads& list);

// The same window test, only at the given start runs, in the given order, and without the
// whole-profile EAN-13 test (callers make it). Indices of run 0 or past the runs are skipped.
void decode_indices(std::span<const Run> runs, std::span<const std::size_t> starts, std::uint32_t kinds,
                    std::uint64_t cap, const Reads& ean13, ShortReads& list);
void decode_indices(std::span<const SubsampleRun> runs, std::span<const std::size_t> starts,
                    std::uint32_t kinds, std::uint64_t cap, const Reads& ean13, ShortReads& list);

// The fallback: EAN-8 and UPC-E read over all runs, forward and reversed, by the general
// linear decoder. Its reads are stored as legacy reads with error 0.12 and margin 0.
void legacy_runs(std::span<const SubsampleRun> runs, std::uint32_t kinds, std::uint64_t cap, const Reads& ean13,
                 ShortReads& list);

// The second opinion on a UPC-E read from widths: true when the general linear decoder, given
// the 33 widths (in the order they were decoded) framed by eight-module quiet zones, reads
// the same eight digits.
bool confirms_upce(std::span<const float> widths, const std::array<std::uint8_t, 8>& digits);

}  // namespace brontive::multi_profile::retail_short
