// A second look at a retail, two-width (ITF, Codabar) or Code 128 read, made from the gray levels
// rather than from the edges the decoders found. Lines of a blurred symbol of one or two pixels a
// module all give the same wrong edges, so their number says little; the module pattern the text
// stands for, blurred to the image's sharpness, either explains each character's stretch of the
// image better than every other character's pattern does, or it does not.
#pragma once

#include "core/sampling/image_view.h"
#include "engine/reads/read.h"

namespace brontive::formats {

// Whether some character of an EAN-13, UPC-A, EAN-8, UPC-E, ITF, Codabar or Code 128 read is
// explained clearly better by another character's pattern on the probe lines across its outline, or
// (a short ITF of narrow elements under two pixels) the text's pattern leaves much of the lines'
// gray levels unexplained. A Code 128 text is weighed in the encodings printers give it (its symbol
// values are not in the text), the best fitting one judged, when fewer than six lines agree on it.
// False for other symbologies, for outlines that leave the image, for lines without contrast, for
// unblurred retail and Code 128 symbols of under about two pixels a module (their edges rounded to
// whole pixels), for Code 128 texts of bytes beyond 127, and for reads of more than
// kCheckedModulePixels a (narrow) module, whose edges are far enough apart for the decoders to
// place. The limit stands a little above three pixels: another symbol's narrower bars read as a
// retail text give an outline of wider modules than the bars have. A UPC-E or EAN-8 read is
// measured as if its outline held an EAN-13's 95 modules: a strong blur that merges an EAN-13's
// narrow bars leaves runs a short retail decoder reads at nearly twice the modules' width. Up to
// twice the limit, where such an outline may span an EAN-13 and its add-on, a UPC-E or EAN-8 read
// on a few lines is refuted when its whole pattern leaves most of the lines' gray levels
// unexplained, and an EAN-13 or UPC-A read on a few lines is checked digit by digit where its
// pattern explains them.
bool pattern_refutes(const read::Read& read, const sampling::ImageView& image);

inline constexpr double kCheckedModulePixels = 3.5;

}  // namespace brontive::formats
