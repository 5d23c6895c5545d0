#include "multiformat/qr_detect/ring.h"

#include <algorithm>
#include <cmath>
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
                                                     Point column_step) {
    if (width == 0 || height == 0 || height > image.size() / width) return std::nullopt;
    if (!finite(centre) || !finite(row_step) || !finite(column_step)) return std::nullopt;

    const float m = std::fmax(std::hypot(row_step.x, row_step.y),
                              std::hypot(column_step.x, column_step.y));
    if (!std::isnormal(m)) return std::nullopt;
    const float rf = std::ceil(5.0f * m) + 3.0f;
    if (!std::isfinite(rf) || static_cast<double>(rf) > static_cast<double>(std::min(width, height))) {
        return std::nullopt;
    }
    const auto r = saturate_cast<std::int64_t>(rf);
    const auto i0 = saturate_cast<std::int64_t>(std::floor(centre.x));
    const auto j0 = saturate_cast<std::int64_t>(std::floor(centre.y));
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    if (i0 - r < 0 || j0 - r < 0 || i0 + r >= w || j0 + r >= h) return std::nullopt;

    const auto cap = saturate_cast<std::uint64_t>(std::ceil(40.0f * m * m));
    const double mm = static_cast<double>(m) * static_cast<double>(m);
    const double min_area = 12.0 * mm, max_area = 40.0 * mm;

    const std::int64_t side = 2 * r + 1;
    const std::int64_t x_lo = i0 - r, y_lo = j0 - r;
    std::vector<std::uint8_t> visited(static_cast<std::size_t>(side * side));
    std::vector<std::pair<std::int64_t, std::int64_t>> stack;
    std::vector<std::pair<double, double>> points;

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
        std::fill(visited.begin(), visited.end(), std::uint8_t{0});
        stack.assign(1, {sx, sy});
        points.clear();
        bool abandoned = false;
        while (!stack.empty() && !abandoned) {
            const auto [x, y] = stack.back();
            stack.pop_back();
            auto& mark = visited[static_cast<std::size_t>((y - y_lo) * side + (x - x_lo))];
            if (mark) continue;
            mark = 1;
            if ((image[static_cast<std::size_t>(y * w + x)] & 1u) == 0) continue;
            if (x == x_lo || y == y_lo || x == x_lo + side - 1 || y == y_lo + side - 1) {
                abandoned = true;  // not enclosed by the window
                break;
            }
            points.emplace_back(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5);
            if (points.size() > cap) {
                abandoned = true;
                break;
            }
            const std::pair<std::int64_t, std::int64_t> next[4] = {
                {x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& p : next) {
                if (inside(p.first, p.second)) stack.push_back(p);
            }
        }
        if (abandoned || points.empty()) continue;
        const double n = static_cast<double>(points.size());
        if (n < min_area || n > max_area) continue;
        double mx = 0.0, my = 0.0;
        for (const auto& [px, py] : points) {
            mx += px;
            my += py;
        }
        mx /= n;
        my /= n;
        if (std::hypot(mx - static_cast<double>(centre.x), my - static_cast<double>(centre.y)) >
            static_cast<double>(m)) {
            continue;
        }
        double s_im = 0.0, k_re = 0.0;
        for (const auto& [px, py] : points) {
            const double dx = px - mx, dy = py - my;
            const double dx2 = dx * dx, dy2 = dy * dy;
            s_im += 4.0 * dx * dy * (dx2 - dy2);
            k_re += dx2 * dx2 - 6.0 * dx2 * dy2 + dy2 * dy2;
        }
        const double theta = std::fmod((std::atan2(s_im, k_re) + std::numbers::pi) / 4.0,
                                       std::numbers::pi / 2.0);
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
