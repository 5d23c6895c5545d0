// The very-high core's conflict pre-pass: before the reads of one image are grouped, a read that
// the pixels show to be a false reading of a stronger neighbour is dropped, either because the
// stronger read's bars decode again at its place or because the stronger read's digits explain
// both places clearly better than its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/frame/reconcile.h"
#include "core/modes.h"
#include "core/sampling/image_view.h"

namespace brontive::frame::conflict {

// The smallest unexplained share of the profile's variance when the bar pattern of the digits
// (either way round, a little shifted, stretched or blurred) is fitted to it; +infinity when the
// profile is flat, a digit is above 9 or nothing correlates positively.
double pattern_residual(std::span<const double, 384> values, const candidate_scanner::Digits& digits);

// Budgets and counters the pre-pass draws on: those of the reconciliation.
struct Spending {
    std::uint64_t& checks;
    std::uint64_t& samples;
    std::uint64_t& comparisons;
    std::uint64_t& source_pixels;
};

// Removes from `reads` (sorted, kept in order) the reads marked as false readings.
void drop_false_reads(const sampling::ImageView& image,
                      std::span<const candidate_scanner::Candidate<candidate_scanner::kVeryHigh>> candidates,
                      std::vector<ReadRef>& reads, Spending spending);

}  // namespace brontive::frame::conflict
