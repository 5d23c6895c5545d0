/*
 * Reduces a source image to a gray raster and then to gradient sums per cell, from which each cell
 * is judged stripe or not. Sampling fills the gray plane and a histogram together; the histogram
 * decides whether the plane is stretched, and gradients are taken only afterwards because they
 * must see the final gray values. Whether the stretch happened also helps choose between dense and
 * sparse accumulation. The planes live in the detector and are reused between calls, so each step
 * must overwrite or clear what an earlier raster left behind.
 */
#include "core/stripes/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/modes.h"
#include "support/each_mode.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::stripes::raster {

namespace {

using Histogram = std::array<std::uint64_t, 256>;

// Four partial histograms, picked by the raster column modulo 4, so that consecutive increments
// never wait on one another; summed before use.
struct PartialHistograms {
    std::array<Histogram, 4> parts{};

    // The mask is the column modulo 4. Levels above 255 fall into the last bin instead of past the
    // array.
    void count(std::uint64_t column, std::uint64_t level) noexcept { ++parts[column & 3][std::min<std::uint64_t>(level, 255)]; }

    Histogram total() const noexcept {
        Histogram sum{};
        for (const Histogram& part : parts)
            for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += part[k];
        return sum;
    }
};

// Source index of a raster index under nearest sampling: min(floor((i + 0.5) * n / m), n - 1).
std::uint64_t nearest_source(std::uint64_t i, std::uint64_t raster_size, std::uint64_t source_size) noexcept {
    // Sampling 10 source pixels to 4 takes index 0 from floor(1.25) = 1 and index 3 from
    // floor(8.75) = 8.
    const double position = (static_cast<double>(i) + 0.5) * static_cast<double>(source_size) /
                            static_cast<double>(raster_size);
    return std::min(saturate_cast<std::uint64_t>(std::floor(position)), source_size - 1);
}

void sample_nearest(Detector& detector, const sampling::ImageView& image, PartialHistograms& histogram) {
    const std::uint64_t w = detector.width;
    const std::uint64_t h = detector.height;
    const std::uint64_t channels = image.channels;
    std::vector<std::uint64_t> column_offsets(w);
    // Offsets are in bytes, already multiplied by the channel count, and are computed once because
    // they are the same for every row.
    for (std::uint64_t i = 0; i < w; ++i) column_offsets[i] = nearest_source(i, w, image.width) * channels;
    const std::uint64_t* offsets = column_offsets.data();

    // Four columns at a time, column i + l counted in part l: the same counts as one column at
    // a time, without finding the part for each column.
    const auto sample_row = [&](const std::uint8_t* row, float* out, auto level_of) {
        std::uint64_t i = 0;
        for (; i + 4 <= w; i += 4) {
            for (std::uint64_t l = 0; l < 4; ++l) {
                const auto [value, level] = level_of(row + offsets[i + l]);
                out[i + l] = value;
                // No clamp is needed, unlike in count: a byte is at most 255, and so is a gray sum
                // shifted down by 8, as its weights total 256.
                ++histogram.parts[l][level];
            }
        }
        // The last one to three columns when the width is not a multiple of 4. i is then a
        // multiple of 4 at the start, so count goes on with part 0.
        for (; i < w; ++i) {
            const auto [value, level] = level_of(row + offsets[i]);
            out[i] = value;
            histogram.count(i, level);
        }
    };
    struct Level {
        float value;
        std::uint32_t level;
    };
    for (std::uint64_t j = 0; j < h; ++j) {
        // Rows are stepped by the stride, not by width times channels, so padding at the end of a
        // row is skipped.
        const std::uint8_t* row = image.data + nearest_source(j, h, image.height) * image.stride;
        float* out = detector.gray.data() + j * w;
        // Equal colours sum to 256 times their byte: the byte is the level.
        if (channels == 1 || image.equal_colours) {
            sample_row(row, out, [](const std::uint8_t* p) {
                return Level{static_cast<float>(p[0]), p[0]};
            });
        } else {
            sample_row(row, out, [](const std::uint8_t* p) {
                const std::uint32_t sum = gray_sum(p, 3);
                // The plane keeps the fraction that the histogram drops: a sum of 25700 is stored
                // as about 100.39 and counted at level 100.
                return Level{static_cast<float>(sum) / 256.0f, sum >> 8};
            });
        }
    }
}

// Interpolation position of a raster index: the two source indices and the fraction between.
struct Tap {
    std::uint64_t first;
    std::uint64_t second;
    double fraction;
};

// The half pixels line up the centres of both grids. Going from 8 source pixels to 4, index 0
// lands at 0.5 * 2 - 0.5 = 0.5, halfway between source pixels 0 and 1.
Tap bilinear_tap(std::uint64_t i, std::uint64_t raster_size, std::uint64_t source_size) noexcept {
    double t = (static_cast<double>(i) + 0.5) * static_cast<double>(source_size) / static_cast<double>(raster_size) -
               0.5;
    t = std::clamp(t, 0.0, static_cast<double>(source_size - 1));
    const std::uint64_t first = saturate_cast<std::uint64_t>(std::floor(t));
    // On the last source pixel both indices coincide and the fraction is 0, so nothing past the
    // edge is read.
    return Tap{first, std::min(first + 1, source_size - 1), t - static_cast<double>(first)};
}

template <Mode M>
void sample_bilinear(Detector& detector, const sampling::ImageView& image, PartialHistograms& histogram) {
    const std::uint64_t w = detector.width;
    const std::uint64_t h = detector.height;
    std::vector<Tap> columns;
    // The table and the direct call give the same taps; the table only saves working them out
    // again in every row.
    if constexpr (M.bilinear_column_table) {
        columns.resize(w);
        for (std::uint64_t i = 0; i < w; ++i) columns[i] = bilinear_tap(i, w, image.width);
    }
    for (std::uint64_t j = 0; j < h; ++j) {
        const Tap row = bilinear_tap(j, h, image.height);
        float* out = detector.gray.data() + j * w;
        for (std::uint64_t i = 0; i < w; ++i) {
            Tap column;
            if constexpr (M.bilinear_column_table) {
                column = columns[i];
            } else {
                column = bilinear_tap(i, w, image.width);
            }
            const double p00 = source_gray(image, column.first, row.first);
            const double p01 = source_gray(image, column.second, row.first);
            const double p10 = source_gray(image, column.first, row.second);
            const double p11 = source_gray(image, column.second, row.second);
            // Blends along the two source rows first, then between them.
            const double top = p00 + column.fraction * (p01 - p00);
            const double bottom = p10 + column.fraction * (p11 - p10);
            const double value = top + row.fraction * (bottom - top);
            out[i] = static_cast<float>(value);
            // The level is the value rounded down, as in nearest sampling, so stretch_contrast
            // reads either histogram alike.
            histogram.count(i, saturate_cast<std::uint64_t>(std::floor(value)));
        }
    }
}

// The smallest level at which the running count exceeds `rank`; 255 when none does.
std::uint64_t level_above(const Histogram& histogram, std::uint64_t rank) noexcept {
    // With 5 pixels at level 10 and 20 at level 40, rank 4 gives 10 but rank 5 gives 40, because
    // the count must exceed the rank.
    std::uint64_t running = 0;
    for (std::uint64_t k = 0; k < histogram.size(); ++k) {
        running += histogram[k];
        if (running > rank) return k;
    }
    return 255;
}

// Stretches a low-contrast raster so its 2 %..98 % band covers 0..192 (at most 8-fold).
// Returns whether it did.
bool stretch_contrast(Detector& detector, const Histogram& histogram) {
    const std::uint64_t n = detector.width * detector.height;
    // For 10000 pixels the ranks are 200 and 9800, so up to 200 pixels lie below lo and fewer than
    // 200 above hi; a few extreme pixels therefore do not set the band.
    const std::uint64_t lo = level_above(histogram, n / 50);
    const std::uint64_t hi = level_above(histogram, 49 * n / 50);
    // Keeps the unsigned subtraction below from wrapping.
    if (hi < lo) return false;
    const std::uint64_t range = hi - lo;
    // A band narrower than 8 levels is left as it is, and so is one of 96 or more, which already
    // has enough contrast.
    if (range < 8 || range >= 96) return false;
    // Bands narrower than 24 levels meet the cap: a range of 20 would need 9.6 but gets 8 and ends
    // at 160, while a range of 48 gets 4 and reaches 192.
    const float gain = std::min(192.0f / static_cast<float>(range), 8.0f);
    const float offset = static_cast<float>(lo);
    // Pixels below lo become 0, and those above hi may go past 192 up to 255. The histogram is not
    // updated and no longer describes the plane after this.
    for (float& v : detector.gray) v = std::min(std::max((v - offset) * gain, 0.0f), 255.0f);
    return true;
}

// Gradient of the gray plane at an interior pixel, with the (3, 10, 3) / 16 kernels.
struct Gradient {
    double gx;
    double gy;
};

// The pixel must not lie on the border: in row 0 or column 0 the unsigned index would wrap, and on
// the far sides the read would leave the row or the plane.
Gradient gradient_at(const float* plane, std::uint64_t width, std::uint64_t x, std::uint64_t y) noexcept {
    const float* up = plane + (y - 1) * width;
    const float* mid = plane + y * width;
    const float* down = plane + (y + 1) * width;
    const double gx = (3.0 * (static_cast<double>(up[x + 1]) - static_cast<double>(up[x - 1])) +
                       10.0 * (static_cast<double>(mid[x + 1]) - static_cast<double>(mid[x - 1])) +
                       3.0 * (static_cast<double>(down[x + 1]) - static_cast<double>(down[x - 1]))) /
                      16.0;
    const double gy = (3.0 * (static_cast<double>(down[x - 1]) - static_cast<double>(up[x - 1])) +
                       10.0 * (static_cast<double>(down[x]) - static_cast<double>(up[x])) +
                       3.0 * (static_cast<double>(down[x + 1]) - static_cast<double>(up[x + 1]))) /
                      16.0;
    return Gradient{gx, gy};
}

// The weight goes into the cell sums only; the planes receive the plain gradient, whether the pass
// is dense or sparse. The sums are added to, so the cells must be zeroed beforehand.
void accumulate(Detector& detector, std::uint64_t x, std::uint64_t y, double weight) noexcept {
    const std::uint64_t w = detector.width;
    const Gradient g = gradient_at(detector.gray.data(), w, x, y);
    detector.gradient_x[y * w + x] = static_cast<float>(g.gx);
    detector.gradient_y[y * w + x] = static_cast<float>(g.gy);
    Cell& cell = detector.cells[(y / kCellSize) * detector.cell_columns() + x / kCellSize];
    cell.sxx += g.gx * g.gx * weight;
    cell.sxy += g.gx * g.gy * weight;
    cell.syy += g.gy * g.gy * weight;
}

// Zeros on the first and last row and column of a width x height plane (both at least 1).
void clear_border(std::vector<float>& plane, std::uint64_t width, std::uint64_t height) noexcept {
    float* const data = plane.data();
    std::fill(data, data + width, 0.0f);
    // With a height of 1 this is the first row again, which does no harm.
    std::fill(data + (height - 1) * width, data + height * width, 0.0f);
    for (std::uint64_t y = 1; y + 1 < height; ++y) {
        data[y * width] = 0.0f;
        data[y * width + width - 1] = 0.0f;
    }
}

// The bounds are written as y + 1 < h because h - 1 would wrap for an empty raster. Cells along
// the border collect fewer pixels than inner ones.
void accumulate_dense(Detector& detector) noexcept {
    const std::uint64_t w = detector.width;
    const std::uint64_t h = detector.height;
    for (std::uint64_t y = 1; y + 1 < h; ++y)
        for (std::uint64_t x = 1; x + 1 < w; ++x) accumulate(detector, x, y, 1.0);
}

// Visits only some columns of each cell, chosen by the row. A visited pixel counts fourfold to
// stand for the skipped ones, because decide_cells applies the same test to these sums as to dense
// ones.
void accumulate_sparse(Detector& detector) noexcept {
    const std::uint64_t w = detector.width;
    const std::uint64_t h = detector.height;
    for (std::uint64_t y = 1; y + 1 < h; ++y) {
        const auto offsets = sparse_offsets(y);
        for (std::uint64_t base = 0; base < w; base += kCellSize) {
            for (const std::uint64_t offset : offsets) {
                const std::uint64_t x = base + offset;
                // Drops the border columns, and the columns past the right edge when the last cell
                // is partial.
                if (x >= 1 && x + 1 < w) accumulate(detector, x, y, 4.0);
            }
        }
    }
}

}  // namespace

