#include "engine/detail/window.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace brontive::detail {

Interpolation interpolation(std::uint64_t k, std::uint64_t n) {
    const std::uint64_t base = (k % 3 == 0 && k >= 3) ? k / 3 - 1 : k / 3;
    const std::uint64_t next = std::min(base + 1, n - 1);
    constexpr std::uint16_t kWeights[3] = {2, 0, 1};
    const std::uint16_t weight = k == 0 ? 0 : kWeights[k % 3];
    return Interpolation{base, next, weight};
}

void upscale(const sampling::ImageView& source, std::span<const Column> columns, std::uint64_t row,
             std::span<std::uint16_t> out, std::uint64_t count) {
    const std::uint8_t* s = source.data + row * source.stride;
    const std::uint64_t n = std::min<std::uint64_t>({count, columns.size(), out.size() / 4});
    if (source.channels == 1) {
        // The three colours are one value.
        for (std::uint64_t g = 0; g < n; ++g) {
            const Column& col = columns[g];
            const auto wl = static_cast<std::uint16_t>(3 - col.weight);
            const auto v = static_cast<std::uint16_t>(wl * s[col.left] + col.weight * s[col.right]);
            out[4 * g] = out[4 * g + 1] = out[4 * g + 2] = v;
            out[4 * g + 3] = kOpaque;
        }
        return;
    }
    for (std::uint64_t g = 0; g < n; ++g) {
        const Column& col = columns[g];
        const auto wl = static_cast<std::uint16_t>(3 - col.weight);
        for (std::uint64_t c = 0; c < 3; ++c)
            out[4 * g + c] = static_cast<std::uint16_t>(wl * s[col.left + c] + col.weight * s[col.right + c]);
        out[4 * g + 3] = kOpaque;
    }
}

namespace {

// Whether every pixel of the w x h block at (x0, y0) has equal red, green and blue; a gray
// image has.
bool gray_block(const sampling::ImageView& source, std::uint64_t x0, std::uint64_t y0, std::uint64_t w,
                std::uint64_t h) {
    if (source.channels == 1) return true;
    const std::uint64_t c = source.channels;
    for (std::uint64_t y = y0; y < y0 + h; ++y) {
        const std::uint8_t* p = source.data + y * source.stride + x0 * c;
        unsigned differ = 0;
        if (c == 4) {
            // Red against green and green against blue, in one word a pixel; the fourth byte is
            // not looked at.
            for (std::uint64_t x = 0; x < w; ++x) {
                std::uint32_t word;
                std::memcpy(&word, p + 4 * x, sizeof word);
                const std::uint32_t next = std::endian::native == std::endian::little ? word >> 8 : word << 8;
                differ |= (word ^ next) & (std::endian::native == std::endian::little ? 0xFFFFu : 0xFFFF0000u);
            }
        } else {
            for (std::uint64_t x = 0; x < w; ++x) differ |= (p[3 * x] ^ p[3 * x + 1]) | (p[3 * x] ^ p[3 * x + 2]);
        }
        if (differ != 0) return false;
    }
    return true;
}

// upscale for a gray block of w pixels from x0: the one value of each of its 3 w output columns,
// which upscale would give all three colours. Output 0 and the outputs 3 m + 1, 3 m + 2, 3 m + 3
// take pixel m and the next one (the last pixel is its own next) in the thirds of interpolation.
void upscale_gray(const sampling::ImageView& source, std::uint64_t x0, std::uint64_t w, std::uint64_t row,
                  std::uint16_t* out) {
    const std::uint64_t c = source.channels;
    const std::uint8_t* s = source.data + row * source.stride + x0 * c;
    // Each pixel is read once, as the next of one step and the first of the following one.
    std::uint16_t a = s[0];
    out[0] = static_cast<std::uint16_t>(3 * a);
    for (std::uint64_t m = 0; m + 1 < w; ++m) {
        const std::uint16_t b = s[(m + 1) * c];
        out[3 * m + 1] = static_cast<std::uint16_t>(3 * a);
        out[3 * m + 2] = static_cast<std::uint16_t>(2 * a + b);
        out[3 * m + 3] = static_cast<std::uint16_t>(a + 2 * b);
        a = b;
    }
    out[3 * w - 2] = out[3 * w - 1] = static_cast<std::uint16_t>(3 * a);
}

// The vertical blends of one output row, each value (at most 9 * 255 + 4, which fits the 16
// bits) divided by nine. Out of line and with unaliased pointers, so that they keep their vector
// form wherever enlarge is inlined; inlined into the detail search, the gray one came out scalar.
[[gnu::noinline]] void blend(const std::uint16_t* __restrict top, const std::uint16_t* __restrict bottom,
                             std::uint16_t wt, std::uint16_t wb, std::uint8_t* __restrict out, std::uint64_t n) {
    // Every value, alpha included, blends the two rows alike, so the row is one plain loop.
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(wt * top[i] + wb * bottom[i] + 4);
        out[i] = static_cast<std::uint8_t>(v / 9);
    }
}

