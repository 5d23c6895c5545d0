/*
 * Sweeps localisation proposals again under sampling variants and turns the 13-digit reads that
 * survive into primary barcodes. Each pass picks envelopes by pairing proposal i with candidate i,
 * runs them through the fast linear recovery with the caller's sampler, filters the reads and ends
 * in `admit`, the one place where this code appends to the primary list. The medium passes also
 * test reads against the source image; the shorter pass for the higher modes relies on the
 * admission rule alone. Sweeps and checks come before admission, so an error returns with the
 * primary list as it was.
 */
#include "engine/pipeline/proposals.h"

#include <algorithm>

#include "core/modes.h"
#include "engine/fast_linear/recovery.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/merge.h"
#include "engine/modes.h"
#include "engine/pipeline/evidence.h"
#include "support/numeric.h"

namespace brontive::pipeline {
namespace {

// Returned both when a pass admitted reads and when it found nothing to do, so a caller learns the
// outcome from the primary list, not from the status.
constexpr std::uint8_t kGoOn = sampling::kNoErrorStatus;
constexpr std::uint32_t kEan13Only = 1;

using fast_linear::Variant;

template <const fast_linear::Mode& F>
Expected<std::vector<read::Read>, sampling::Error> recover(const sampling::ImageView& image,
                                                           std::span<const Envelope> envelopes,
                                                           fast_linear::Sampler<F>& sampler, const Variant& variant) {
    auto found = fast_linear::recovery::recover_proposals_variant<F>(image, envelopes, kEan13Only, sampler, variant);
    if (!found) return unexpected(found.error());
    return std::move(found->reads);
}

// A run of the unchecked steps: its reads, and apart the ones that no line read before
// restoration. Sharpening an echoed symbol turns the weaker copy of every edge into bars of its
// own, and the lines can then agree on other digits that the source's own bars never show; such
// a read is kept only as a witness of what the pass saw there.
struct CheckedRun {
    std::vector<read::Read> reads;
    std::vector<read::Read> restored_only;

