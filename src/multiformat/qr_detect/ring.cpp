/*
 * Measures the outer dark ring of a finder pattern and returns its outline as a square. From an
 * approximate centre and module steps, it flood-fills the dark component found three modules out,
 * trying up to four directions inside a window that must lie wholly in the image. The first
 * component whose area and centroid suit a ring supplies the result: its pixel count gives the
 * scale, its centroid the position and a fourth-order moment the rotation.
 */
#include "multiformat/qr_detect/ring.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <utility>
#include <vector>

#include "support/numeric.h"

namespace brontive::multiformat::qr_detect::ring {
namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

std::optional<std::array<Point, 4>> ring_square_quad(std::span<const std::uint8_t> image,
                                                     std::uint64_t width, std::uint64_t height,
                                                     Point centre, Point row_step,
                                                     Point column_step, FillStats* stats) {
    // Dividing avoids the overflow that width · height could cause.
    if (width == 0 || height == 0 || height > image.size() / width) return std::nullopt;
    if (!finite(centre) || !finite(row_step) || !finite(column_step)) return std::nullopt;

    const float m = std::fmax(std::hypot(row_step.x, row_step.y),
                              std::hypot(column_step.x, column_step.y));
    // Rejects zero, subnormal and infinite module sizes.
    if (!std::isnormal(m)) return std::nullopt;
    // A 7 × 7 finder turned by 45° reaches 3.5 · √2 ≈ 4.95 modules from its centre, so 5 modules
    // plus 3 pixels hold it at any rotation. For m = 4 the half-side is 23.
    const float rf = std::ceil(5.0f * m) + 3.0f;
    if (!std::isfinite(rf) || static_cast<double>(rf) > static_cast<double>(std::min(width, height))) {
        return std::nullopt;
    }
    const auto r = saturate_cast<std::int64_t>(rf);
    const auto i0 = saturate_cast<std::int64_t>(std::floor(centre.x));
    const auto j0 = saturate_cast<std::int64_t>(std::floor(centre.y));
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    // With the whole window inside the image, the pixel reads below need no bounds check of their
    // own.
    if (i0 - r < 0 || j0 - r < 0 || i0 + r >= w || j0 + r >= h) return std::nullopt;

    // An ideal ring covers 49 − 25 = 24 modules. For m = 4 that is 384 pixels, and areas from 192
    // to 640 are accepted; the cap ends a fill once it exceeds the upper limit.
    const auto cap = saturate_cast<std::uint64_t>(std::ceil(40.0f * m * m));
    const double mm = static_cast<double>(m) * static_cast<double>(m);
    const double min_area = 12.0 * mm, max_area = 40.0 * mm;

    const std::int64_t side = 2 * r + 1;
    const std::int64_t x_lo = i0 - r, y_lo = j0 - r;
    // One bit per window pixel, set when the pixel is queued; a queued dark pixel is one of the
    // component's (it was reached from one), so the bits and the image give the component back
    // without keeping its points.
    std::vector<bool> queued(static_cast<std::size_t>(side * side));
    std::deque<std::size_t> pending;  // window offsets; the fill's front stays small
    auto offset_of = [&](std::int64_t x, std::int64_t y) {
        return static_cast<std::size_t>((y - y_lo) * side + (x - x_lo));
    };
    auto dark = [&](std::int64_t x, std::int64_t y) {
        return (image[static_cast<std::size_t>(y * w + x)] & 1u) != 0;
    };

    // Three modules out is the middle of the one-module-wide ring. One seed per side lets the
    // search go on when a side is broken or light at that spot.
    const Point seeds[4] = {
        {centre.x - 3.0f * column_step.x, centre.y - 3.0f * column_step.y},
        {centre.x + 3.0f * row_step.x, centre.y + 3.0f * row_step.y},
        {centre.x + 3.0f * column_step.x, centre.y + 3.0f * column_step.y},
        {centre.x - 3.0f * row_step.x, centre.y - 3.0f * row_step.y},
    };
    auto inside = [&](std::int64_t x, std::int64_t y) {
        return x >= x_lo && y >= y_lo && x < x_lo + side && y < y_lo + side;
    };
    for (const Point seed : seeds) {
        const auto sx = saturate_cast<std::int64_t>(std::floor(seed.x));
        const auto sy = saturate_cast<std::int64_t>(std::floor(seed.y));
        if (!inside(sx, sy)) continue;
        // The bits must describe this seed's component alone, since the moment pass reads them
        // again.
        std::fill(queued.begin(), queued.end(), false);
        pending.clear();
        queued[offset_of(sx, sy)] = true;
        pending.push_back(offset_of(sx, sy));
        // The component's size, exact coordinate sums and bounding box, taken as it fills.
        std::uint64_t count = 0, sum_x = 0, sum_y = 0;
        std::int64_t bx0 = sx, by0 = sy, bx1 = sx, by1 = sy;
        bool abandoned = false;
        while (!pending.empty()) {
            if (stats) stats->peak_queued = std::max(stats->peak_queued, pending.size());
            const std::size_t at = pending.front();
            pending.pop_front();
            const auto a = static_cast<std::int64_t>(at);
            const std::int64_t x = x_lo + a % side, y = y_lo + a / side;
            // Light pixels get queued as neighbours but end here, uncounted and without spreading
            // the fill.
            if (!dark(x, y)) continue;
            if (x == x_lo || y == y_lo || x == x_lo + side - 1 || y == y_lo + side - 1) {
                abandoned = true;  // not enclosed by the window
                break;
            }
            if (++count > cap) {
                abandoned = true;
                break;
            }
            sum_x += static_cast<std::uint64_t>(x);
            sum_y += static_cast<std::uint64_t>(y);
            bx0 = std::min(bx0, x), bx1 = std::max(bx1, x);
            by0 = std::min(by0, y), by1 = std::max(by1, y);
            // Only edge neighbours join, so a dark mark that touches the ring at a pixel corner
            // stays separate.
            const std::pair<std::int64_t, std::int64_t> next[4] = {
                {x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& [nx, ny] : next) {
                if (!inside(nx, ny)) continue;
                const std::size_t o = offset_of(nx, ny);
                if (queued[o]) continue;
                queued[o] = true;
                pending.push_back(o);
            }
        }
        // Holds the latest fill only, while peak_queued is a maximum over the seeds.
        if (stats) stats->filled = count;
        if (abandoned || count == 0) continue;
        const double n = static_cast<double>(count);
        if (n < min_area || n > max_area) continue;
        // Pixel centres sit at + 0.5.
        const double mx = (static_cast<double>(sum_x) + 0.5 * n) / n;
        const double my = (static_cast<double>(sum_y) + 0.5 * n) / n;
        // A component centred more than one module away does not surround the given centre evenly,
        // so it is not taken as its ring.
        if (std::hypot(mx - static_cast<double>(centre.x), my - static_cast<double>(centre.y)) >
            static_cast<double>(m)) {
            continue;
        }
        // Sums the imaginary and real parts of (dx + i·dy)⁴. The fourth power is unchanged by
        // quarter turns, so the four sides of a square reinforce each other instead of cancelling.
        double s_im = 0.0, k_re = 0.0;
        for (std::int64_t y = by0; y <= by1; ++y) {
            for (std::int64_t x = bx0; x <= bx1; ++x) {
                if (!queued[offset_of(x, y)] || !dark(x, y)) continue;
                const double dx = static_cast<double>(x) + 0.5 - mx, dy = static_cast<double>(y) + 0.5 - my;
                const double dx2 = dx * dx, dy2 = dy * dy;
                s_im += 4.0 * dx * dy * (dx2 - dy2);
                k_re += dx2 * dx2 - 6.0 * dx2 * dy2 + dy2 * dy2;
            }
        }
        // An upright square has a negative real sum, so atan2 gives π and theta is 2π / 4 = π / 2,
        // which wraps to 0. Rotation is known only up to a quarter turn, so the first corner need
        // not be the symbol's top left.
        const double theta = std::fmod((std::atan2(s_im, k_re) + std::numbers::pi) / 4.0,
                                       std::numbers::pi / 2.0);
        // Module size from the area: 384 pixels give √(384 / 24) = 4, which puts the corners of an
        // upright ring 14 pixels from the centroid along each axis.
        const double s = std::sqrt(n / 24.0);
        const double ct = std::cos(theta), st = std::sin(theta);
        constexpr double kCorners[4][2] = {{-3.5, -3.5}, {3.5, -3.5}, {3.5, 3.5}, {-3.5, 3.5}};
        std::array<Point, 4> quad{};
        for (int k = 0; k < 4; ++k) {
            const double a = kCorners[k][0], b = kCorners[k][1];
            quad[k] = {static_cast<float>(mx + s * (a * ct - b * st)),
                       static_cast<float>(my + s * (a * st + b * ct))};
        }
        return quad;
    }
    return std::nullopt;
}

}  // namespace brontive::multiformat::qr_detect::ring
