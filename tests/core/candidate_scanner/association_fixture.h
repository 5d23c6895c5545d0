// Synthetic scenes for the association tests: vertical bars read by horizontal (axis 0) lines.
#pragma once

#include <cstdint>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/sampling/image_view.h"
#include "core/sampling/transform.h"

namespace brontive::candidate_scanner::test {

// A gray image of vertical bars, 4 pixels dark then 4 light; rows in [gap_from, gap_to) are
// plain light (a missing band of the symbol).
struct BarImage {
    std::uint64_t width = 240;
    std::uint64_t height = 120;
    std::vector<std::uint8_t> pixels;

    // The default gap [0, 0) is empty, since no y meets y >= 0 && y < 0, so the bars then run the
    // full height. Rows inside a real gap keep the light fill from assign.
    explicit BarImage(std::uint64_t gap_from = 0, std::uint64_t gap_to = 0, std::uint8_t dark = 30,
                      std::uint8_t light = 220) {
        pixels.assign(width * height, light);
        for (std::uint64_t y = 0; y < height; ++y) {
            if (y >= gap_from && y < gap_to) continue;
            for (std::uint64_t x = 0; x < width; ++x)
                if ((x / 4) % 2 == 0) pixels[y * width + x] = dark;
        }
    }

    // The view points into pixels without owning them, so the BarImage must outlive it and pixels
    // must not be resized meanwhile.
    sampling::ImageView view() const {
        sampling::ImageView v;
        v.data = pixels.data();
        v.length = pixels.size();
        v.width = width;
        v.height = height;
        v.channels = 1;
        v.stride = width;
        return v;
    }
};

// Maps unit coordinates onto a frame of this size, which need not match the image. The result is
// dereferenced unchecked, so the size must give a quad that scan::transform accepts.
inline sampling::Transform frame_transform(double width, double height) {
    const Quad quad{{Point{0, 0}, Point{width, 0}, Point{width, height}, Point{0, height}}};
    return *scan::transform(quad);
}

// Different values of first give digits that compare unequal; the last digit is not recalculated
// to match.
inline Digits digits_of(std::uint8_t first) {
    Digits d{4, 0, 0, 6, 3, 8, 9, 1, 2, 3, 4, 5, 6};
    d[0] = first;
    return d;
}

// The secondary, veto and invalid flags keep their Observation defaults; tests set them on the
// returned copy.
template <Mode M>
Observation<M> read(std::uint64_t axis, double offset, double start, double end, Digits digits = digits_of(4),
                    float mean_error = 0.05f, float margin = 0.2f) {
    Observation<M> o;
    o.axis = axis;
    o.offset = offset;
    o.start = start;
    o.end = end;
    o.mean_error = mean_error;
    o.margin = margin;
    o.digits = digits;
    return o;
}

template <Mode M>
Observation<M> veto(std::uint64_t axis, double offset, double start, double end) {
    Observation<M> o = read<M>(axis, offset, start, end, Digits{}, 0.0f, 0.0f);
    o.veto = true;
    return o;
}

}  // namespace brontive::candidate_scanner::test
