// Where inside a candidate quadrilateral an EAN-13 most plausibly lies, judged from a profile of
// all its pixels: the guard pattern of a whole-symbol model at every width and start, with
// light quiet zones beside it.
#pragma once

#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::lowres::photo {

// At most 3 regions, best first, each with the corner roles of the candidate; no two of them
// have corners within 8 pixels of each other in total. `rotate` also searches the candidate
// turned by -4 and +4 degrees about its centre.
std::vector<Quad> regions(const sampling::ImageView& view, const Quad& quad, bool rotate);

}  // namespace brontive::lowres::photo
