/*
 * Splits a group of edge points into separate bands by how densely they fill the across axis.
 * append_bands counts the points per raster pixel, smooths the counts with smoothed_histogram and
 * treats each stretch that reaches a threshold as a candidate. Accepted candidates become
 * source-pixel envelopes in one of three lists, and those of a leading parent are also offered to
 * refine_band_angle. The refinement counters live in Fitted, so calls that share one Fitted also
 * share the refinement budget, and earlier calls use it up first.
 */
#include "core/stripes/bands.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/modes.h"
#include "core/stripes/band_angle.h"
#include "support/numeric.h"

namespace brontive::stripes::proposals {

// Mean over up to five neighbouring counters. The window shrinks at the ends and the divisor with
// it: the counters 0, 0, 10, 0, 0 give 3.33, 2.5, 2, 2.5, 3.33.
std::vector<double> smoothed_histogram(std::span<const std::uint64_t> counters) {
    const std::size_t n = counters.size();
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = i >= 2 ? i - 2 : 0;
        const std::size_t to = std::min(i + 3, n);
        std::uint64_t sum = 0;
        for (std::size_t k = from; k < to; ++k) sum += counters[k];
        out[i] = static_cast<double>(sum) / static_cast<double>(to - from);
    }
    return out;
}

template <Mode M>
void append_bands(const Parent& parent, Fitted& fitted, std::vector<Envelope>& private_bands) {
    const double extent = parent.across_extent;
    if (!(extent >= 0.0) || !std::isfinite(extent)) return;
    const Detector& detector = parent.detector;
    if (detector.width == 0 || detector.height == 0) return;

    // How the edge points spread along the bars, one counter per raster pixel of width.
    const std::size_t n = saturate_cast<std::size_t>(std::ceil(extent)) + 1;
    std::vector<std::uint64_t> counters(n, 0);
    for (const EdgePoint& p : parent.points) {
        const double c = parent.cos_angle * p.y - parent.sin_angle * p.x;
        const double offset = std::floor(c - parent.across_min);
        if (std::isnan(offset)) continue;
        // A point slightly before across_min is counted in the first slot, while one beyond the
        // last slot is dropped.
        const std::size_t slot = offset < 0.0 ? 0 : saturate_cast<std::size_t>(offset);
        if (slot < n) ++counters[slot];
    }
    const std::vector<double> smooth = smoothed_histogram(counters);
    double peak = 0.0;
    for (const double v : smooth) peak = std::fmax(peak, v);
    // The peak sets a relative limit and the weight an absolute floor. With weight 1, a peak of 40
    // gives 22, while a peak of 10 gives 12, which no slot reaches, so there are no bands.
    const double threshold = std::fmax(0.55 * peak, 12.0 / parent.weight);

    const Frame frame{parent.cos_angle, parent.sin_angle};
    const std::uint64_t source_width = parent.image.width;
    const std::uint64_t source_height = parent.image.height;
    std::uint64_t accepted = 0;
    std::size_t i = 0;
    while (i < n) {
        while (i < n && smooth[i] < threshold) ++i;
        if (i == n) break;
        std::size_t e = i + 1;
        while (e < n && smooth[e] >= threshold) ++e;
        const std::size_t width = e - i;

        // A stretch wider than 55 percent of the extent is passed over, as it is most of the group
        // and not a part of it: for an extent of 100 the widest band is 55.
        if (width >= 7 && static_cast<double>(width) <= 0.55 * extent) {
            const double from = parent.across_min + static_cast<double>(i);
            const double to = parent.across_min + static_cast<double>(e);
            double amin = std::numeric_limits<double>::infinity();
            double amax = -amin;
            for (const std::size_t m :
                 refinement::band_members(parent.points, parent.cos_angle, parent.sin_angle, from, to)) {
                const double a = frame.along(parent.points[m].x, parent.points[m].y);
                amin = std::fmin(amin, a);
                amax = std::fmax(amax, a);
            }
            const double along = amax - amin;  // -inf without members
            std::vector<Envelope>* destination = nullptr;
            if (along >= 45.0) {
                // The tall test comes first, so a parent that is both tall and leading stores its
                // bands in tall_bands, yet they still get a refinement below. A null destination
                // means the band is rejected.
                if (parent.tall) {
                    const double ratio = along / (to - from);
                    if (ratio >= 0.65 && ratio <= 30.0) destination = &fitted.tall_bands;
                } else {
                    destination = parent.leading ? &private_bands : &fitted.grown_bands;
                }
            }
            if (destination != nullptr) {
                const std::array<Point, 4> frame_corners{Point{amin - 1.0, from}, Point{amax + 1.0, from},
                                                         Point{amax + 1.0, to}, Point{amin - 1.0, to}};
                Envelope band;
                for (std::size_t k = 0; k < 4; ++k)
                    band.quad[k] = to_source(frame.point(frame_corners[k].x, frame_corners[k].y), source_width,
                                             source_height, detector.width, detector.height);
                band.score = parent.score;
                destination->push_back(band);

                if (parent.leading) {
                    // The budget counts attempts, so a refinement that returns nothing uses it up
                    // too. The unturned band is already stored by then and stays beside any turned
                    // one.
                    if (fitted.band_refinements < kBandRefinements) {
                        ++fitted.band_refinements;
                        const double sx = static_cast<double>(source_width) / static_cast<double>(detector.width);
                        const double sy = static_cast<double>(source_height) / static_cast<double>(detector.height);
                        if (auto turned = refinement::refine_band_angle<M>(
                                parent.points, detector.gradient_x, detector.gradient_y, detector.width,
                                Band{amin, amax, from, to}, parent.angle, sx, sy))
                            fitted.refined_bands.push_back(*turned);
                    } else {
                        ++fitted.band_refinements_skipped;
                    }
                }
                // Only stored bands count towards the limit; rejected stretches do not.
                if (++accepted == kBandsPerGroup) break;
            }
        }
        i = e;
    }
}

template void append_bands<kLow>(const Parent&, Fitted&, std::vector<Envelope>&);
template void append_bands<kMedium>(const Parent&, Fitted&, std::vector<Envelope>&);
template void append_bands<kHigh>(const Parent&, Fitted&, std::vector<Envelope>&);
template void append_bands<kVeryHigh>(const Parent&, Fitted&, std::vector<Envelope>&);

}  // namespace brontive::stripes::proposals
