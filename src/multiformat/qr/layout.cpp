/*
 * Works out where the data modules of a symbol lie and in what order they are read. layout first
 * marks the function areas in a bitmap, then walks the grid in a zigzag and emits each unmarked
 * module together with its mask bits. Layouts caches the result per version, so the walk is not
 * repeated for each decoded symbol.
 */
#include "multiformat/qr/layout.h"

#include "multiformat/qr/tables.h"
#include "support/error.h"

namespace brontive::multiformat::qr {
namespace {

// Evaluates the eight mask conditions for row i and column j. At row 1, column 2, conditions 3, 4
// and 6 hold, giving 0x58.
std::uint8_t mask_bits_at(std::uint64_t i, std::uint64_t j) {
    const std::uint64_t p = i * j;
    const bool conditions[8] = {
        (i + j) % 2 == 0,
        i % 2 == 0,
        j % 3 == 0,
        (i + j) % 3 == 0,
        (i / 2 + j / 3) % 2 == 0,
        p % 2 + p % 3 == 0,
        (p % 2 + p % 3) % 2 == 0,
        ((i + j) % 2 + p % 3) % 2 == 0,
    };
    std::uint8_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint8_t>(conditions[k] ? 1u << k : 0u);
    return bits;
}

}  // namespace

constinit Layouts LAYOUTS;

std::vector<LayoutElement> layout(std::uint64_t version) {
    ensure(version >= kMinVersion && version <= kMaxVersion, "QR layout of a version outside 1..40");
    const std::uint64_t dim = 4 * version + 17;
    std::vector<bool> function(dim * dim, false);
    // Both ends of each range are inclusive, and overlapping areas are harmless because marking is
    // idempotent.
    auto mark = [&](std::uint64_t r0, std::uint64_t r1, std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t r = r0; r <= r1; ++r)
            for (std::uint64_t c = c0; c <= c1; ++c) function[r * dim + c] = true;
    };
    // Finder patterns with their separators and format areas (and the dark module).
    mark(0, 8, 0, 8);
    mark(0, 8, dim - 8, dim - 1);
    mark(dim - 8, dim - 1, 0, 8);
    // Timing patterns.
    mark(6, 6, 0, dim - 1);
    mark(0, dim - 1, 6, 6);
    const auto centres = alignment_positions(version);
    for (std::size_t a = 0; a < centres.size(); ++a) {
        for (std::size_t b = 0; b < centres.size(); ++b) {
            const bool first_a = a == 0, first_b = b == 0;
            const bool last_a = a + 1 == centres.size(), last_b = b + 1 == centres.size();
            // These three combinations fall on the finder patterns, where no alignment pattern
            // exists. Version 2 has centres 6 and 18, so just the pattern at (18, 18) is marked.
            if ((first_a && first_b) || (first_a && last_b) || (last_a && first_b)) continue;
            mark(centres[a] - 2, centres[a] + 2, centres[b] - 2, centres[b] + 2);
        }
    }
    if (version >= 7) {
        mark(0, 5, dim - 11, dim - 9);
        mark(dim - 11, dim - 9, 0, 5);
    }

    std::vector<LayoutElement> elements;
    bool upward = true;
    for (std::uint64_t x = dim - 1; x >= 1; x -= 2) {
        // Shifting by one keeps the later strips paired: for version 1, x runs 20, 18, ... 8, 5,
        // 3, 1.
        if (x == 6) x = 5;  // the vertical timing column is skipped as a whole
        for (std::uint64_t step = 0; step < dim; ++step) {
            const std::uint64_t r = upward ? dim - 1 - step : step;
            for (std::uint64_t c : {x, x - 1}) {
                if (function[r * dim + c]) continue;
                elements.push_back({static_cast<std::uint16_t>(r * dim + c), mask_bits_at(r, c)});
            }
        }
        upward = !upward;
        // x is unsigned, so subtracting 2 from 1 would wrap round and keep the loop going.
        if (x < 2) break;
    }
    return elements;
}

const std::vector<LayoutElement>& Layouts::operator[](std::uint64_t version) const {
    ensure(version >= kMinVersion && version <= kMaxVersion, "QR layout of a version outside 1..40");
    const std::size_t i = static_cast<std::size_t>(version - 1);
    // Concurrent first callers wait until the entry is filled. If layout throws, the flag stays
    // unset and a later call tries again.
    std::call_once(once_[i], [&] { entries_[i] = layout(version); });
    return entries_[i];
}

}  // namespace brontive::multiformat::qr
