// Both forms of darken() (path_sampler.h): the library runs simd::Native, the tests hold the
// vector form to the portable one.
#pragma once

#include <span>

#include "support/simd.h"

namespace brontive::sampling {

template <class Isa>
void darken_form(std::span<float> values, double high, double range) noexcept;

}  // namespace brontive::sampling
