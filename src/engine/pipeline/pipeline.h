// One retail pipeline scan of one image in one effort mode: validation, the RGBA copy of
// retail mode, localisation, the scan policy, the detection core's scan, the rescans and
// recovery passes, and the finishing of the two read lists.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/multi_scan/policy.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/stripes/fit.h"
#include "engine/pipeline/result.h"
#include "engine/scanner.h"
#include "support/expected.h"

namespace brontive::pipeline {

// What differs between the modes' pipelines. Low localises with the stripe detector, scans the
// full frame always, has no region masks and finishes its lists inline; medium localises by
// segment voting and runs the rescans and recovery passes. High and very_high merge stripe and
// voting proposals (cut to `envelope_cap`), refine the first `refined` of them, always scan the
// full frame last and carry a shorter proposal pass; very_high adds a secondary stripe pass over
// large images.
struct Mode {
    candidate_scanner::Mode core;
    bool stripe_localization;
    std::size_t envelope_cap;   // merged stripe and voting proposals kept (high, very_high)
    std::size_t refined;        // envelopes whose refined copy is appended
    std::size_t max_envelopes;  // most envelopes one core scan takes
    bool secondary_stripes;
};

inline constexpr Mode kLow{.core = candidate_scanner::kLow,
                           .stripe_localization = true,
                           .envelope_cap = 0,
                           .refined = 0,
                           .max_envelopes = 32,
                           .secondary_stripes = false};
inline constexpr Mode kMedium{.core = candidate_scanner::kMedium,
                              .stripe_localization = false,
                              .envelope_cap = 0,
                              .refined = 1,
                              .max_envelopes = 32,
                              .secondary_stripes = false};
inline constexpr Mode kHigh{.core = candidate_scanner::kHigh,
                            .stripe_localization = false,
                            .envelope_cap = 16,
                            .refined = 4,
                            .max_envelopes = 32,
                            .secondary_stripes = false};
// Very_high's core takes 63 regions: 50 merged envelopes, the first one's refined copy, and the
// secondary stripe pass's eight proposals with the refined copies of four.
inline constexpr Mode kVeryHigh{.core = candidate_scanner::kVeryHigh,
                                .stripe_localization = false,
                                .envelope_cap = 50,
                                .refined = 1,
                                .max_envelopes = 63,
                                .secondary_stripes = true};

template <const Mode& P>
using Result = engine::Result<P.core>;

using Flags = engine::Flags;

// The switches of the engine flag word, one a byte: the low bit of byte 0 lifts the budgets, of
// byte 1 asks for every symbol, of byte 2 keeps the regions, of byte 3 asks for the report.
Flags flags_of(std::uint32_t word) noexcept;

// The entry: validates the image (a side below 3 -> Parameters, then the layout errors), packs it
// to RGBA in the scanner's reused buffer in retail mode (unless it is packed RGBA already) and runs
// the mode's stage driver with the recovery passes on.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan(engine::Scanner& scanner, const sampling::ImageView& image,
                                          const Flags& flags, std::span<const Quad> hints, bool merge, bool retail);

// The stage driver; crop rescans call it with `retail` and `recovery` off.
template <const Mode& P>
Expected<Result<P>, sampling::Error> scan_prepared(engine::Scanner& scanner, const sampling::ImageView& image,
                                                   const Flags& flags, std::span<const Quad> hints, bool merge,
                                                   bool retail, bool recovery);

// The policy of a medium core scan over `envelopes`: strong and barcode-shaped regions (bit n,
// the full-frame region after the envelopes, is strong), the fixed limits and switches.
// Proposals lying inside a `hints` polygon lose both bits.
multi_scan::ScanPolicy<candidate_scanner::kMedium> scan_policy(const sampling::ImageView& image,
                                                               std::span<const Envelope> envelopes,
                                                               const Flags& flags, std::span<const Quad> hints = {});

// The localisation observer of the stripe grid search: narrow groups shaped like the bars of a
// small code become boxes four times their length, the best four by edge points kept.
struct GridEntry {
    std::uint64_t edges = 0;
    Quad quad;
};
struct GridContext {
    double sx = 1;  // source pixels per raster pixel
    double sy = 1;
    std::vector<GridEntry> grid;
};
void localize(GridContext& context, const stripes::GroupDecision& decision);

// The collector's short retail items as reads, with the frame's barcodes of support above 2
// protected; nothing outside retail mode. A cut collection marks the frame unfinished.
template <candidate_scanner::Mode M>
std::vector<read::Read> finish_retail(region_scan::ScanResult<M>& scan, retail_pipeline::Collector<M>& collector,
                                      const sampling::ImageView& image);

// Finishing of the two lists, in the order the drivers call them.
// EAN-8 and UPC-E reads whose corner mean lies on a primary barcode or an EAN-13 / UPC-A read.
void drop_short_ghosts(std::span<const frame::Barcode> primary, std::vector<read::Read>& reads);
bool same_footprint(const Quad& a, const Quad& b) noexcept;
void merge_cross_list_duplicates(std::span<const frame::Barcode> primary, std::vector<read::Read>& reads);
// Merges the primary list when `merge`, then keeps only its best barcode (the first of equal
// support) unless `multiple`.
template <const Mode& P>
void finish_primary(std::vector<frame::Barcode>& primary, const sampling::ImageView& image, bool merge,
                    bool multiple);

}  // namespace brontive::pipeline
