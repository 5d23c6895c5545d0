#include "engine/detail/window.h"

#include <algorithm>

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
    scratch.columns.resize(out_w);
    for (std::uint64_t g = 0; g < out_w; ++g) {
        const Interpolation i = interpolation(g, w);
        scratch.columns[g] = Column{(x0 + i.base) * source.channels, (x0 + i.next) * source.channels, i.weight};
    }
    // Both rows are filled before the first output row is formed.
    scratch.top.resize(4 * out_w);
    scratch.bottom.resize(4 * out_w);
    window.x0 = x0;
    window.y0 = y0;
    window.w = w;
    window.h = h;
    // Every byte is written below.
    window.pixels.resize(bytes);

    std::optional<std::uint64_t> previous;
    for (std::uint64_t j = 0; j < out_h; ++j) {
        const Interpolation r = interpolation(j, h);
        if (!previous || *previous != r.base) {
            if (previous && *previous + 1 == r.base) {
                std::swap(scratch.top, scratch.bottom);
            } else {
                upscale(source, scratch.columns, y0 + r.base, scratch.top, out_w);
            }
            upscale(source, scratch.columns, y0 + r.next, scratch.bottom, out_w);
        }
        previous = r.base;
        // Every value, alpha included, blends the two rows alike, so the row is one plain loop.
        std::uint8_t* out = window.pixels.data() + j * 4 * out_w;
        const std::uint16_t* top = scratch.top.data();
        const std::uint16_t* bottom = scratch.bottom.data();
        const auto wt = static_cast<std::uint16_t>(3 - r.weight);
        const std::uint16_t wb = r.weight;
        for (std::uint64_t i = 0; i < 4 * out_w; ++i) {
            // At most 9 * 255 + 4: the sum fits the 16 bits.
            const auto v = static_cast<std::uint16_t>(wt * top[i] + wb * bottom[i] + 4);
            out[i] = static_cast<std::uint8_t>(v / 9);
        }
    }
    return std::nullopt;
}

}  // namespace brontive::detail
