// What the photo recovery does differently in the cores that carry it (the low core has
// none). The sampling, the patch scan and its acceptance are the same everywhere; the cores
// differ in how their recovery driver uses them.
#pragma once

#include <cstddef>

#include "core/sampling/mode.h"

namespace brontive::lowres::photo {

struct Mode {
    sampling::Effort effort;
    bool rotate_regions;         // regions() also tries the candidate turned by -4 and +4 degrees
    std::size_t regions_tried;   // regions scanned per orientation of the candidate
    bool wide_retry;             // a region refused with the normal grid is scanned again wide
    // Only candidates with a line that passed a guard test and at most one decoded window whose
    // check digit failed are recovered.
    bool line_gate;
};

}  // namespace brontive::lowres::photo
