// Whether an image point belongs to a linear symbol that has already been read.
#pragma once

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"

namespace brontive::detail {

// True when (x, y) lies inside the polygon, or beside its axis (from the middle of side P0-P3 to
// the middle of side P1-P2), within its length and at most min(L / 2, 128) from it, with the bar
// pattern seen along the axis continuing unbroken from the axis out to the point. A read's
// polygon often covers only the band its scanlines crossed while the bars go on above and below.
bool covered(const sampling::ImageView& image, const Quad& polygon, double x, double y);

}  // namespace brontive::detail
