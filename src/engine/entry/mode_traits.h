// Picking a family's traits record for an effort mode.
#pragma once

#include "engine/entry/scanner.h"

namespace brontive::engine {

// The record of `mode` among the family's four, given in mode order.
template <class T>
constexpr const T& of_mode(Mode mode, const T& low, const T& medium, const T& high,
                           const T& very_high) noexcept {
    switch (mode) {
        case Mode::Low: return low;
        case Mode::Medium: return medium;
        case Mode::High: return high;
        case Mode::VeryHigh: break;
    }
    return very_high;
}

}  // namespace brontive::engine
