#include "multiformat/geometry/grid.h"

#include <array>
#include <cmath>
#include <utility>

#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {
namespace {

// No symbol of any matrix symbology comes near this; it keeps a wild caller argument from
// asking for a grid of billions of modules.
constexpr std::uint64_t kMaxDim = 4096;

// Grids up to this side (every QR Code, Data Matrix and Aztec symbol) keep their per-row and
// per-column products on the stack.
constexpr std::size_t kStackDim = 192;

}  // namespace

std::optional<Homography> homography(const std::array<Point, 4>& source,
                                     const std::array<Point, 4>& destination) noexcept {
    float a[8][9];
    for (int i = 0; i < 4; ++i) {
        const float x = source[i].x, y = source[i].y;
        const float X = destination[i].x, Y = destination[i].y;
        float* r0 = a[2 * i];
        float* r1 = a[2 * i + 1];
        r0[0] = x, r0[1] = y, r0[2] = 1, r0[3] = 0, r0[4] = 0, r0[5] = 0;
        r0[6] = -X * x, r0[7] = -X * y, r0[8] = X;
        r1[0] = 0, r1[1] = 0, r1[2] = 0, r1[3] = x, r1[4] = y, r1[5] = 1;
        r1[6] = -Y * x, r1[7] = -Y * y, r1[8] = Y;
    }
    for (int c = 0; c < 8; ++c) {
        int pivot = c;
        float best = std::fabs(a[c][c]);
        for (int r = c + 1; r < 8; ++r) {
            const float m = std::fabs(a[r][c]);
            if (m >= best) {  // on equal magnitude the later row wins
                best = m;
                pivot = r;
            }
        }
        // Written so that a NaN magnitude also counts as singular.
        if (!(best >= 1e-7f)) return std::nullopt;
        if (pivot != c) {
            for (int k = 0; k < 9; ++k) std::swap(a[pivot][k], a[c][k]);
        }
        const float p = a[c][c];
        for (int k = c; k < 9; ++k) a[c][k] /= p;
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const float f = a[r][c];
            for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
        }
    }
    Homography h;
    for (int i = 0; i < 8; ++i) h[i] = a[i][8];
    return h;
}

std::optional<std::vector<std::uint8_t>> sample(std::span<const std::uint8_t> image,
                                                std::uint64_t width, std::uint64_t height,
                                                std::uint64_t dim, const Homography& h,
                                                float offset) {
    if (dim > kMaxDim) return std::nullopt;
    if (width != 0 && height > image.size() / width) return std::nullopt;
    const auto n = static_cast<std::size_t>(dim);
    // An empty image holds no point; the reads below rely on a pixel 0.
    if (n != 0 && (width == 0 || height == 0)) return std::nullopt;
    std::vector<std::uint8_t> out(n * n);
    // The rows and columns share their coordinates, and each of map_point's products depends on
    // one of them alone: the products are formed once per row and column, and every point adds
    // them up in map_point's order, so each point is mapped exactly as map_point maps it.
    std::array<float, 3 * kStackDim> stack;
    std::vector<float> heap;
    if (n > kStackDim) heap.resize(3 * n);
    float* const hx = n > kStackDim ? heap.data() : stack.data();
    float* const hy = hx + n;
    float* const hd = hy + n;
    for (std::size_t k = 0; k < n; ++k) {
        const float t = offset + (static_cast<float>(k) + 0.5f);
        hx[k] = h[0] * t;
        hy[k] = h[3] * t;
        hd[k] = h[6] * t;
    }
    const bool exact = width <= kExactSide && height <= kExactSide;
    const float width_f = static_cast<float>(width), height_f = static_cast<float>(height);
    for (std::size_t j = 0; j < n; ++j) {
        const float v = offset + (static_cast<float>(j) + 0.5f);
        const float vx = h[1] * v, vy = h[4] * v, vd = h[7] * v;
        std::uint8_t* const row = out.data() + j * n;
        if (exact) {
            // pixel_index's exact-side test, without a branch per point: every point is read
            // (at pixel 0 when outside) and one flag tells whether any fell outside.
            bool inside = true;
            for (std::size_t k = 0; k < n; ++k) {
                const float d = (hd[k] + vd) + 1.0f;
                const float x = ((hx[k] + vx) + h[2]) / d;
                const float y = ((hy[k] + vy) + h[5]) / d;
                const bool in = x >= 0.0f && y >= 0.0f && x < width_f && y < height_f;
                inside = inside && in;
                const std::uint64_t at = in ? static_cast<std::uint64_t>(static_cast<std::int64_t>(y)) * width +
                                                  static_cast<std::uint64_t>(static_cast<std::int64_t>(x))
                                            : 0;
                row[k] = image[static_cast<std::size_t>(at)];
            }
            if (!inside) return std::nullopt;
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const float d = (hd[k] + vd) + 1.0f;
            const Point p{((hx[k] + vx) + h[2]) / d, ((hy[k] + vy) + h[5]) / d};
            // A point at infinity or NaN (D = 0) lies in no pixel.
            const auto index = pixel_index(p, width, height);
            if (!index) return std::nullopt;
            row[k] = image[static_cast<std::size_t>(*index)];
        }
    }
    return out;
}

}  // namespace brontive::multiformat::qr_detect
