// The EAN/UPC add-on of a symbol that is already read, looked for where that symbol puts it.
//
// A read retail symbol fixes its add-on's place: on the symbol's own axis, 7 to 12 modules past
// its end guard, with the symbol's module size and the height of its bars. The passes that read
// the main symbol see it on lines of their own choosing, where the add-on may be cut off,
// blurred or out of the binarisation's reach; this reader samples lines across the read symbol
// itself, long enough to hold the symbol and an add-on on either side, and decodes the symbol
// with its add-on on each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/reads/read.h"

namespace brontive::add_ons {

struct Mode {
    // Lines sampled across the symbol's bars, spread evenly between its outer edges.
    std::size_t lines;
    // Lines that must show the same add-on, and none another one (five agreeing lines outvote a
    // single one), for it to be attached. A two-digit add-on's own lines each confirm its digits
    // on the gray samples; a five-digit one's check in its digit sets is the only one it carries
    // on a line.
    std::size_t two_digit_lines;
    std::size_t five_digit_lines;
};

// Two agreeing lines for either length: one line's gray confirmation let a weak read through with
// a two-digit add-on whose first digit was its neighbour of the other set. High and very_high
// spend more lines on the symbol's height.
inline constexpr Mode kLow{.lines = 9, .two_digit_lines = 2, .five_digit_lines = 2};
inline constexpr Mode kMedium{.lines = 9, .two_digit_lines = 2, .five_digit_lines = 2};
inline constexpr Mode kHigh{.lines = 13, .two_digit_lines = 2, .five_digit_lines = 2};
inline constexpr Mode kVeryHigh{.lines = 13, .two_digit_lines = 2, .five_digit_lines = 2};

// The two- or five-digit add-on read at the place of an EAN-13, UPC-A, EAN-8 or UPC-E read, or
// nothing when its lines do not agree on one.
std::optional<std::string> read_at_symbol(const Mode& mode, const read::Read& symbol,
                                          const sampling::ImageView& image);

// What a search at the place of a read left it without: the add-ons that lines across its outline
// found, each confirmed on its own line, where they did not agree on one to attach; or, unseen,
// none, where the symbol decoded on too few of the lines for their silence to count (an outline
// fitted across sheared bars leaves the add-on's height behind the symbol's end, and deep noise
// hides the symbol from every line).
struct Refused {
    std::string format, text;  // the read's
    std::vector<std::string> add_ons;
    bool hard = false;    // found on a symbol of hard edges
    bool unseen = false;  // the search saw too little of the symbol to tell (add_ons is empty)
};

// Gives every retail read without an add-on the one read at its place, then settles the reads of
// one symbol that disagree on their add-on. With `refused`, the searches of one image share what
// they refused: the add-ons found at the place of a read left without one are added to it, and
// one found on hard edges speaks against an add-on that a search there attaches. Several
// roads read one symbol, each with an outline of its own, and on whole pixels, turned, lines a
// pixel apart across one add-on can read different digits: a search across another outline that
// reads other digits settles nothing.
void read_missing(const Mode& mode, std::vector<read::Read>& reads, const sampling::ImageView& image,
                  std::vector<Refused>* refused = nullptr);

// Reads of one symbol (format and text) that carry different add-ons keep none, but where the
// only other add-ons are two-digit beginnings of one five-digit add-on, which they then all take.
// Two copies of one symbol with different add-ons lose theirs: a miss, not a wrong add-on.
void settle_disagreements(std::vector<read::Read>& reads);

}  // namespace brontive::add_ons
