// The reads of the road without add-ons, made ready for a scan that asked for them.
//
// Under add-on policy 1 or 2 every symbology is read by the multi-format driver, the only reader
// that sees an add-on beside its symbol. The road of policy 0 reads some symbols that the driver
// misses (the retail pipeline's EAN-8 and UPC-E, the linear recovery's width-coded symbols, the
// fast linear path, the matrix recovery), so where the driver leaves the image unread the front
// takes that road's reads as well; beside reads of a mode above low, a lower mode's front looks
// at what is left. Its EAN/UPC reads carry no add-on: each is searched for at the place the read
// symbol fixes, and under policy 2 a symbol without one is not a barcode.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/second_look/add_ons.h"
#include "support/types.h"

namespace brontive::formats {

// Gives every EAN-13, UPC-A, EAN-8 and UPC-E read of `scan` the add-on read at its place, settles
// reads of one symbol that disagree on theirs, and under policy 2 removes the retail reads still
// without one. The report's barcode entries follow the reads, one for one. `refused` holds what
// the image's earlier add-on searches refused (add_ons::read_missing), and takes what these do.
void attach_add_ons(const add_ons::Mode& mode, types::EngineScan& scan, const sampling::ImageView& image,
                    std::uint8_t policy, std::vector<add_ons::Refused>& refused);

}  // namespace brontive::formats
