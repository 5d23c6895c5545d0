// A binary image as the Data Matrix detector reads it: single pixels and groups of four at float
// positions, bounds-checked.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/simd.h"

namespace brontive::multiformat::dm_detect {

// Four single-precision lanes; each lane rounds exactly as the same scalar operation does.
using Lanes = float __attribute__((vector_size(16)));

// One binary image with bounds-checked reads at floored float positions.
struct Binary {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width;
    std::uint64_t height;
    float width_f = static_cast<float>(width);
    float height_f = static_cast<float>(height);
    // Floats hold every whole number up to 2^24 exactly, so there a position below width_f
    // truncates below width, and to a value that fits 32-bit lanes, as does every pixel index
    // of an image of fewer than 2^31 pixels.
    bool lane_sized = width <= (std::uint64_t{1} << 24) && height <= (std::uint64_t{1} << 24) &&
                      width * height < (std::uint64_t{1} << 31);
    // Sides below 2^15 hold every column and row in a positive 16-bit half, so one multiply-add
    // of halves gives py * width + px.
    bool short_sides = width < (std::uint64_t{1} << 15) && height < (std::uint64_t{1} << 15);
#if defined(__SSE2__)
    __m128 width_lanes = _mm_set1_ps(width_f);
    __m128 height_lanes = _mm_set1_ps(height_f);
    // (width, 1) in the two halves of every lane; read only when short_sides.
    __m128i row_step = _mm_set1_epi32(static_cast<int>((width & 0x7fffu) | 0x10000u));
#endif

    // The pixel holding (x, y): 1 dark, 0 light, -1 outside the image (or not a finite position).
    // No floor is taken: a float is at least 0 exactly when its floor is, lies below the whole
    // number width exactly when its floor does, and from 0 on truncates to its floor.
    int at(float x, float y) const {
        if (!(x >= 0.0f && y >= 0.0f)) return -1;
        if (!(x < width_f && y < height_f)) return -1;
        // The image holds width x height bytes, so both sides are below 2^63 and the signed
        // conversion truncates alike, without the unsigned one's test for 2^63.
        const auto px = static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
        const auto py = static_cast<std::uint64_t>(static_cast<std::int64_t>(y));
        if (px >= width || py >= height) return -1;
        return pixels[static_cast<std::size_t>(py * width + px)] & 1;
    }

    // How four positions become pixel offsets: through at() one by one, through 32-bit lane
    // products, or through one multiply-add of 16-bit halves. It is fixed per image, so loops
    // over many groups of four choose it once.
    enum class Offsets { kScalar, kProducts, kHalves };
    template <class Isa = simd::Native>
    Offsets offsets() const {
        if (!simd::kSse2<Isa> || !lane_sized) return Offsets::kScalar;
        return short_sides ? Offsets::kHalves : Offsets::kProducts;
    }

    // f(std::integral_constant<Offsets, offsets<Isa>()>{}): the loops of f compiled for them.
    template <class Isa = simd::Native, class F>
    decltype(auto) with_offsets(F&& f) const {
        switch (offsets<Isa>()) {
            case Offsets::kProducts: return f(std::integral_constant<Offsets, Offsets::kProducts>{});
            case Offsets::kHalves: return f(std::integral_constant<Offsets, Offsets::kHalves>{});
            case Offsets::kScalar: break;
        }
        return f(std::integral_constant<Offsets, Offsets::kScalar>{});
    }

    // The pixels of the four positions whose bits `wanted` (the lowest one to four bits) holds,
    // as at() reads each: false when one of them is outside the image, else bit l of `dark` set
    // where lane l is dark (other lanes 0). Which of a group lies outside does not matter to the
    // callers, only whether one does.
    template <class Isa = simd::Native>
    bool at4(Lanes x, Lanes y, unsigned wanted, unsigned& dark) const {
        return with_offsets<Isa>([&](auto by) { return at4_by<by()>(x, y, wanted, dark); });
    }

    // at4() on an image whose offsets() is kOffsets.
    template <Offsets kOffsets>
    bool at4_by(Lanes x, Lanes y, unsigned wanted, unsigned& dark) const {
#if defined(__SSE2__)
        if constexpr (kOffsets != Offsets::kScalar) {
            alignas(16) std::uint32_t index[4];
            unsigned inside = 0;
            if (!lane_offsets<kOffsets>(x, y, wanted, inside, index)) return false;
            const std::uint8_t* const base = pixels.data();
            const std::uint32_t bytes = static_cast<std::uint32_t>(base[index[0]]) |
                                        static_cast<std::uint32_t>(base[index[1]]) << 8 |
                                        static_cast<std::uint32_t>(base[index[2]]) << 16 |
                                        static_cast<std::uint32_t>(base[index[3]]) << 24;
            // Bit 0 of byte l to bit 28 + l, with no carries between the partial products.
            dark = (((bytes & 0x01010101u) * 0x10204080u) >> 28) & wanted;
            return true;
        }
#endif
        unsigned bits = 0;
        for (unsigned l = 0; l < 4 && ((wanted >> l) & 1u); ++l) {
            const int value = at(x[l], y[l]);
            if (value < 0) return false;
            bits |= static_cast<unsigned>(value) << l;
        }
        dark = bits;
        return true;
    }

