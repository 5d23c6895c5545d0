// Band proposals: a group much wider across the bars than one symbol (two symbols one above the
// other, or a symbol with its text lines) is cut into at most two strips densely filled with
// edges, each a proposal of its own; bands of leading groups may also get a re-oriented copy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/stripes/records.h"

namespace brontive::stripes::proposals {

// The group as the fitting hands it over, borrowed for one call.
struct Parent {
    const sampling::ImageView& image;  // only its width and height are used
    std::span<const EdgePoint> points;
    double angle;  // the group's refined angle
    double cos_angle;
    double sin_angle;
    double across_extent;  // T
    double across_min;     // smallest across coordinate of the points
    double score;          // the group's score, kept by its bands
    double weight;         // what each edge point stands for (1, or 4 with sparse sampling)
    const Detector& detector;
    bool leading;
    bool tall;
};

// Most bands cut from one group, and most orientation refinements of bands in one fit call.
inline constexpr std::uint64_t kBandsPerGroup = 2;
inline constexpr std::uint64_t kBandRefinements = 8;

// Cuts the parent's bands: tall parents' bands go to `tall_bands`, other leading parents' to
// `private_bands` (which the fitting appends to `leading` at its end), the rest to
// `grown_bands`. Bands of leading parents are offered to the orientation refinement while
// `band_refinements` is below 8 (a turned copy goes to `refined_bands`); later ones raise
// `band_refinements_skipped`.
template <Mode M>
void append_bands(const Parent& parent, Fitted& fitted, std::vector<Envelope>& private_bands);

// The mean of each counter and its two neighbours either side, using fewer at the ends.
std::vector<double> smoothed_histogram(std::span<const std::uint64_t> counters);

}  // namespace brontive::stripes::proposals
