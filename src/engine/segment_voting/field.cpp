// The reduced gray plane and its orientation field.
#include <algorithm>
#include <cmath>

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

// Scharr gradients and their squared magnitudes of interior samples 1 .. w - 2 of row m, t and
// b the rows above and below. The outputs share no storage with the rows or with each other,
// which lets the loop run several samples at a time with the same operations on each.
void gradient_row(const float* __restrict t, const float* __restrict m, const float* __restrict b,
                  float* __restrict gx_out, float* __restrict gy_out, float* __restrict magnitude,
                  std::uint64_t w) {
    for (std::uint64_t x = 1; x + 1 < w; ++x) {
        const float gx = 3.0f * (t[x + 1] - t[x - 1]) + 10.0f * (m[x + 1] - m[x - 1]) + 3.0f * (b[x + 1] - b[x - 1]);
        const float gy = 3.0f * (b[x - 1] - t[x - 1]) + 10.0f * (b[x] - t[x]) + 3.0f * (b[x + 1] - t[x + 1]);
        gx_out[x] = gx;
        gy_out[x] = gy;
        magnitude[x] = gx * gx + gy * gy;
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
    // Both samplings below write every value of the plane.
    plane.values.resize(rw * rh);
    const std::uint64_t channels = image.channels;
    // Equal colours weigh 256 times their byte: read as the byte alone, the same values.
    const bool one_value = channels == 1 || image.equal_colours;

    if (s == 1.0) {
        for (std::uint64_t y = 0; y < rh; ++y) {
            const std::uint8_t* row = image.data + y * image.stride;
            float* out = plane.values.data() + y * rw;
            for (std::uint64_t x = 0; x < rw; ++x) {
                const std::uint8_t* p = row + x * channels;
                if (one_value) {
                    out[x] = static_cast<float>(p[0]);
                } else {
                    const float sum = (77.0f * static_cast<float>(p[0]) + 150.0f * static_cast<float>(p[1])) +
                                      29.0f * static_cast<float>(p[2]);
                    out[x] = sum * 0.00390625f;
                }
            }
        }
        return;
    }

    // Column samples once per call: byte offsets of the two sample columns.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> columns(rw);
    for (std::uint64_t i = 0; i < rw; ++i)
        columns[i] = {sample_index(i, 0.25, s, image.width) * channels,
                      sample_index(i, 0.75, s, image.width) * channels};
    // The two sample rows added byte by byte first, in one pass that runs many bytes at a time;
    // each reduced pixel then adds two of those pair sums per channel instead of four bytes.
    const std::uint64_t row_bytes = image.width * channels;
    std::vector<std::uint16_t> pairs(row_bytes);
    std::uint16_t* const pair = pairs.data();
    for (std::uint64_t j = 0; j < rh; ++j) {
        const std::uint8_t* r0 = image.data + sample_index(j, 0.25, s, image.height) * image.stride;
        const std::uint8_t* r1 = image.data + sample_index(j, 0.75, s, image.height) * image.stride;
        for (std::uint64_t k = 0; k < row_bytes; ++k)
            pair[k] = static_cast<std::uint16_t>(std::uint32_t{r0[k]} + r1[k]);
        float* out = plane.values.data() + j * rw;
        for (std::uint64_t i = 0; i < rw; ++i) {
            const auto [c0, c1] = columns[i];
            if (one_value) {
                const std::uint32_t sum = std::uint32_t{pair[c0]} + pair[c1];
                out[i] = static_cast<float>(sum) / 4.0f;
            } else {
                std::uint32_t luma = 0;
                const std::uint32_t weights[3] = {77, 150, 29};
                for (int c = 0; c < 3; ++c) {
                    const std::uint32_t sum = std::uint32_t{pair[c0 + c]} + pair[c1 + c];
                    luma += weights[c] * sum;
                }
                out[i] = static_cast<float>(luma) / 1024.0f;
            }
        }
    }
}

void orientation_field(const ReducedGray& plane, Workspace& work, OrientationField& field) {
    constexpr float kPi = 3.1415927f;
    constexpr float kHalfPi = 1.5707964f;
    constexpr float kTwoPi = 6.2831855f;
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
        const float* t = v + (y - 1) * w;
        const float* m = v + y * w;
        const float* b = v + (y + 1) * w;
        gradient_row(t, m, b, gx_row, gy_row, magnitude, w);
        std::size_t found = 0;
        for (std::uint64_t x = next_strong(magnitude, 1, w - 1); x + 1 < w; x = next_strong(magnitude, x + 1, w - 1)) {
            const float gx = gx_row[x];
            const float gy = gy_row[x];
            const float ax = std::fabs(gx);
            const float ay = std::fabs(gy);
            const float ratio = std::min(ax, ay) / std::max(std::max(ax, ay), 1e-9f);
            const float r = ratio * ((ratio * -0.1919f) * ratio + 0.9724f);
            float a = ay <= ax ? r : kHalfPi - r;
            if (gx < 0.0f) a = kPi - a;
            if (gy < 0.0f) a = -a;
            const float scaled = (a + kPi) / kTwoPi * 16.0f;
            const auto bin = static_cast<std::uint8_t>(saturate_cast<std::uint32_t>(std::trunc(scaled)) % 16);
            bins[y * w + x] = bin;
            strong[found++] = y * w + x;
        }
        field.strong.insert(field.strong.end(), strong, strong + found);
    }
}

}  // namespace brontive::segment_voting