// The cap at 1 means a raster is never enlarged. With a limit of 768, a 3000 x 2000 image gets
// 0.256 and sides of 768 and 512.
double raster_scale(double limit, std::uint64_t width, std::uint64_t height) noexcept {
    const double longer = static_cast<double>(std::max(width, height));
    return std::min(limit / longer, 1.0);
}

// The floor keeps the short side of a very long image from rounding down to nothing. It can exceed
// a smaller source side, so callers take the minimum with that side afterwards.
std::uint64_t raster_side(double scale, std::uint64_t side) noexcept {
    return std::max<std::uint64_t>(saturate_cast<std::uint64_t>(std::round(scale * static_cast<double>(side))),
                                   kMinSourceSide);
}

// Depends on nothing but the sums, so it can be run again whenever they change; it must follow the
// accumulation, or it judges unfinished cells.
template <Mode M>
void decide_cells(Detector& detector) noexcept {
    for (Cell& cell : detector.cells) {
        cell.angle = tensor_angle(cell.sxx, cell.sxy, cell.syy);
        cell.stripe = is_stripe_cell<M>(cell);
    }
}

template <Mode M>
std::optional<sampling::Error> Raster::prepare(Detector& detector, const sampling::ImageView& image, Resampling mode,
                                               double limit) {
    // Returns before the detector is touched, so a refused image leaves the previous raster as it
    // was.
    if (image.width < kMinSourceSide || image.height < kMinSourceSide) return sampling::Error::Dimensions;
    ensure(!sampling::layout_error(image).has_value(), "stripe raster: the image view was not validated");

    detector.scale = raster_scale(limit, image.width, image.height);
    // A raster never exceeds its source, whatever the limit (NaN included).
    detector.width = std::min(raster_side(detector.scale, image.width), image.width);
    detector.height = std::min(raster_side(detector.scale, image.height), image.height);
    const std::uint64_t size = detector.width * detector.height;
    // Old values may remain after the resize, but both samplers write every pixel.
    detector.gray.resize(size);

    PartialHistograms histogram;
    if (mode == Resampling::Bilinear) {
        sample_bilinear<M>(detector, image, histogram);
    } else {
        sample_nearest(detector, image, histogram);
    }
    const bool stretched = stretch_contrast(detector, histogram.total());

    // assign, not resize, because accumulation adds to whatever the cells hold.
    detector.cells.assign(detector.cell_columns() * detector.cell_rows(), Cell{});
    // The size test is strict: a longer side of 512 stays dense, and 513 may go sparse if the mode
    // allows it and the contrast was not stretched.
    detector.sparse = M.sparse_gradients && !stretched && std::max(detector.width, detector.height) > 512;
    // The gradients are 0 wherever they are not accumulated: sparse accumulation writes some of
    // them, dense accumulation every one but the raster's border, so there only the border is
    // cleared (the detail search prepares a raster for every window it enlarges).
    if (detector.sparse) {
        detector.gradient_x.assign(size, 0.0f);
        detector.gradient_y.assign(size, 0.0f);
        accumulate_sparse(detector);
    } else {
        for (auto* plane : {&detector.gradient_x, &detector.gradient_y}) {
            plane->resize(size);
            clear_border(*plane, detector.width, detector.height);
        }
        accumulate_dense(detector);
    }
    decide_cells<M>(detector);
    return std::nullopt;
}

// Both templates are defined in this source, so each mode needs its instantiation here to be
// linkable from elsewhere.
#define BRONTIVE_STRIPES_RASTER(MODE)                                                                    \
    template void decide_cells<MODE>(Detector&) noexcept;                                                \
    template std::optional<sampling::Error> Raster::prepare<MODE>(Detector&, const sampling::ImageView&, \
                                                                  Resampling, double);
BRONTIVE_EACH_MODE(BRONTIVE_STRIPES_RASTER)
#undef BRONTIVE_STRIPES_RASTER

}  // namespace brontive::stripes::raster
