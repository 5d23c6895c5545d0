// Both forms of the local-mean binary image (qr_detect::binarize with `local`, images.h): the
// library runs simd::Native, the tests hold the vector form to the portable one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/simd.h"

namespace brontive::multiformat::binarization {

// The local-mean image of the first width × height gray bytes (width and height at least 1).
template <class Isa>
std::vector<std::uint8_t> local_mean_form(std::span<const std::uint8_t> gray, std::uint64_t width,
                                          std::uint64_t height);

}  // namespace brontive::multiformat::binarization
