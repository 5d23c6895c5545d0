// The last step of a full stripe pass: the fitted proposal lists become the pass's StripeSet.
// Proposals are lengthened where the source shows the bars going on, collinear neighbours are
// bridged, proposals whose axis disagrees with the source gradient are turned, and every
// addition is bounded, with what the bounds cut counted in `dropped`.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "core/stripes/groups.h"
#include "core/stripes/records.h"

namespace brontive::stripes::refinement {

// Indices, in list order, of the proposals whose sides allow a source extension
// (76 <= length <= 400 and 12 <= height <= 200).
std::vector<std::uint64_t> plausible_sizes(const std::vector<Envelope>& pool);

// Whether `inner` lies inside `container`, each corner allowed up to `tolerance` outside every
// edge line. A container without area or with a vanishing edge contains nothing.
bool contains(const Quad& container, const Quad& inner, double tolerance);

// The final selection of one pass; takes over the groups and the fitted lists.
// `scale` is the raster scale of the detector (raster side over source side).
template <Mode M>
StripeSet finish(const sampling::ImageView& source, groups::Groups groups, proposals::Fitted fitted, double scale);

}  // namespace brontive::stripes::refinement