    // Both lists appended to the reads the pass has seen.
    void witness(std::vector<read::Read>& seen) const {
        seen.insert(seen.end(), reads.begin(), reads.end());
        seen.insert(seen.end(), restored_only.begin(), restored_only.end());
    }
};

// Splits one sweep's reads by `unrestored`, whose count at index i belongs to read i. Zero, or no
// entry at that index, sends a read to `restored_only`: with counts {2, 0} and three reads, the
// first may be admitted and the other two only bear witness.
template <const fast_linear::Mode& F>
Expected<CheckedRun, sampling::Error> recover_with_source_lines(const sampling::ImageView& image,
                                                                std::span<const Envelope> envelopes,
                                                                fast_linear::Sampler<F>& sampler,
                                                                const Variant& variant) {
    auto found = fast_linear::recovery::recover_proposals_variant<F>(image, envelopes, kEan13Only, sampler, variant);
    if (!found) return unexpected(found.error());
    CheckedRun run;
    for (std::size_t i = 0; i < found->reads.size(); ++i) {
        const bool seen_plain = i < found->unrestored.size() && found->unrestored[i] > 0;
        (seen_plain ? run.reads : run.restored_only).push_back(std::move(found->reads[i]));
    }
    return run;
}

// Whether some read the pass saw has other digits in the place of this one (0.65 of the smaller
// area): two digit strings for one symbol leave both in doubt, and neither is admitted.
bool contested(const read::Read& r, std::span<const read::Read> seen) {
    const Quad polygon = Quad::from_coordinates(r.polygon);
    return std::any_of(seen.begin(), seen.end(), [&](const read::Read& s) {
        return s.text != r.text &&
               geometry::overlap_quads(polygon, Quad::from_coordinates(s.polygon)).first >= 0.65;
    });
}

// `seen` may hold the tested reads themselves: equal text never contests, so a read does not knock
// itself out.
void drop_contested(std::vector<read::Read>& reads, std::span<const read::Read> seen) {
    std::erase_if(reads, [&](const read::Read& r) { return contested(r, seen); });
}

std::vector<Envelope> first_envelopes(std::span<const restoration::Region> regions, std::size_t count) {
    std::vector<Envelope> out;
    for (std::size_t i = 0; i < regions.size() && i < count; ++i) out.push_back(regions[i].proposal);
    return out;
}

// The admission rule with a protected list that grows with every admitted read.
void admit(const Passes& passes, const sampling::ImageView& image, std::vector<frame::Barcode>& primary,
           std::vector<frame::Barcode>& guarded, std::span<const read::Read> reads) {
    // Order matters: an admitted read guards its place against those after it. If two variants
    // read one symbol, the first read is added and the second falls to the overlap test.
    for (const read::Read& r : reads) {
        if (r.support < 3) continue;
        const Quad polygon = Quad::from_coordinates(r.polygon);
        if (overlaps_known_barcode(polygon, guarded, primary)) continue;
        const auto digits = source_evidence::read_digits(r);
        if (!digits) continue;
        // An overlap of 0.1 passes the test above, but with equal digits it is a repeat.
        if (repeats_known_barcode(polygon, *digits, guarded, primary)) continue;
        const frame::Barcode entry{{}, polygon, r.support, r.axis.value_or(0), *digits};
        // The merge gets a list of one, so it can change the read's outline without joining it to
        // other barcodes. The new outline may touch a guarded barcode that the read's own polygon
        // missed, hence the second repeat test.
        std::vector<frame::Barcode> merged{entry};
        linear_duplicates::merge_primary(*passes.duplicates, merged, image);
        const bool repeats = std::any_of(merged.begin(), merged.end(), [&](const frame::Barcode& m) {
            return std::any_of(guarded.begin(), guarded.end(), [&](const frame::Barcode& g) {
                return g.digits == m.digits && geometry::overlap_quads(m.polygon, g.polygon).first > 0;
            });
        });
        if (repeats) continue;
        // The guard list takes the merged form, the primary list the read's own polygon; later
        // reads are tested against both.
        guarded.insert(guarded.end(), merged.begin(), merged.end());
        primary.push_back(entry);
    }
}

void append(std::vector<read::Read>& to, std::vector<read::Read>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

bool shows_evidence(const CandidateEvidence& c, double score) noexcept {
    if (c.tracks) return false;
    return c.guard_pass > 0 ||
           (c.invalid_visual_seen == 0 && c.invalid_veto_reads == 0 && (score >= 0.95 || c.forward_blur_windows > 3));
}

// Shares under several barcodes are not added up: 0.2 of the proposal under each of two leaves it
// uncovered.
bool covered(const Quad& proposal, std::span<const frame::Barcode> protected_list) noexcept {
    return std::any_of(protected_list.begin(), protected_list.end(), [&](const frame::Barcode& b) {
        return geometry::overlap_quads(proposal, b.polygon).second >= 0.3;
    });
}

std::vector<restoration::Region> uncovered_proposal_pairs(std::span<const Envelope> proposals,
                                                          std::span<const CandidateEvidence> candidates,
                                                          std::span<const frame::Barcode> protected_list) {
    std::vector<restoration::Region> out;
    // The shorter list sets the end. Each region keeps its index because the sort needs it to find
    // the candidate again once regions have moved: guard counts 1, 3, 1 give the order 1, 0, 2.
    for (std::size_t i = 0; i < proposals.size() && i < candidates.size(); ++i)
        if (shows_evidence(candidates[i], proposals[i].score) && !covered(proposals[i].quad, protected_list))
            out.push_back({i, proposals[i]});
    std::stable_sort(out.begin(), out.end(), [&](const restoration::Region& a, const restoration::Region& b) {
        return candidates[a.index].guard_pass > candidates[b.index].guard_pass;
    });
    return out;
}

bool overlaps_known_barcode(const Quad& polygon, std::span<const frame::Barcode> protected_list,
                            std::span<const frame::Barcode> primary) noexcept {
    // Digits play no part here: a read that disagrees with a known barcode in the same place is
    // dropped too, so the known one stands.
    const auto near = [&](const frame::Barcode& b) { return geometry::overlap_quads(polygon, b.polygon).first >= 0.65; };
    return std::any_of(protected_list.begin(), protected_list.end(), near) ||
           std::any_of(primary.begin(), primary.end(), near);
}

bool repeats_known_barcode(const Quad& polygon, const std::array<std::uint8_t, 13>& digits,
                           std::span<const frame::Barcode> protected_list,
                           std::span<const frame::Barcode> primary) noexcept {
    const auto same = [&](const frame::Barcode& b) {
        return b.digits == digits && geometry::overlap_quads(polygon, b.polygon).first > 0;
    };
    return std::any_of(protected_list.begin(), protected_list.end(), same) ||
           std::any_of(primary.begin(), primary.end(), same);
}

// The protected list comes by value: `admit` extends this copy, and the additions end with the
// call.
void admit_primary_reads(const Passes& passes, const sampling::ImageView& image, std::vector<frame::Barcode>& primary,
                         std::vector<frame::Barcode> protected_list, std::vector<read::Read> reads) {
    admit(passes, image, primary, protected_list, reads);
}

template <const fast_linear::Mode& F>
std::uint8_t recover_primary_proposals(const Passes& passes, const sampling::ImageView& image,
                                       std::span<const Envelope> proposals, PassFrame frame,
                                       fast_linear::Sampler<F>& sampler) {
    if (!passes.proposal_passes) return kGoOn;
    std::vector<frame::Barcode> guarded = restoration::protected_list(passes, frame.primary, image);
    // These proposals, two at most, serve five sweeps: the three below and the two of the last
    // stage.
    const std::vector<Envelope> best =
        first_envelopes(uncovered_proposal_pairs(proposals, frame.candidates, guarded), 2);

    // Every read the runs produced, admitted or not, to find the places they disagree on.
    std::vector<read::Read> seen;
    std::vector<read::Read> early;
    for (const Variant& v : {Variant::contrast(0.0f), Variant::contrast(1.0f), Variant::color_limited(2)}) {
        auto run = recover_with_source_lines<F>(image, best, sampler, v);
        if (!run) return sampling::error_code(run.error());
        // Copies the reads before `append` moves them out. Those in `restored_only` never reach
        // `early`, so they can block a read without being admitted.
        run->witness(seen);
        append(early, std::move(run->reads));
    }

    // A wider choice than `best`: it asks for no evidence, just no tracks and no cover, and takes
    // the first eight in proposal order.
    std::vector<Envelope> uncovered;
    for (std::size_t i = 0; i < proposals.size() && i < frame.candidates.size() && uncovered.size() < 8; ++i)
        if (!frame.candidates[i].tracks && !covered(proposals[i].quad, guarded)) uncovered.push_back(proposals[i]);
    auto late = recover<F>(image, uncovered, sampler, Variant::highpass(1.5f));
    if (!late) return sampling::error_code(late.error());
    // The ghost variants run just when the highpass sweep read nothing; reads that fail the checks
    // further down still count here.
    if (late->empty()) {
        std::vector<Envelope> blurred;
        for (const Envelope& e : uncovered) {
            if (blurred.size() == 4) break;
            // `uncovered` holds envelopes without their index, so the candidate is found again by
            // quad. Of proposals with equal quads, the first one's candidate speaks for all.
            const auto same = std::find_if(proposals.begin(), proposals.end(),
                                           [&](const Envelope& p) { return p.quad == e.quad; });
            const auto index = static_cast<std::size_t>(same - proposals.begin());
            if (index >= frame.candidates.size()) continue;
            const CandidateEvidence& c = frame.candidates[index];
            // Looser than `shows_evidence`: two forward blur windows are enough, where four are
            // needed there, and the invalid counts are not looked at.
            if (c.guard_pass > 0 || c.forward_blur_windows > 1) blurred.push_back(e);
        }
        if (!blurred.empty()) {
            late = recover<F>(image, blurred, sampler, Variant::deghost(Variant::kGhostForward));
            // `late` is tested first because a failed run has no list to ask; the line after
            // catches an error of either ghost run.
            if (late && late->empty()) late = recover<F>(image, blurred, sampler, Variant::deghost(Variant::kGhostReversed));
            if (!late) return sampling::error_code(late.error());
        }
    }

    // Copied before the loop moves reads out of `late`. Reads that the checks refuse stay in
    // `seen` and can still contest others.
    seen.insert(seen.end(), late->begin(), late->end());
    for (read::Read& r : *late) {
        const auto digits = source_evidence::read_digits(r);
        if (!digits) continue;
        const Quad polygon = Quad::from_coordinates(r.polygon);
        // A read with support 4 must agree with the source and not be contradicted by it; one with
        // support 5 faces the second test alone.
        if (r.support <= 4 && !source_evidence::recovered_ean_source_agreement(image, polygon, *digits)) continue;
        auto refuted = source_evidence::source_contradiction(image, polygon, *digits, sampler);
        // An empty `refuted` is a check that failed and ends the pass; a true value inside it
        // drops just this read.
        if (!refuted) return sampling::error_code(refuted.error());
        if (!*refuted) early.push_back(std::move(r));
    }
    // Waits until `seen` holds every run so far, since a late read can contest an early one and
    // the other way round.
    drop_contested(early, seen);
    admit(passes, image, frame.primary, guarded, early);
    // Looks at the whole primary list, so barcodes it held before this pass also end it here.
    if (!frame.primary.empty()) return kGoOn;

    for (const Variant& v : {Variant::contrast_wide(), Variant::band_limited(1.5)}) {
        auto run = recover_with_source_lines<F>(image, best, sampler, v);
        if (!run) return sampling::error_code(run.error());
        run->witness(seen);
        drop_contested(run->reads, seen);
        auto confirmed = source_evidence::independently_confirmed_ean_reads(image, std::move(run->reads), sampler);
        if (!confirmed) return sampling::error_code(confirmed.error());
        // The first variant with confirmed reads ends the pass, even if the admission rule then
        // turns them all down.
        if (confirmed->empty()) continue;
        admit_primary_reads(passes, image, frame.primary, restoration::protected_list(passes, frame.primary, image),
                            std::move(*confirmed));
        return kGoOn;
    }
    return kGoOn;
}

template <const fast_linear::Mode& F>
std::uint8_t recover_deferred_proposals(const Passes& passes, const sampling::ImageView& image,
                                        std::span<const Envelope> proposals, PassFrame frame,
                                        fast_linear::Sampler<F>& sampler) {
    if (!passes.proposal_passes) return kGoOn;
    // Ranked like the main pass's choice but without the coverage test; its first two entries are
    // the proposals this pass leaves out.
    std::vector<restoration::Region> evidence;
    for (std::size_t i = 0; i < proposals.size() && i < frame.candidates.size(); ++i)
        if (shows_evidence(frame.candidates[i], proposals[i].score)) evidence.push_back({i, proposals[i]});
    std::stable_sort(evidence.begin(), evidence.end(), [&](const auto& a, const auto& b) {
        return frame.candidates[a.index].guard_pass > frame.candidates[b.index].guard_pass;
    });
    const auto remembered = [&](std::size_t i) {
        for (std::size_t k = 0; k < evidence.size() && k < 2; ++k)
            if (evidence[k].index == i) return true;
        return false;
    };
    std::vector<Envelope> others;
    for (std::size_t i = 0; i < proposals.size() && i < frame.candidates.size(); ++i)
        if (!remembered(i) && proposals[i].score >= 0.75 && !frame.candidates[i].tracks)
            others.push_back(proposals[i]);
    // The arguments are swapped so that the highest score comes first; the cut to two then drops
    // the lowest.
    std::stable_sort(others.begin(), others.end(),
                     [](const Envelope& a, const Envelope& b) { return total_order_less(b.score, a.score); });
    if (others.size() > 2) others.resize(2);

    auto reads = recover<F>(image, others, sampler, Variant::band_limited(0.75));
    if (!reads) return sampling::error_code(reads.error());
    std::vector<read::Read> merged =
        linear_duplicates::merge_reads(*passes.duplicates, std::move(*reads), image, linear_duplicates::kWithoutCode93,
                                       linear_duplicates::kOutlinesOfMergesOnly);
    // No read, or two that the merge did not join, ends the pass with nothing admitted.
    if (merged.size() != 1) return kGoOn;
    const read::Read& only = merged.front();
    const auto digits = source_evidence::read_digits(only);
    if (!digits || only.support < 4) return kGoOn;
    const Quad polygon = Quad::from_coordinates(only.polygon);
    // Asked for at every support, unlike in the main pass, which skips it from 5 up.
    if (!source_evidence::recovered_ean_source_agreement(image, polygon, *digits)) return kGoOn;
    auto refuted = source_evidence::source_contradiction(image, polygon, *digits, sampler);
    if (!refuted) return sampling::error_code(refuted.error());
    if (*refuted) return kGoOn;
    // `only` refers into `merged`, so the move has to come after its last use.
    admit_primary_reads(passes, image, frame.primary, restoration::protected_list(passes, frame.primary, image),
                        std::move(merged));
    return kGoOn;
}

template <const fast_linear::Mode& F>
std::uint8_t recover_best_proposals(const Passes& passes, const sampling::ImageView& image,
                                    std::span<const Envelope> proposals, PassFrame frame,
                                    fast_linear::Sampler<F>& sampler) {
    // Unlike the medium passes, this one does not look at `proposal_passes`: calling it is enough
    // to run it.
    std::vector<frame::Barcode> guarded = restoration::protected_list(passes, frame.primary, image);
    const std::vector<Envelope> best =
        first_envelopes(uncovered_proposal_pairs(proposals, frame.candidates, guarded), 6);
    auto reads = recover<F>(image, best, sampler, Variant::contrast(0.0f));
    if (!reads) return sampling::error_code(reads.error());
    auto colour = recover<F>(image, std::span<const Envelope>(best).first(std::min<std::size_t>(best.size(), 2)),
                             sampler, Variant::color_limited(2));
    if (!colour) return sampling::error_code(colour.error());
    // Contrast reads stay in front, so they take the place where both variants read a symbol.
    // Admitting once, after both sweeps, keeps an error in the second from leaving half a result.
    append(*reads, std::move(*colour));
    admit(passes, image, frame.primary, guarded, *reads);
    return kGoOn;
}

// The template bodies live in this source file, so a mode needs its instantiation here before
// other files can link to a pass.
template std::uint8_t recover_primary_proposals<fast_linear::kMedium>(const Passes&, const sampling::ImageView&,
                                                                      std::span<const Envelope>, PassFrame,
                                                                      fast_linear::Sampler<fast_linear::kMedium>&);
template std::uint8_t recover_deferred_proposals<fast_linear::kMedium>(const Passes&, const sampling::ImageView&,
                                                                       std::span<const Envelope>, PassFrame,
                                                                       fast_linear::Sampler<fast_linear::kMedium>&);
template std::uint8_t recover_best_proposals<fast_linear::kHigh>(const Passes&, const sampling::ImageView&,
                                                                 std::span<const Envelope>, PassFrame,
                                                                 fast_linear::Sampler<fast_linear::kHigh>&);
template std::uint8_t recover_best_proposals<fast_linear::kVeryHigh>(const Passes&, const sampling::ImageView&,
                                                                     std::span<const Envelope>, PassFrame,
                                                                     fast_linear::Sampler<fast_linear::kVeryHigh>&);

}  // namespace brontive::pipeline
