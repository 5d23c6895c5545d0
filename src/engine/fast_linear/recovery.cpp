// Proposal recovery and the reconciliation of recovered reads.
#include "engine/fast_linear/recovery.h"

#include <algorithm>
#include <array>

#include "core/modes.h"
#include "engine/fast_linear/candidate.h"
#include "engine/geometry/quads.h"
#include "engine/modes.h"
#include "support/format.h"

namespace brontive::fast_linear::recovery {

namespace {

// Sweeps proposal quads under one sampling variant and joins repeated reads of a symbol when lines
// decoded across the image connect them. recover_proposals_variant builds a candidate per
// proposal, refines it, gathers plain and confirmed reads, and for a restoring variant hands them
// to reconcile_counted. The other two entry points reach the same walk without line counts, and
// append_recovered also marks where the fresh reads begin. The sampler, the sample budget and the
// refinement state carry over from proposal to proposal, so their order affects what later ones
// can still spend.
bool bridgeable(std::string_view format) {
    return format::in(format, format::ITF | format::Code39 | format::Code93 | format::Code128);
}

// One symbol by everything it says: an absent flag counts as false, and support, polygon,
// axis, error and provenance play no part.
bool identical(const read::Read& a, const read::Read& b) {
    if (a.format != b.format || a.text != b.text || a.bytes != b.bytes || a.ean_add_on != b.ean_add_on) return false;
    if (a.gs1.value_or(false) != b.gs1.value_or(false)) return false;
    if (a.reader_initialization.value_or(false) != b.reader_initialization.value_or(false)) return false;
    if (a.structured_append.has_value() != b.structured_append.has_value()) return false;
    // Presence already matches here, so an empty a means an empty b and neither dereference below
    // meets an empty optional.
    if (!a.structured_append) return true;
    const auto& x = *a.structured_append;
    const auto& y = *b.structured_append;
    return x.index == y.index && x.count == y.count && x.id == y.id && x.parity == y.parity;
}

// Every proposal sweep and its refinement share these for one call.
constexpr std::uint64_t kSweepBudget = 131'072;
constexpr std::uint64_t kRefinementBudget = 32'768;
// Proposals past this count are neither swept nor reported as regions.
constexpr std::size_t kMaxProposals = 32;
constexpr std::array<double, 7> kProbeOffsets{0.08, 0.22, 0.36, 0.50, 0.64, 0.78, 0.92};

// The walk of reconcile_recovered; `counts`, when not empty, holds one count per read and is
// carried along into the kept reads (a join keeps the larger count).
template <Mode M>
Reconciled reconcile_counted(std::vector<read::Read> reads, std::vector<std::uint64_t> counts, std::size_t start,
                             const sampling::ImageView& image, Sampler<M>& sampler, float amount) {
    Reconciled out;
    // Without counts, out.unrestored stays empty; with them it must grow in step with out.reads.
    const bool counted = counts.size() == reads.size() && !counts.empty();
    // An image with an unusable layout cannot be sampled for bridging, so the reads go back as
    // they came, with no join and no demotion.
    if (sampling::layout_error(image)) {
        out.reads = std::move(reads);
        if (counted) out.unrestored = std::move(counts);
        return out;
    }
    // One budget serves the whole walk, so pairs met early can leave less for later ones.
    BridgeBudget budget;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        read::Read& n = reads[i];
        if (out.reads.empty()) {
            out.reads.push_back(std::move(n));
            if (counted) out.unrestored.push_back(counts[i]);
            continue;
        }
        bool doubtful = false;
        bool joined = false;
        for (std::size_t kept = 0; kept < out.reads.size(); ++kept) {
            // This reference into out.reads holds because the vector does not grow until the inner
            // loop has ended.
            read::Read& k = out.reads[kept];
            if (!bridgeable(k.format) || !identical(k, n)) continue;
            // Only fresh reads can become doubtful: with start 3, reads 0 to 2 may still be joined
            // but are never demoted. The overlap is measured before a join replaces the kept
            // polygon.
            const bool overlapping =
                i >= start && geometry::overlap_quads(Quad::from_coordinates(k.polygon),
                                                      Quad::from_coordinates(n.polygon))
                                      .first > 0.0;
            auto bridged = decode_bridge_path<M>(k, n, image, sampler, budget, kCentreLines, amount);
            if (!bridged) bridged = decode_bridge_path<M>(k, n, image, sampler, budget, kFacingEdges, amount);
            if (bridged) {
                k.polygon = *bridged;
                // The larger support is taken, not the sum: supports 5 and 3 give 5.
                k.support = std::max(k.support, n.support);
                if (counted) out.unrestored[kept] = std::max(out.unrestored[kept], counts[i]);
                joined = true;
                break;
            }
            // A failed bridge does not end the search, because a later kept read may still join
            // this one and a join outweighs the doubt.
            doubtful = doubtful || overlapping;
        }
        if (joined) continue;
        if (doubtful) {
            out.regions.push_back(read::Region::demoted(n));
        } else {
            out.reads.push_back(std::move(n));
            if (counted) out.unrestored.push_back(counts[i]);
        }
    }
    return out;
}

}  // namespace

template <Mode M>
Reconciled reconcile_recovered(std::vector<read::Read> reads, std::size_t start, const sampling::ImageView& image,
                               Sampler<M>& sampler, float amount) {
    return reconcile_counted<M>(std::move(reads), {}, start, image, sampler, amount);
}

