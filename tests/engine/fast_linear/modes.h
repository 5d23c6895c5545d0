// The fast linear path's modes as test types.
#pragma once

#include <gtest/gtest.h>

#include "engine/fast_linear/line.h"
#include "engine/modes.h"

namespace brontive::fast_linear::testing {

template <Mode M>
struct ModeTag {
    static constexpr Mode mode = M;
};
using AllModes = ::testing::Types<ModeTag<kLow>, ModeTag<kMedium>, ModeTag<kHigh>, ModeTag<kVeryHigh>>;
using RecoveryModes = ::testing::Types<ModeTag<kMedium>, ModeTag<kHigh>, ModeTag<kVeryHigh>>;

// A fresh candidate over `quad` on one image, as every caller builds it.
inline Candidate candidate(const sampling::ImageView& image, const Quad& quad, std::uint32_t formats,
                           Variant variant = Variant::contrast(0.0f), std::uint64_t budget = 131'072) {
    return Candidate::fresh(image, quad, formats, variant, budget);
}

}  // namespace brontive::fast_linear::testing
