// The last look at a scan's reads before they become public: one place in the image holds one
// symbol, and an outline lies on the image. Every road ends here, so a read that one road's
// reconciliation let through is judged by the same rules as every other road's.
#pragma once

#include <vector>

#include "core/sampling/image_view.h"
#include "engine/reads/read.h"

namespace brontive::formats {

// Drops the reads that cannot all be true of the image, keeping the order of the rest:
// - a read whose outline is centred outside the image: its lines ran over pixels beyond the edge;
// - two reads of one linear symbology with different texts whose outlines overlap: both, since
//   support counts repeated looks at one set of bars and cannot tell which reading is right;
// - an EAN-8 or UPC-E read lying inside the outline of a longer read of another linear symbology;
// - an ITF read at the place of a read of another linear symbology with at least its support;
// - an EAN-8 or UPC-E read whose quiet zone holds bars on every probed line, or whose quiet zones
//   both hold a bar (a dark run that ends) on every one, or (a UPC-E whose pattern an EAN-13 may
//   begin with) whose quiet zone on the mean of many lines along its bars holds a bar a good
//   share as deep as the guard's outermost bar beside it (under glare or shade a longer symbol's
//   bars there may stay far lighter than the read's darkest): it was read from inside a longer
//   symbol, whether or not that symbol was read;
// - a retail, ITF, Codabar or Code 128 read of a few pixels a module whose own bars refute its text
//   (`pattern_refutes`): its lines repeat one misreading of the same blurred edges, or read
//   another symbol's bars.
// Then brings every corner of the outlines left within half a pixel of the image. Called before
// a road cuts its list to a single result, so that the cut never keeps one side of a conflict.
void settle_places(std::vector<read::Read>& reads, const sampling::ImageView& image);

// Brings every corner of an outline within half a pixel of the image.
void clamp_to_image(read::Polygon& polygon, const sampling::ImageView& image) noexcept;

}  // namespace brontive::formats
