// The reads the profile decoder takes of its samples: the modules of a grid, three interpolated
// samples each, and the 0.5 crossings near the ends of the profile. Each loop with a vector form
// keeps its portable one beside it (see support/simd.h).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ean/ean.h"
#include "support/simd.h"

namespace brontive::profile {

// The profile in one reading direction: sample i of the direction is first[i]; a reversed
// direction reads a reversed copy, so that every sample read is a plain indexed load.
struct Direction {
    const float* first;
    std::size_t n;
    bool reversed;

    std::size_t size() const noexcept { return n; }
    float at(std::size_t i) const noexcept { return first[i]; }

    // Linear interpolation at x, clamped to the profile.
    float interpolate(float x) const noexcept {
        const float last = static_cast<float>(n - 1);
        // A NaN position (only from non-finite edges given to module_sample) reads sample 0.
        if (!(x >= 0.0f)) x = 0.0f;
        if (x > last) x = last;
        // x now lies in [0, last], where truncation is the floor; the signed conversions are
        // the exact ones the unsigned would be, without their range branches.
        const auto i = std::min(static_cast<std::size_t>(static_cast<std::int64_t>(x)), n - 1);
        const std::size_t j = std::min(i + 1, n - 1);
        const float a = at(i);
        return a + (x - static_cast<float>(static_cast<std::int64_t>(i))) * (at(j) - a);
    }

    // interpolate() at an x known to lie in [0, last), where neither clamp changes anything and
    // the next sample always exists.
    float interpolate_inside(float x) const noexcept {
        const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(x));
        const float a = at(i);
        return a + (x - static_cast<float>(static_cast<std::int64_t>(i))) * (at(i + 1) - a);
    }

    template <bool kInside>
    float read(float x) const noexcept {
        if constexpr (kInside) return interpolate_inside(x);
        return interpolate(x);
    }
};

// k + 0.5 for every module k: where the module's centre lies, in module widths.
constexpr std::array<float, ean::SYMBOL_MODULES> kCentreOffsets = [] {
    std::array<float, ean::SYMBOL_MODULES> offsets{};
    for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = static_cast<float>(k) + 0.5f;
    return offsets;
}();

struct ModuleGrid {
    float start;
    float width;
    float centre(std::size_t k) const noexcept { return start + width * kCentreOffsets[k]; }
};

inline ModuleGrid grid(float start, float end) noexcept { return {start, (end - start) / 95.0f}; }

// Module k as the three-point mean and the centre sample that mean includes.
struct ModuleRead {
    float mean;
    float centre;
};

// Always inlined: the pair search calls it for every guard module of every pair.
template <bool kInside = false>
[[gnu::always_inline]] inline ModuleRead read_module(const Direction& dir, const ModuleGrid& g,
                                                     std::size_t k) noexcept {
    const float c = g.centre(k);
    const float off = g.width / 6.0f;
    const float centre = dir.read<kInside>(c);
    return {(dir.read<kInside>(c - off) + centre + dir.read<kInside>(c + off)) / 3.0f, centre};
}

template <bool kInside, class Isa = simd::Native>
void read_modules(const Direction& dir, const ModuleGrid& g, ean::ModuleSamples& modules,
                  ean::ModuleSamples& centres) noexcept {
    std::size_t k = 0;
#if defined(__SSE2__)
    if constexpr (kInside && simd::kSse2<Isa>) {
        // Four modules at a time, each lane taking the products, sums and quotient of
        // read_module in the same order.
        const __m128 start = _mm_set1_ps(g.start);
        const __m128 width = _mm_set1_ps(g.width);
        const __m128 off = _mm_set1_ps(g.width / 6.0f);
        const __m128 three = _mm_set1_ps(3.0f);
        const float* p = dir.first;
        const auto read = [p](__m128 x) {
            const __m128i i = _mm_cvttps_epi32(x);
            alignas(16) std::int32_t at[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
            const __m128 a = _mm_setr_ps(p[at[0]], p[at[1]], p[at[2]], p[at[3]]);
            const __m128 b = _mm_setr_ps(p[at[0] + 1], p[at[1] + 1], p[at[2] + 1], p[at[3] + 1]);
            return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(i)), _mm_sub_ps(b, a)));
        };
        for (; k + 4 <= ean::SYMBOL_MODULES; k += 4) {
            const __m128 c = _mm_add_ps(start, _mm_mul_ps(width, _mm_loadu_ps(kCentreOffsets.data() + k)));
            const __m128 centre = read(c);
            const __m128 sum = _mm_add_ps(_mm_add_ps(read(_mm_sub_ps(c, off)), centre), read(_mm_add_ps(c, off)));
            _mm_storeu_ps(modules.data() + k, _mm_div_ps(sum, three));
            _mm_storeu_ps(centres.data() + k, centre);
        }
    }
