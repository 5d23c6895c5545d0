// The zint-rendered Aztec images of tests/data/aztec/ and the texts they hold.
#pragma once

#include <string>
#include <vector>

namespace brontive::multiformat::aztec::testing {

// The note has a default, so an entry may give the file and text alone and leaves it empty.
struct Rendered {
    const char* file;
    std::string text;
    const char* note = "";
};

// Builds the list anew on each call. The two large texts repeat one sentence, ending in its
// trailing space, so a decoder must return that space too: 4 × 28 = 112 and 6 × 36 = 216
// characters.
inline std::vector<Rendered> rendered_symbols() {
    std::string large, perspective;
    for (int i = 0; i < 4; ++i) large += "A larger full-range symbol. ";
    for (int i = 0; i < 6; ++i) perspective += "Perspective test of a large symbol. ";
    return {
        {"compact_upright", "Aztec Code 2D!"},
        {"full_rotated", "Full-range, two layers."},
        {"full_perspective", "Mixed: a@b.c\\d_e|f~g ^h `i"},
        {"full_mirrored", "FULL RANGE 1"},
        {"rune_upright", "200"},
        {"compact_inverted", "Light on dark"},
        {"large_rotated", large},
        {"large_perspective", perspective,
         "read only once the corners are refined against the reference grid"},
    };
}

}  // namespace brontive::multiformat::aztec::testing
