// Which module counts, 1 to 4, a Code 128 or EAN/UPC digit run is within one module of: the
// comparison of the run's pattern error, |run - u * k| <= u, made for every count at once.
#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::multiformat::linear {

// Bit k - 1 of the answer is set where the run fits k modules of width u.
template <class Isa = simd::Native>
class ModuleFits {
public:
    explicit ModuleFits(float u) : u_(u) {}

    unsigned operator()(float run) const {
        unsigned fits = 0;
        for (unsigned k = 1; k <= 4; ++k)
            fits |= (std::fabs(run - u_ * static_cast<float>(k)) <= u_ ? 1u : 0u) << (k - 1);
        return fits;
    }

private:
    float u_;
};

#if defined(__SSE2__)
template <>
class ModuleFits<simd::Sse2> {
public:
    explicit ModuleFits(float u)
        : u4_(_mm_set1_ps(u)), nominal_(_mm_mul_ps(u4_, _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f))) {}

    unsigned operator()(float run) const {
        // The four products, differences and comparisons side by side; clearing the sign bit is fabs.
        const __m128 dev = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(_mm_set1_ps(run), nominal_));
        return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(dev, u4_)));
    }

private:
    __m128 u4_;
    __m128 nominal_;
};
#endif

}  // namespace brontive::multiformat::linear
