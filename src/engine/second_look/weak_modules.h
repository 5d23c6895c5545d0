// The last word on an EAN/UPC read whose modules are narrower than two and a half pixels.
//
// When a module covers one or two pixels, hard-edged (a nearest-neighbour reduction, a fax, a
// thermal print) or smeared by strong defocus, the run widths that every decoder starts from are
// off by whole modules, and a read whose check digit happens to hold can name other digits than
// the printed ones. Many scan lines agreeing is then no evidence: on an upright hard-edged symbol
// every line shows the same pixels. What is independent of the decoders is the gray-level fit of
// the whole symbol: the read's own module pattern, blurred and placed as best it can be, has to
// explain the pixels across the outline, and no symbol character of another pattern may explain
// its place clearly better. The fit costs milliseconds, so it is made only where the class
// occurs: hard-edged pixels whatever the support, gray levels only with few agreeing lines.
#pragma once

#include <string>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/reads/read.h"

namespace brontive::weak_modules {

// Modules below this width in pixels need the gray-level fit.
inline constexpr double kWeakModulePixels = 2.5;

// How well one retail read's pattern explains its pixels.
struct Fit {
    double module_pixels = 0;  // outline length along the reading direction over the module count
    double correlation = 0;    // -r of the best placed, blurred pattern (1 is a perfect fit)
    // Ratio of the residual of the best other character pattern in one place to the residual
    // of the read's own pattern (below 1: the other pattern fits better).
    double single_ratio = 1;
    // The same for the best pattern reached by a few such exchanges made one after another.
    double rival_ratio = 1;
    // Of the other texts whose check digit holds, two of the read's digits exchanged, the one
    // that fits best under the read's own placement (EAN-13, UPC-A and EAN-8; empty otherwise).
    std::string text_rival;
    // Of the few other texts three or four digits from the read (or two, its leading digit
    // among them) whose check digit holds that fit best under the read's placement, the one
    // that fits best placed for itself, and its correlation (0: none). Only supported() looks
    // for them, on hard-edged pixels (EAN-13, UPC-A and EAN-8), and only for a read that the
    // quiet zones and rival_ratio keep; the search ends at the first text that fits better than
    // the read by the margin supported() refuses it at.
    std::string wide_rival;
    double wide_rival_correlation = 0;
    // The larger share, of the two sides, of dark samples in the quiet zones next to the placed
    // pattern (a bar there: the read is of part of another symbol, or misplaced).
    double quiet_dark = 0;
};

// The fit of an EAN-13, UPC-A, EAN-8 or UPC-E read; nothing for any other read (or a text that
// is not the format's digits). With `square`, the read's outline is first set square to the
// bars it crosses (an outline a few degrees off meets the pattern shifted on each line).
std::optional<Fit> fit(const sampling::ImageView& image, const read::Read& read, bool square = true);

// True when a read's evidence stands: any read of another format or with modules of at least
// kWeakModulePixels; a read on gray levels with many agreeing lines (on gray levels they are
// independent evidence), or whose fit is too poor to judge its characters by (unless its pattern
// is also the start of an EAN-13: a UPC-E of number system 1); and otherwise one whose fit no
// rival pattern beats and, on hard-edged pixels, whose quiet zones hold no bar and than which no
// other text of two, three or four digits exchanged, placed for itself, fits better (nor one of two
// digits exchanged whose pattern gives every pixel under the lines its level).
bool supported(const sampling::ImageView& image, const read::Read& read);

// Removes the reads that supported() refuses; order is kept.
void drop_unsupported(std::vector<read::Read>& reads, const sampling::ImageView& image);

}  // namespace brontive::weak_modules
