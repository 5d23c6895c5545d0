// The last chance of a small candidate on which no scan line found an EAN-13 track: the symbol
// is fitted as a whole to the candidate's pixels, and an accepted fit that no line contradicts
// becomes two synthetic scan-line reads whose association gives the candidate its tracks.
#pragma once

#include <cstdint>

#include "core/candidate_scanner/records.h"
#include "core/sampling/image_view.h"

namespace brontive::lowres {

// Tries the candidate in its two orientations; each photo scan takes one unit of `budget`.
// Tracks made are appended to the candidate's; the association is paid from `association`.
template <candidate_scanner::Mode M>
    requires(M.photo != nullptr)
void recover(const sampling::ImageView& image, candidate_scanner::Candidate<M>& candidate, std::uint64_t& budget,
             association::Budget& association);

}  // namespace brontive::lowres
