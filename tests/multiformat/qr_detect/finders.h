// Finder candidates placed by hand, for the tests of finder sets and triples.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "multiformat/qr_detect/finder_sets.h"

namespace brontive::multiformat::qr_detect::testing {

// A candidate centred on (x, y), seen on `hits` lines; with `outline`, it carries an outline.
inline FinderCandidate at(float x, float y, float module = 4.0f, std::uint64_t hits = 3, bool outline = false) {
    FinderCandidate c{hits, std::nullopt, x, y, module};
    if (outline) c.outline = std::array<Point, 4>{};
    return c;
}

}  // namespace brontive::multiformat::qr_detect::testing
