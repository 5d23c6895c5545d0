// Seed points of the detail search: strongly striped, well separated blocks, and the reading
// direction at a point.
#pragma once

#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/detail/records.h"
#include "engine/reads/read.h"

namespace brontive::detail {

// Centres of 24 x 24 blocks whose gradients (a coarse structure tensor on a 4-pixel lattice)
// share one orientation strongly, strongest first, at least 128 pixels apart, at most the mode's
// seed count. Empty for an image of 25 pixels or less in either direction.
std::vector<Seed> seeds(const Mode& mode, const sampling::ImageView& image);

// The dominant gradient orientation in [-pi/2, pi/2] of the 24 x 24 pixels around (x, y), from
// full-resolution Scharr gradients: across a linear symbol, its reading direction. Not a number
// when the window is empty (a point far outside the image).
double refined_angle(const sampling::ImageView& image, double x, double y);

// The rectangle of 2 half_length x 2 half_width centred on c: its first side runs along
// (cos angle, sin angle), across the bars of a symbol read in that direction.
Quad probe(Point c, double angle, double half_length, double half_width);

// Envelopes from seeds for the linear recovery: for every seed of at least 0.3 of the strongest
// one's strength that no read covers, the probes of 256 x 64 and 512 x 64 pixels along its angle
// that show enough stripes, scored with the seed's strength.
std::vector<Envelope> seed_proposals(const Mode& mode, const sampling::ImageView& image,
                                     std::span<const read::Read> reads);

}  // namespace brontive::detail
