// One reconciled 13-digit read of a detection core's frame: the reads of several candidates
// judged to be one barcode, represented by the strongest of them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/sampling/quad.h"

namespace brontive::frame {

struct Barcode {
    // The candidates whose tracks formed the group, ascending, without repeats. Barcodes added
    // after the core scan (detail search, recovery) have none.
    std::vector<std::uint64_t> candidate_indices;
    // Corners 0 and 3 lie on the side where the read starts, 1 and 2 where it ends, so the
    // midpoints of sides 0-3 and 1-2 are the ends of the symbol's axis.
    Quad polygon;
    std::uint64_t support = 0;  // the largest support among the group's reads, not their count
    std::uint64_t axis = 0;     // scan axis, 0 or 1
    std::array<std::uint8_t, 13> digits{};  // values 0..9, leading digit first

    friend bool operator==(const Barcode&, const Barcode&) = default;
};

}  // namespace brontive::frame