#endif
    for (; k < ean::SYMBOL_MODULES; ++k) {
        const ModuleRead read = read_module<kInside>(dir, g, k);
        modules[k] = read.mean;
        centres[k] = read.centre;
    }
}

// A rising crossing at h: sample h - 1 below 0.5, sample h at or above it; a falling one the
// other way round.
template <bool kRising>
bool crossing_at(const float* p, std::size_t h) noexcept {
    if constexpr (kRising) return p[h - 1] < 0.5f && p[h] >= 0.5f;
    return p[h - 1] >= 0.5f && p[h] < 0.5f;
}

#if defined(__SSE2__)
// Bit k set where a crossing lies at h + k, for the four positions h..h + 3 (h >= 1, h + 3
// inside the profile); the same comparisons as crossing_at.
template <bool kRising>
unsigned crossing_bits(const float* p, std::size_t h) noexcept {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 before = _mm_loadu_ps(p + h - 1);
    const __m128 at = _mm_loadu_ps(p + h);
    const __m128 hit = kRising ? _mm_and_ps(_mm_cmplt_ps(before, half), _mm_cmpge_ps(at, half))
                               : _mm_and_ps(_mm_cmpge_ps(before, half), _mm_cmplt_ps(at, half));
    return static_cast<unsigned>(_mm_movemask_ps(hit));
}
#endif

// The first `edges.size()` rising crossings at h in [1, end), in order; returns how many.
template <class Isa = simd::Native>
std::size_t first_rising(const float* p, std::size_t end, std::span<float> edges) noexcept {
    std::size_t count = 0;
    std::size_t h = 1;
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        for (; h + 4 <= end && count < edges.size(); h += 4) {
            for (unsigned bits = crossing_bits<true>(p, h); bits != 0 && count < edges.size(); bits &= bits - 1)
                edges[count++] = static_cast<float>(h + static_cast<std::size_t>(std::countr_zero(bits))) - 0.5f;
        }
    }
#endif
    for (; h < end && count < edges.size(); ++h) {
        if (crossing_at<true>(p, h)) edges[count++] = static_cast<float>(h) - 0.5f;
    }
    return count;
}

// The last `edges.size()` falling crossings at h in [max(begin, 1), n), filled from the back of
// `edges` so that they stay in order; returns how many.
template <class Isa = simd::Native>
std::size_t last_falling(const float* p, std::size_t begin, std::size_t n, std::span<float> edges) noexcept {
    const std::size_t bottom = std::max<std::size_t>(begin, 1);
    std::size_t count = 0;
    std::size_t top = n;  // the crossings at h >= top are scanned
#if defined(__SSE2__)
    if constexpr (simd::kSse2<Isa>) {
        for (; top >= bottom + 4 && count < edges.size(); top -= 4) {
            const std::size_t h = top - 4;
            for (unsigned bits = crossing_bits<false>(p, h); bits != 0 && count < edges.size();) {
                const int k = 31 - std::countl_zero(bits);
                edges[edges.size() - ++count] = static_cast<float>(h + static_cast<std::size_t>(k)) - 0.5f;
                bits &= ~(1u << k);
            }
        }
    }
#endif
    for (; top > bottom && count < edges.size();) {
        --top;
        if (crossing_at<false>(p, top)) edges[edges.size() - ++count] = static_cast<float>(top) - 0.5f;
    }
    return count;
}

}  // namespace brontive::profile
