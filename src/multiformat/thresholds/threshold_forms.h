// Both forms of the line thresholds with vector loops (thresholds.h): the library runs
// simd::Native, the tests hold the vector form to the portable one.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "support/simd.h"

namespace brontive::multiformat {

template <class Isa>
std::uint8_t otsu_level_form(const std::array<std::uint64_t, 256>& histogram);

template <class Isa>
void adaptive_threshold_form(std::span<const std::uint8_t> line, std::uint64_t radius, std::vector<std::uint8_t>& out);

template <class Isa>
void transition_offsets_form(std::span<const std::uint8_t> line, std::vector<std::uint64_t>& out);

template <class Isa>
void refine_run_offsets_form(std::span<const std::uint64_t> offsets, std::span<const std::uint8_t> line,
                             std::vector<float>& out);

}  // namespace brontive::multiformat
