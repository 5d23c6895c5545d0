// The reduced gray plane and its orientation field.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "engine/segment_voting/segment_voting.h"
#include "engine/segment_voting/strong_pixels.h"
#include "support/numeric.h"

namespace brontive::segment_voting {

namespace {

// Source row index for reduced row j (or column): the sample a quarter or three quarters into the
// reduced pixel, clamped into the image.
std::uint64_t sample_index(std::uint64_t reduced, double offset, double scale, std::uint64_t size) {
    const double at = std::trunc((static_cast<double>(reduced) + offset) / scale);
    return std::min(saturate_cast<std::uint64_t>(at), size - 1);
}

// Calls body(stride) with the bytes from one pixel to the next as a constant for each channel
// count a view has, so that the loops over a row's pixels run several at a time.
template <class Body>
void with_pixel_stride(std::uint64_t channels, Body&& body) {
    switch (channels) {
        case 1: return body(std::integral_constant<std::uint64_t, 1>{});
        case 3: return body(std::integral_constant<std::uint64_t, 3>{});
        case 4: return body(std::integral_constant<std::uint64_t, 4>{});
        default: return body(channels);
    }
}

}  // namespace

void reduce_gray(const sampling::ImageView& image, ReducedGray& plane) {
    const double longer = static_cast<double>(std::max(image.width, image.height));
    const double s = std::min(kMaxReducedSide / longer, 1.0);
    const auto reduced_side = [s](std::uint64_t side) {
        return std::max<std::uint64_t>(saturate_cast<std::uint64_t>(std::round(s * static_cast<double>(side))), 3);
    };
    const std::uint64_t rw = reduced_side(image.width);
    const std::uint64_t rh = reduced_side(image.height);
    plane.width = rw;
    plane.height = rh;
    plane.scale = s;
    // Both samplings below write every value of the plane, so it is only grown, never cleared:
    // a resize to a smaller plane and back would clear the values again for nothing.
    if (plane.values.size() < rw * rh) plane.values.resize(rw * rh);
    const std::uint64_t channels = image.channels;
    // Equal colours weigh 256 times their byte: read as the byte alone, the same values.
    const bool one_value = channels == 1 || image.equal_colours;

    if (s == 1.0) {
        if (one_value) {
            with_pixel_stride(channels, [&](auto stride) {
                for (std::uint64_t y = 0; y < rh; ++y) {
                    const std::uint8_t* row = image.data + y * image.stride;
                    float* out = plane.values.data() + y * rw;
                    for (std::uint64_t x = 0; x < rw; ++x) out[x] = static_cast<float>(row[x * stride]);
                }
            });
            return;
        }
        for (std::uint64_t y = 0; y < rh; ++y) {
            const std::uint8_t* row = image.data + y * image.stride;
            float* out = plane.values.data() + y * rw;
            for (std::uint64_t x = 0; x < rw; ++x) {
                const std::uint8_t* p = row + x * channels;
                const float sum = (77.0f * static_cast<float>(p[0]) + 150.0f * static_cast<float>(p[1])) +
                                  29.0f * static_cast<float>(p[2]);
                out[x] = sum * 0.00390625f;
            }
        }
        return;
    }

    // The two sample rows are added first, in one pass that runs many values at a time: the
    // first byte of every pixel where that byte is its value, every byte otherwise. Each reduced
    // pixel then adds two of those pair sums per channel instead of four bytes. The column
    // samples, once per call, index the pair sums.
    const std::uint64_t column_step = one_value ? 1 : channels;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> columns(rw);
    for (std::uint64_t i = 0; i < rw; ++i)
        columns[i] = {sample_index(i, 0.25, s, image.width) * column_step,
                      sample_index(i, 0.75, s, image.width) * column_step};
    const std::uint64_t row_values = image.width * column_step;
    std::vector<std::uint16_t> pairs(row_values);
    std::uint16_t* const pair = pairs.data();
    const auto sample_rows = [&](std::uint64_t j) {
        return std::pair{image.data + sample_index(j, 0.25, s, image.height) * image.stride,
                         image.data + sample_index(j, 0.75, s, image.height) * image.stride};
    };
    if (one_value) {
        with_pixel_stride(channels, [&](auto stride) {
            for (std::uint64_t j = 0; j < rh; ++j) {
                const auto [r0, r1] = sample_rows(j);
                for (std::uint64_t x = 0; x < row_values; ++x)
                    pair[x] = static_cast<std::uint16_t>(std::uint32_t{r0[x * stride]} + r1[x * stride]);
                float* out = plane.values.data() + j * rw;
                for (std::uint64_t i = 0; i < rw; ++i) {
                    const auto [c0, c1] = columns[i];
                    out[i] = static_cast<float>(std::uint32_t{pair[c0]} + pair[c1]) / 4.0f;
                }
            }
        });
        return;
    }
    const auto luma = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) { return 77 * r + 150 * g + 29 * b; };
    for (std::uint64_t j = 0; j < rh; ++j) {
        const auto [r0, r1] = sample_rows(j);
        for (std::uint64_t k = 0; k < row_values; ++k)
            pair[k] = static_cast<std::uint16_t>(std::uint32_t{r0[k]} + r1[k]);
        float* out = plane.values.data() + j * rw;
        for (std::uint64_t i = 0; i < rw; ++i) {
            const std::uint64_t c0 = columns[i].first, c1 = columns[i].second;
            const auto sum = [&](std::uint64_t c) { return std::uint32_t{pair[c0 + c]} + pair[c1 + c]; };
            out[i] = static_cast<float>(luma(sum(0), sum(1), sum(2))) / 1024.0f;
        }
    }
}

void orientation_field(const ReducedGray& plane, Workspace& work, OrientationField& field) {
    const std::uint64_t w = plane.width;
    const std::uint64_t h = plane.height;
    field.width = w;
    field.height = h;
    field.bins.assign(w * h, kNotStrong);
    field.strong.clear();
    if (w < 3 || h < 3 || plane.values.size() < w * h) return;
    work.gx.assign(w, 0.0f);
    work.gy.assign(w, 0.0f);
    work.magnitude.assign(w, 0.0f);
    const float* v = plane.values.data();
    // Plain pointers, held in registers: a store of a bin (a byte) could otherwise be any of
    // the vectors' own fields, forcing every read to fetch their storage again.
    float* gx_row = work.gx.data();
    float* gy_row = work.gy.data();
    float* magnitude = work.magnitude.data();
    std::uint8_t* bins = field.bins.data();
    // The strong pixels of one row, appended to the list a row at a time.
    std::vector<std::uint64_t> row_strong(w);
    std::uint64_t* strong = row_strong.data();
    for (std::uint64_t y = 1; y + 1 < h; ++y) {
        std::size_t found = 0;
        for_each_strong(v + (y - 1) * w, v + y * w, v + (y + 1) * w, w, gx_row, gy_row, magnitude,
                        [&](std::uint64_t x, std::uint8_t bin) __attribute__((always_inline)) {
                            bins[y * w + x] = bin;
                            strong[found++] = y * w + x;
                        });
        field.strong.insert(field.strong.end(), strong, strong + found);
    }
}

}  // namespace brontive::segment_voting
