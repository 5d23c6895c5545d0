#include "multiformat/qr/tables.h"

namespace brontive::multiformat::qr {

std::vector<std::uint64_t> alignment_positions(std::uint64_t version) {
    if (version < 2 || version > kMaxVersion) return {};
    const std::uint64_t n = version / 7;
    // The patterns are spaced evenly (an even step) from the last one back towards column 6;
    // version 32 is the one exception to the rounding.
    const std::uint64_t step =
        version == 32 ? 26 : 2 * ((4 * version + 2 * n + 5) / (2 * n + 2));
    std::vector<std::uint64_t> positions = {6};
    for (std::uint64_t i = 0; i <= n; ++i) positions.push_back(4 * version + 10 - (n - i) * step);
    return positions;
}

unsigned count_bits(CountMode mode, std::uint64_t version) noexcept {
    const int cls = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    static constexpr unsigned kBits[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};
    return kBits[static_cast<int>(mode)][cls];
}

}  // namespace brontive::multiformat::qr