// blend for gray rows of n values: one blend gives the three colours, and the opaque alpha
// blends to 255 whatever the row weights.
[[gnu::noinline]] void blend_gray(const std::uint16_t* __restrict top, const std::uint16_t* __restrict bottom,
                                  std::uint16_t wt, std::uint16_t wb, std::uint8_t* __restrict out,
                                  std::uint64_t n) {
    static_assert((3 * kOpaque + 4) / 9 == 255);
    for (std::uint64_t g = 0; g < n; ++g) {
        const auto v = static_cast<std::uint16_t>(wt * top[g] + wb * bottom[g] + 4);
        const std::uint32_t b = v / 9;
        if constexpr (std::endian::native == std::endian::little) {
            const std::uint32_t word = b * 0x010101u | 0xFF000000u;  // bytes b, b, b, 255
            std::memcpy(out + 4 * g, &word, sizeof word);
        } else {
            out[4 * g] = out[4 * g + 1] = out[4 * g + 2] = static_cast<std::uint8_t>(b);
            out[4 * g + 3] = 255;
        }
    }
}

}  // namespace

std::optional<sampling::Error> enlarge(const sampling::ImageView& source, std::uint64_t x0, std::uint64_t y0,
                                       std::uint64_t w, std::uint64_t h, Window& window, Upscaler& scratch) {
    if (w == 0 || h == 0 || x0 > source.width || w > source.width - x0 || y0 > source.height ||
        h > source.height - y0)
        return sampling::Error::Parameters;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(w, h, &bytes) || __builtin_mul_overflow(bytes, std::uint64_t{36}, &bytes) ||
        bytes > sampling::kMaxLayoutBytes)
        return sampling::Error::Parameters;

    const std::uint64_t out_w = Window::kFactor * w;
    const std::uint64_t out_h = Window::kFactor * h;
    // A gray block keeps one value per column, for the three equal colours, and needs no table.
    const bool gray = gray_block(source, x0, y0, w, h);
    if (!gray) {
        scratch.columns.resize(out_w);
        for (std::uint64_t g = 0; g < out_w; ++g) {
            const Interpolation i = interpolation(g, w);
            scratch.columns[g] = Column{(x0 + i.base) * source.channels, (x0 + i.next) * source.channels, i.weight};
        }
    }
    // Both rows are filled before the first output row is formed.
    const std::uint64_t values = gray ? out_w : 4 * out_w;
    const auto fill = [&](std::uint64_t row, std::vector<std::uint16_t>& out) {
        if (gray) upscale_gray(source, x0, w, row, out.data());
        else upscale(source, scratch.columns, row, out, out_w);
    };
    scratch.top.resize(values);
    scratch.bottom.resize(values);
    window.x0 = x0;
    window.y0 = y0;
    window.w = w;
    window.h = h;
    window.gray = gray;
    // Every byte is written below.
    window.pixels.resize(bytes);

    std::optional<std::uint64_t> previous;
    for (std::uint64_t j = 0; j < out_h; ++j) {
        const Interpolation r = interpolation(j, h);
        if (!previous || *previous != r.base) {
            if (previous && *previous + 1 == r.base) {
                std::swap(scratch.top, scratch.bottom);
            } else {
                fill(y0 + r.base, scratch.top);
            }
            fill(y0 + r.next, scratch.bottom);
        }
        previous = r.base;
        std::uint8_t* out = window.pixels.data() + j * 4 * out_w;
        const std::uint16_t* top = scratch.top.data();
        const std::uint16_t* bottom = scratch.bottom.data();
        const auto wt = static_cast<std::uint16_t>(3 - r.weight);
        const std::uint16_t wb = r.weight;
        if (gray) blend_gray(top, bottom, wt, wb, out, out_w);
        else blend(top, bottom, wt, wb, out, 4 * out_w);
    }
    return std::nullopt;
}

}  // namespace brontive::detail