    // How many of four positions are dark, as at4() reads them all: false when one of them is
    // outside the image. `kOffsets` is offsets() of this image.
    template <Offsets kOffsets>
    bool dark_count4(Lanes x, Lanes y, unsigned& count) const {
#if defined(__SSE2__)
        if constexpr (kOffsets != Offsets::kScalar) {
            alignas(16) std::uint32_t index[4];
            unsigned inside = 0;
            if (!lane_offsets<kOffsets>(x, y, 0b1111u, inside, index)) return false;
            const std::uint8_t* const base = pixels.data();
            count = (base[index[0]] & 1u) + (base[index[1]] & 1u) + (base[index[2]] & 1u) + (base[index[3]] & 1u);
            return true;
        }
#endif
        unsigned dark = 0;
        if (!at4_by<Offsets::kScalar>(x, y, 0b1111u, dark)) return false;
        count = static_cast<unsigned>(std::popcount(dark));
        return true;
    }

    // Which of four positions are dark, bit l for lane l; a position outside the image counts as
    // light, as at() reads it below 1. `kOffsets` is offsets() of this image.
    template <Offsets kOffsets>
    unsigned dark_lanes(Lanes x, Lanes y) const {
#if defined(__SSE2__)
        if constexpr (kOffsets != Offsets::kScalar) {
            alignas(16) std::uint32_t index[4];
            unsigned inside = 0;
            lane_offsets<kOffsets>(x, y, 0u, inside, index);
            const std::uint8_t* const base = pixels.data();
            const unsigned dark = (base[index[0]] & 1u) | (base[index[1]] & 1u) << 1 |
                                  (base[index[2]] & 1u) << 2 | (base[index[3]] & 1u) << 3;
            return dark & inside;
        }
#endif
        unsigned dark = 0;
        for (unsigned l = 0; l < 4; ++l) {
            if (at(x[l], y[l]) == 1) dark |= 1u << l;
        }
        return dark;
    }

private:
#if defined(__SSE2__)
    // The pixel offsets of four positions (pixel 0 for lanes outside the image) and in `inside`
    // the lanes inside, or false when a lane of `required` lies outside (offsets then unset).
    template <Offsets kOffsets>
    bool lane_offsets(Lanes x, Lanes y, unsigned required, unsigned& inside, std::uint32_t (&index)[4]) const {
        const __m128 xs = std::bit_cast<__m128>(x), ys = std::bit_cast<__m128>(y);
        const __m128 zero = _mm_setzero_ps();
        // Ordered compares: a NaN lane is outside, as in at().
        const __m128 within =
            _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(xs, zero), _mm_cmpge_ps(ys, zero)),
                       _mm_and_ps(_mm_cmplt_ps(xs, width_lanes), _mm_cmplt_ps(ys, height_lanes)));
        inside = static_cast<unsigned>(_mm_movemask_ps(within));
        if ((inside & required) != required) return false;
        __m128i px = _mm_cvttps_epi32(xs);
        __m128i py = _mm_cvttps_epi32(ys);
        // Lanes outside read pixel 0; with all four required, none is outside.
        if (required != 0b1111u) {
            const __m128i keep = _mm_castps_si128(within);
            px = _mm_and_si128(px, keep);
            py = _mm_and_si128(py, keep);
        }
        __m128i offsets;
        if constexpr (kOffsets == Offsets::kHalves) {
            offsets = _mm_madd_epi16(_mm_or_si128(py, _mm_slli_epi32(px, 16)), row_step);
        } else {
            // py * width + px per lane: the products of lanes 0, 2 and of lanes 1, 3, low halves.
            const __m128i w = _mm_set1_epi32(static_cast<int>(width));
            const __m128i even = _mm_shuffle_epi32(_mm_mul_epu32(py, w), _MM_SHUFFLE(0, 0, 2, 0));
            const __m128i odd = _mm_shuffle_epi32(_mm_mul_epu32(_mm_srli_epi64(py, 32), w), _MM_SHUFFLE(0, 0, 2, 0));
            offsets = _mm_add_epi32(_mm_unpacklo_epi32(even, odd), px);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(index), offsets);
        return true;
    }
#endif
};

}  // namespace brontive::multiformat::dm_detect
