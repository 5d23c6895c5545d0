// Recovery of QR Code symbols on curved surfaces: the module rows (or columns) are modelled as
// bowed by a tent-shaped displacement, zero on the two finder-centre lines and largest at a
// chosen point between them, fitted to a timing pattern before the grid is sampled through it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/geometry/grid.h"
#include "multiformat/qr/payload.h"

namespace brontive::multiformat::qr_detect::curved {

// Bend model. Axis 0: rows bow (a module is read lower or higher, by an amount that depends on
// its column); axis 1: columns bow. amplitude is in modules, peak the relative position
// (0 … 1 between the finder-centre lines) of the largest displacement.
struct Bend {
    int axis = 0;
    float amplitude = 0.0f;
    float peak = 0.5f;
};

// The module-space point at which module (column x, row y) of a dim-module symbol is read
// under the bend.
Point bent_position(const Bend& bend, std::uint64_t dim, std::uint64_t x, std::uint64_t y);

// Tries the bends that make a timing pattern fit markedly better than the flat transform does
// (at most the 6 best), each screened by the header test and decoded plainly and transposed.
// Nothing for symbols under 25 modules, flat symbols, or when nothing decodes.
std::optional<qr::Payload> recover(std::span<const std::uint8_t> image, std::uint64_t width,
                                   std::uint64_t height, std::uint64_t dim,
                                   const Homography& transform);

}  // namespace brontive::multiformat::qr_detect::curved
