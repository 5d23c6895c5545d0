// The photo patch scan: reads an EAN-13 from the pixels of one small region by fitting the
// whole 95-module model to finely binned profiles of them. It searches the symbol's two edges,
// the slant of its bars (shear), a bend of the module positions (bow), the normalisation, a
// sharpening gain and the reading direction; decodes the promising hypotheses; keeps the best
// one per digit string; ranks them; and checks the best against subsets of the pixels, fitting
// it once more against all subsets when the first verdict is negative.
#pragma once

#include <map>

#include "core/lowres/photo/types.h"
#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::lowres::photo {

// The best fit found so far for each digit string; iterating yields ascending digit order.
using FitTable = std::map<Digits, Fit>;

// Search grids of one scan. The normal grid is every core's first attempt; the wide one reaches
// further in edges, shear and bow and decodes more candidates.
struct Grid {
    int shear_reach;            // shears -reach .. reach, in module units per unit of height
    double offset_reach;        // start and end offsets -reach .. reach in half-module steps
    double bow_reach;           // bows -reach .. reach in steps of 3
    std::size_t decoded;        // guard candidates decoded per profile
    std::size_t refined;        // best fits refined
};

inline constexpr Grid kNormalGrid{1, 3.0, 12.0, 16, 4};
inline constexpr Grid kWideGrid{2, 6.0, 60.0, 96, 8};

// Decodes one hypothesis on a profile (its geometry set, scores ignored) and enters it in the
// table: inserted when its digits are new, replacing the entry only when its error is strictly
// smaller. A hypothesis that does not decode leaves the table unchanged.
void add_fit(const Profile& profile, const Fit& hypothesis, FitTable& table);

// The search over one region with the normal or the wide grid. Never fails: a region that
// yields nothing gives an empty fits list.
PatchScan scan(const sampling::ImageView& view, const Quad& region, bool wide);

// Whether the best fit of a scan may be reported: a valid check digit, low errors, clear
// margins over every other reading of the region, agreement of both checkerboard halves, light
// quiet zones and the support of at least two strips for every digit without conflicts.
bool accepted(const PatchScan& scan) noexcept;

}  // namespace brontive::lowres::photo
