// A second look at the regions a scan located but could not read, each cropped and enlarged
// twofold. Symbols of one and a half to three pixels a module, softened by defocus, give edges
// that the decoders' run thresholds place a pixel off; at twice the size the same gray levels
// keep two pixels for every one, and the bar widths come out in proportion.
#pragma once

#include <cstdint>

#include "core/sampling/image_view.h"
#include "engine/entry/scanner.h"
#include "engine/formats/mode.h"
#include "support/types.h"

namespace brontive::formats {

// Where `first` (the mode's scan of `image`) read nothing though it located undecoded regions,
// and the mode looks again (FrontMode::enlarged_regions), the first of those regions whose crop
// (signal_recovery::crop_box) holds at most FrontMode::enlarged_max_pixels are each scanned by
// the mode's front again, cropped and enlarged twice. A bar code that stands on too few lines, a
// read whose pattern the source image refutes at its place, any MaxiCode and a UPC-E that is an
// EAN-13's left half are dropped, and so are reads of different texts at one place. A retail
// read is taken only where the crop holds its bars with their quiet zones and the room of an
// add-on where one is or may be; a crop that cuts one is grown once to hold it and scanned again.
// The reads that remain, mapped back into the image, become the outcome's reads; the regions they
// cover are no longer listed as undecoded. Nothing changes otherwise.
void read_enlarged_regions(const FrontMode& mode, engine::Scanner& engine, const sampling::ImageView& image,
                           std::uint32_t flags, std::uint32_t mask, std::uint8_t addon_policy,
                           types::EngineScan& first);

}  // namespace brontive::formats
