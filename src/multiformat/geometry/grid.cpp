#include "multiformat/geometry/grid.h"

#include <cmath>
#include <utility>

#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {
namespace {

// No symbol of any matrix symbology comes near this; it keeps a wild caller argument from
// asking for a grid of billions of modules.
constexpr std::uint64_t kMaxDim = 4096;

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
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(dim * dim));
    for (std::uint64_t j = 0; j < dim; ++j) {
        const float v = offset + (static_cast<float>(j) + 0.5f);
        for (std::uint64_t k = 0; k < dim; ++k) {
            const float u = offset + (static_cast<float>(k) + 0.5f);
            // A point at infinity or NaN (D = 0) lies in no pixel.
            const auto index = pixel_index(map_point(h, u, v), width, height);
            if (!index) return std::nullopt;
            out.push_back(image[static_cast<std::size_t>(*index)]);
        }
    }
    return out;
}

}  // namespace brontive::multiformat::qr_detect
