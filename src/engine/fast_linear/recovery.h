// Proposal recovery of the medium, high and very_high modes: localisation proposals that the main
// scan left unread are swept with the fast linear path under one sampling variant, and the reads
// that recovery produces several times are joined where the image between them confirms one
// symbol, or demoted when they only repeat a nearby read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/fast_linear/line.h"
#include "engine/reads/read.h"
#include "support/expected.h"

namespace brontive::fast_linear::recovery {

// Budgets one reconciliation shares among all its bridge attempts.
struct BridgeBudget {
    std::uint64_t samples = 262'144;
    std::uint64_t lines = 256;
};

// Whether two reads of one text (kept `a`, new `b`) are one symbol: every line of a ladder from
// a's centre line to b's (facing: from a's edge facing b to b's edge facing a) must decode the
// text from end to end. Answers the polygon covering both reads.
template <Mode M>
std::optional<read::Polygon> decode_bridge_path(const read::Read& a, const read::Read& b,
                                                const sampling::ImageView& image, Sampler<M>& sampler,
                                                BridgeBudget& budget, bool facing, float amount);
// decode_bridge_path's facing by name.
inline constexpr bool kFacingEdges = true;
inline constexpr bool kCentreLines = false;

// Whether the line from `from` to `to`, sampled at 3 per pixel, reads `a`'s text in `a`'s
// symbology (format_bit) from end to end under one of the three plain thresholds, in either
// direction. A flat or empty line, or a budget short of one line's samples, reads nothing.
template <Mode M>
bool reads_across(const read::Read& a, std::uint32_t format_bit, const sampling::ImageView& image,
                  Sampler<M>& sampler, BridgeBudget& budget, Point from, Point to);

struct Reconciled {
    std::vector<read::Read> reads;
    std::vector<read::Region> regions;
    // Proposal recovery only, one per read: the lines that read it before any restoration (a
    // joined read keeps the larger count). Zero marks a read that only restored profiles show.
    std::vector<std::uint64_t> unrestored;
};

// Walks the reads in order: a read identical to a kept Code 128, Code 39, Code 93 or ITF read is
// joined with it when the image bridges them; a fresh read (index start or later) that overlaps
// such a kept read without bridging is demoted to a region; every other read is kept.
template <Mode M>
Reconciled reconcile_recovered(std::vector<read::Read> reads, std::size_t start, const sampling::ImageView& image,
                               Sampler<M>& sampler, float amount);

// The existing reads followed by the fresh ones, reconciled; only fresh reads can be demoted.
template <Mode M>
Reconciled append_recovered(std::vector<read::Read> existing, std::vector<read::Read> fresh,
                            const sampling::ImageView& image, Sampler<M>& sampler, float amount);

// Sweeps the first 32 proposals with the variant and the format mask; every proposal that gave
// no read becomes an "Unknown" region. Every read comes with its unrestored line count.
template <Mode M>
Expected<Reconciled, sampling::Error> recover_proposals_variant(const sampling::ImageView& image,
                                                                std::span<const Envelope> proposals,
                                                                std::uint32_t formats, Sampler<M>& sampler,
                                                                const Variant& variant);

}  // namespace brontive::fast_linear::recovery
