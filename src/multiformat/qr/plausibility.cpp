/*
 * Scores a sampled matrix by its format words and timing patterns, leaving the data modules
 * unread.
 */
#include "multiformat/qr/plausibility.h"

namespace brontive::multiformat::qr {

std::optional<float> localization_score(std::span<const std::uint8_t> modules, std::uint64_t dim) {
    namespace d = plausibility_detail;
    // 177 is the largest symbol; the bound also keeps dim² from overflowing.
    if (dim < 21 || dim > 4096 || modules.size() != dim * dim) return std::nullopt;
    // Takes the column first, the reverse of the row-first accessor in the matrix decoder. The
    // timing test compares values exactly, so a dark module must be 1 and not some other nonzero
    // value.
    auto at = [&](std::uint64_t x, std::uint64_t y) { return modules[y * dim + x]; };
    std::uint16_t a = 0, b = 0;
    for (std::size_t n = 0; n < 15; ++n) {
        a |= static_cast<std::uint16_t>(
            (at(d::coordinate(d::kCopyA[n].x, dim), d::coordinate(d::kCopyA[n].y, dim)) & 1u) << n);
        b |= static_cast<std::uint16_t>(
            (at(d::coordinate(d::kCopyB[n].x, dim), d::coordinate(d::kCopyB[n].y, dim)) & 1u) << n);
    }
    bool found = false;
    for (const std::uint16_t entry : kFormatWords) {
        // Both copies must match the same entry.
        if (d::distance(entry, a) <= 2 && d::distance(entry, b) <= 2) {
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;

    std::uint64_t mismatches = 0;
    for (std::uint64_t l = 8; l <= dim - 9; ++l) {
        const std::uint8_t expected = (l % 2 == 0) ? 1 : 0;
        if (at(6, l) != expected) ++mismatches;
        if (at(l, 6) != expected) ++mismatches;
    }
    // The loop visits dim - 16 positions on two lines. At dim 21 that is 10 modules, so one
    // mismatch scores 0.9 and three score 0.7, which is rejected.
    const float s = 1.0f - static_cast<float>(mismatches) / static_cast<float>(2 * dim - 32);
    if (!(s >= 0.8f)) return std::nullopt;
    return s;
}

}  // namespace brontive::multiformat::qr
