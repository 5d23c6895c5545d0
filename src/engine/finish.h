// Finishing steps of the read lists that every front shares.
#pragma once

#include <vector>

#include "engine/read.h"

namespace brontive::formats {

// Add-on policy 2: EAN-13, UPC-A, EAN-8 and UPC-E reads without an add-on are not barcodes.
// With keep_regions set each removed read becomes an undecoded region, in read order.
void require_supplement(std::vector<read::Read>& reads, std::vector<read::Region>& regions, bool keep_regions);

}  // namespace brontive::formats
