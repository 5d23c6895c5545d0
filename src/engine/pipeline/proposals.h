// Proposal recovery: localisation proposals whose candidates read nothing are swept again with
// the fast linear path under several sampling variants, and the 13-digit reads that come back
// join the primary list under one admission rule. The medium mode runs a main and a deferred
// pass; the higher modes run a shorter pass inside their stage drivers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/frame/barcode.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/fast_linear/line.h"
#include "engine/pipeline/passes.h"
#include "engine/pipeline/restoration.h"
#include "engine/reads/read.h"

namespace brontive::pipeline {

// No tracks, and guard patterns seen, or no invalid-visual evidence with a confident proposal or
// more than three forward blur windows.
bool shows_evidence(const CandidateEvidence& candidate, double score) noexcept;

// Some protected barcode covers 30 % of the proposal's area.
bool covered(const Quad& proposal, std::span<const frame::Barcode> protected_list) noexcept;

// The proposals with a candidate that shows evidence and that are not covered, most guard
// patterns first, ties in proposal order.
std::vector<restoration::Region> uncovered_proposal_pairs(std::span<const Envelope> proposals,
                                                          std::span<const CandidateEvidence> candidates,
                                                          std::span<const frame::Barcode> protected_list);

// The read overlaps a protected or primary barcode by 0.65 of the smaller area.
bool overlaps_known_barcode(const Quad& polygon, std::span<const frame::Barcode> protected_list,
                            std::span<const frame::Barcode> primary) noexcept;
// A protected or primary barcode with the same digits touches the read.
bool repeats_known_barcode(const Quad& polygon, const std::array<std::uint8_t, 13>& digits,
                           std::span<const frame::Barcode> protected_list,
                           std::span<const frame::Barcode> primary) noexcept;

// Appends the admitted reads to the primary list: support 3, apart from known barcodes, 13
// digits, no repeat of a known barcode, and no repeat of a protected one after the merge traced
// its footprint. The protected list grows with every admission.
void admit_primary_reads(const Passes& passes, const sampling::ImageView& image, std::vector<frame::Barcode>& primary,
                         std::vector<frame::Barcode> protected_list, std::vector<read::Read> reads);

// The medium passes, with the scanner's line sampler. Status 9, or the error kind of a recovery
// or a source check (nothing admitted then). The main pass's runs that admit without a source
// check of their own (the contrast, colour, wide-contrast and band-limited runs) keep only reads
// that some line read before restoration, and no read is admitted where the pass's runs read
// other digits in its place.
template <const fast_linear::Mode& F>
std::uint8_t recover_primary_proposals(const Passes& passes, const sampling::ImageView& image,
                                       std::span<const Envelope> proposals, PassFrame frame,
                                       fast_linear::Sampler<F>& sampler);
template <const fast_linear::Mode& F>
std::uint8_t recover_deferred_proposals(const Passes& passes, const sampling::ImageView& image,
                                        std::span<const Envelope> proposals, PassFrame frame,
                                        fast_linear::Sampler<F>& sampler);

// The high and very_high drivers' pass: the best six uncovered proposals under the contrast
// variant, the best two under the colour variant, admitted without source checks.
template <const fast_linear::Mode& F>
std::uint8_t recover_best_proposals(const Passes& passes, const sampling::ImageView& image,
                                    std::span<const Envelope> proposals, PassFrame frame,
                                    fast_linear::Sampler<F>& sampler);

}  // namespace brontive::pipeline
