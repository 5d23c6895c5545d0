// A borrowed 0/1 binary image (row-major, stride = width, 1 = dark) with the bounds-checked
// point reads that every QR detection step uses. Points are in pixel-corner coordinates: (X, Y)
// falls in pixel (⌊X⌋, ⌊Y⌋).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/geometry/grid.h"
#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {

// What a point read gives for a position that lies in no pixel of the image.
inline constexpr std::uint8_t kOutside = 2;

struct BinaryView {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    // A view only when the bytes cover width × height; every read below relies on it.
    static std::optional<BinaryView> make(std::span<const std::uint8_t> pixels, std::uint64_t width,
                                          std::uint64_t height) {
        if (width != 0 && height > pixels.size() / width) return std::nullopt;
        return BinaryView{pixels, width, height};
    }

    std::uint8_t at(std::uint64_t x, std::uint64_t y) const { return pixels[y * width + x]; }

    // The pixel under (X, Y), or nothing when the point is not finite or outside the image.
    std::optional<std::uint64_t> index(Point p) const { return pixel_index(p, width, height); }

    // The byte under (X, Y), or kOutside.
    std::uint8_t read(Point p) const {
        const auto i = index(p);
        return i ? pixels[*i] : kOutside;
    }
};

// BinaryView::read of a view whose sides are exact floats, with the sides converted once: the
// exact-side case of pixel_index, for loops of many reads.
struct ExactSideReads {
    const std::uint8_t* pixels;
    std::uint64_t width;
    float width_f;
    float height_f;

    std::uint8_t operator()(Point p) const {
        if (!(p.x >= 0.0f && p.y >= 0.0f && p.x < width_f && p.y < height_f)) return kOutside;
        return pixels[static_cast<std::uint64_t>(static_cast<std::int64_t>(p.y)) * width +
                      static_cast<std::uint64_t>(static_cast<std::int64_t>(p.x))];
    }
};

// f(read) with read(p) == view.read(p) for every point: ExactSideReads where the sides allow it.
template <class F>
decltype(auto) with_point_reads(const BinaryView& view, F&& f) {
    if (view.width <= kExactSide && view.height <= kExactSide) {
        return f(ExactSideReads{view.pixels.data(), view.width, static_cast<float>(view.width),
                                static_cast<float>(view.height)});
    }
    return f([&view](Point p) { return view.read(p); });
}

}  // namespace brontive::multiformat::qr_detect
