// The data modules of each QR Code version in reading order, with the data-mask patterns that
// invert each of them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace brontive::multiformat::qr {

struct LayoutElement {
    std::uint16_t index;     // row × dim + column (177² fits)
    std::uint8_t mask_bits;  // bit k set: data mask pattern k inverts this module
};

// Builds the layout of one version (1 … 40): every module outside the finder, separator,
// format, timing, alignment and version-information areas, read in two-column strips from the
// right, alternately upward and downward, the right column of a strip first. Any other version
// is an internal invariant failure.
std::vector<LayoutElement> layout(std::uint64_t version);

// One layout per version, each built on the first request for that version and then shared
// read-only by every thread for the life of the process.
class Layouts {
public:
    constexpr Layouts() = default;
    Layouts(const Layouts&) = delete;
    Layouts& operator=(const Layouts&) = delete;

    // The layout of a version 1 … 40; any other version is an internal invariant failure.
    const std::vector<LayoutElement>& operator[](std::uint64_t version) const;

private:
    mutable std::array<std::once_flag, 40> once_{};
    mutable std::array<std::vector<LayoutElement>, 40> entries_{};
};

extern Layouts LAYOUTS;

}  // namespace brontive::multiformat::qr
