/*
 * Fits a whole symbol to the pixels of a small candidate that has no tracks. recover() goes
 * through both orientations, scans the best regions of each under the caller's budget and checks
 * an accepted fit against the existing line reads. A surviving fit is rewritten as two line reads
 * for the association. The first region that yields tracks ends the search, while a rejected one
 * passes the turn to the next.
 */
#include "core/lowres/recover.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/candidate_scanner/budgeted_association.h"
#include "core/lowres/photo/mode.h"
#include "core/lowres/photo/patch_scan.h"
#include "core/lowres/photo/regions.h"
#include "core/modes.h"

namespace brontive::lowres {

namespace {

using candidate_scanner::Mode;

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Over 95 modules these lengths are about 0.47 to 2 pixels per module. The area limit also acts
// alone: 190 x 110 fits both ranges but makes 20900.
bool small_enough(double length, double height) {
    return length >= 45 && length <= 190 && height >= 12 && height <= 110 && length * height <= 16000;
}

}  // namespace

template <Mode M>
    requires(M.photo != nullptr)
void recover(const sampling::ImageView& image, candidate_scanner::Candidate<M>& c, std::uint64_t& budget,
             association::Budget& association) {
    constexpr photo::Mode P = *M.photo;
    auto& work = c.work;
    if (c.sampling_error || !c.tracks.empty() || work.low_contrast == work.paths) return;
    if constexpr (P.line_gate) {
        if (work.guard_pass == 0 || work.invalid_visual_seen > 1) return;
    }
    const Quad& q = c.coverage;
    // Shifting the corners by one swaps length and height: a 60 x 40 candidate is tried as it is,
    // then skipped as 40 x 60 because 40 is below 45.
    const std::array<Quad, 2> orientations{q, Quad{{q[1], q[2], q[3], q[0]}}};
    for (std::uint64_t axis = 0; axis < 2; ++axis) {
        const Quad& oriented = orientations[axis];
        if (!small_enough(distance(oriented[0], oriented[1]), distance(oriented[0], oriented[3]))) continue;
        if (budget == 0) {
            ++work.retry_paths_pending;
            return;
        }
        const std::vector<Quad> regions = photo::regions(image, oriented, P.rotate_regions);
        for (std::size_t r = 0; r < std::min(regions.size(), P.regions_tried); ++r) {
            if (budget == 0) {
                ++work.retry_paths_pending;
                return;
            }
            constexpr bool kWidePatch = true;
            constexpr bool kNarrowPatch = false;
            // Callers must see a nonzero budget first, as the unsigned decrement would wrap. A
            // unit is spent whatever the scan finds.
            const auto scanned = [&](bool wide) {
                --budget;
                ++work.retry_paths;
                photo::PatchScan s = photo::scan(image, regions[r], wide);
                work.run_decoder_calls += s.evaluated;
                work.samples += s.pixel_count;
                return s;
            };
            photo::PatchScan scan = scanned(kNarrowPatch);
            if constexpr (P.wide_retry) {
                if (!photo::accepted(scan) && budget != 0) scan = scanned(kWidePatch);
            }
            if (!photo::accepted(scan)) continue;
            const photo::Fit& fit = scan.fits[0];
            // One read on this orientation's axis with a veto or other digits is enough; reads on
            // the other axis do not count.
            const bool contradicted = std::any_of(c.observations.begin(), c.observations.end(), [&](const auto& o) {
                return o.axis == axis && (o.veto || o.digits != fit.digits);
            });
            if (contradicted) {
                ++work.conflicts;
                continue;
            }
            std::array<candidate_scanner::Observation<M>, 2> synthetic{};
            for (std::size_t k = 0; k < 2; ++k) {
                const double o = k == 0 ? 0.225 : 0.775;
                auto& s = synthetic[k];
                // photo::profile() adds shear x (across - 0.5) to positions, so it is taken off
                // again here, and 95 units become 1. With start_offset 1 and shear 4 the two
                // starts are 2.1 / 95 and -0.1 / 95.
                s = candidate_scanner::line_observation<M>(0, o, (fit.start_offset - (o - 0.5) * fit.shear) / 95,
                                                           (95 + fit.end_offset - (o - 0.5) * fit.shear) / 95);
                s.mean_error = fit.mean_error;
                s.margin = fit.min_margin;
                s.digits = fit.digits;
            }
            const auto transform = scan::transform(regions[r]);
            if (!transform) continue;
            const std::span<const candidate_scanner::Observation<M>> reads(synthetic);
            std::vector<candidate_scanner::Track> tracks;
            if constexpr (M.invalid_consensus)
                tracks = candidate_scanner::association::assemble_many_budget_inner(image, *transform, reads, work,
                                                                                    candidate_scanner::association::kPixelSpanRule, association,
                    candidate_scanner::association::kGroupTracksOnly);
            else
                tracks = candidate_scanner::association::assemble_many_budget_options(image, *transform, reads, work,
                                                                                      candidate_scanner::association::kPixelSpanRule, association,
                    candidate_scanner::association::kGroupTracksOnly);
            if (tracks.empty()) continue;
            work.accepted_paths += 2;
            for (auto& t : tracks) {
                // Sets the orientation's index, the same numbering the contradiction test compares
                // with.
                t.axis = axis;
                c.tracks.push_back(t);
            }
            return;
        }
    }
}

// The header only declares the template, so a mode that calls it needs an instantiation here; one
// with a null photo record cannot have any.
template void recover(const sampling::ImageView&, candidate_scanner::Candidate<candidate_scanner::kMedium>&,
                      std::uint64_t&, association::Budget&);
template void recover(const sampling::ImageView&, candidate_scanner::Candidate<candidate_scanner::kHigh>&,
                      std::uint64_t&, association::Budget&);
template void recover(const sampling::ImageView&, candidate_scanner::Candidate<candidate_scanner::kVeryHigh>&,
                      std::uint64_t&, association::Budget&);

}  // namespace brontive::lowres