template <Mode M>
Reconciled append_recovered(std::vector<read::Read> existing, std::vector<read::Read> fresh,
                            const sampling::ImageView& image, Sampler<M>& sampler, float amount) {
    // The size must be taken before the insert: with 4 existing and 2 fresh reads, the fresh ones
    // are indices 4 and 5.
    const std::size_t start = existing.size();
    existing.insert(existing.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    return reconcile_recovered<M>(std::move(existing), start, image, sampler, amount);
}

template <Mode M>
Expected<Reconciled, sampling::Error> recover_proposals_variant(const sampling::ImageView& image,
                                                                std::span<const Envelope> proposals,
                                                                std::uint32_t formats, Sampler<M>& sampler,
                                                                const Variant& variant) {
    if (const auto error = sampling::layout_error(image)) return unexpected(*error);
    require_known<M>(variant);
    // Zero for the colour-limited and inverted variants, which therefore skip the joining step at
    // the end.
    const float strength = restoration_strength(variant);
    std::vector<read::Read> plain, confirmed;
    UnrestoredLines unrestored;
    std::vector<read::Region> regions;
    std::uint64_t budget = kSweepBudget;
    Refinement refinement{kRefinementBudget, 0, kRefinementBudget, 0};

    const std::size_t count = std::min(proposals.size(), kMaxProposals);
    for (std::size_t p = 0; p < count; ++p) {
        const Envelope& proposal = proposals[p];
        Candidate c = Candidate::fresh(image, proposal.quad, formats, variant, budget);

        // A first line that reads anything is enough to go on; a proposal that all seven probe
        // lines miss is reported at once and skips the full sweep and the refinement.
        if (variant.kind == Kind::BandLimited) {
            const std::vector<float> saved = sampler.widths;
            bool found = false;
            for (double o : kProbeOffsets) {
                sample_line_density<M>(c, sampler, kPlainLine, o);
                if (!c.reads.empty()) {
                    found = true;
                    break;
                }
            }
            // The probe is undone completely. Leftover reads would count as extra support,
            // leftover offsets would use up line numbers, and the outer budget, untouched so far,
            // gives back the samples spent.
            sampler.widths = saved;
            c.reads.clear();
            c.offsets.clear();
            c.budget = budget;
            c.restored = 0;
            if (!found) {
                regions.push_back(read::Region::proposal(proposal.quad.coordinates()));
                continue;
            }
        }

        for (double o : kStandardOffsets) sample_line_density<M>(c, sampler, kPlainLine, o);
        // Taken over before refinement, which draws on its own budget, so the next proposal starts
        // from what the sweep alone left.
        budget = c.budget;
        // The combined total of both lists shows whether this proposal added a read, whichever
        // list received it.
        const std::size_t before = plain.size() + confirmed.size();
        const bool confirm = refine<M>(c, sampler, refinement) != 0;
        append_confirmed<M>(std::move(c), confirm, plain, confirmed, &unrestored);
        if (plain.size() + confirmed.size() == before)
            regions.push_back(read::Region::proposal(proposal.quad.coordinates()));
    }

    std::vector<read::Read> reads = std::move(plain);
    reads.insert(reads.end(), std::make_move_iterator(confirmed.begin()), std::make_move_iterator(confirmed.end()));
    // Plain before confirmed, the same order as the reads above, so that counts[i] belongs to
    // reads[i].
    std::vector<std::uint64_t> counts = std::move(unrestored.plain);
    counts.insert(counts.end(), unrestored.confirmed.begin(), unrestored.confirmed.end());
    if (strength > 0.0f) {
        // A start beyond every read: joins only, no read is demoted.
        constexpr std::size_t kNoFreshReads = static_cast<std::size_t>(-1);
        Reconciled joined =
            reconcile_counted<M>(std::move(reads), std::move(counts), kNoFreshReads, image, sampler, strength);
        // The joined regions are left out because nothing is demoted with that start, so the list
        // is empty.
        reads = std::move(joined.reads);
        counts = std::move(joined.unrestored);
    }
    return Reconciled{std::move(reads), std::move(regions), std::move(counts)};
}

// Not for low: the low fronts run no recovery pass, so nothing instantiates it there.
#define BRONTIVE_FAST_LINEAR_RECOVERY(M)                                                                        \
    template Reconciled reconcile_recovered<M>(std::vector<read::Read>, std::size_t, const sampling::ImageView&, \
                                               Sampler<M>&, float);                                            \
    template Reconciled append_recovered<M>(std::vector<read::Read>, std::vector<read::Read>,                    \
                                            const sampling::ImageView&, Sampler<M>&, float);                   \
    template Expected<Reconciled, sampling::Error> recover_proposals_variant<M>(                                \
        const sampling::ImageView&, std::span<const Envelope>, std::uint32_t, Sampler<M>&, const Variant&);
// The template bodies live in this source file, so a mode without a line here would leave its
// callers unresolved at link time.
BRONTIVE_FAST_LINEAR_RECOVERY(kMedium)
BRONTIVE_FAST_LINEAR_RECOVERY(kHigh)
BRONTIVE_FAST_LINEAR_RECOVERY(kVeryHigh)
#undef BRONTIVE_FAST_LINEAR_RECOVERY

}  // namespace brontive::fast_linear::recovery
