/*
 * Fills the region of equal pixels around a seed, one horizontal run at a time, and turns its row
 * extents into a hull. A stack holds a pixel of each run still to be filled; a popped run is
 * marked, counted and used to find touching runs in the rows above and below. The result is empty
 * when the region reaches the border of the box or its area falls outside the limits.
 */
#include "multiformat/outline.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

namespace brontive::multiformat::component_geometry {

std::optional<std::vector<dm_detect::Point>> outline(std::span<const std::uint8_t> image,
                                                     std::uint64_t width, std::uint64_t seed_x,
                                                     std::uint64_t seed_y, Box box,
                                                     AreaLimits limits) {
    if (width == 0) return std::nullopt;
    box.x1 = std::min(box.x1, width);
    box.y1 = std::min<std::uint64_t>(box.y1, image.size() / width);
    const std::uint64_t x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    // The seed must lie strictly inside the clipped box, which also proves x0 < x1 and y0 < y1, so
    // the unsigned sizes below cannot wrap.
    if (!(x0 < seed_x && seed_x + 1 < x1 && y0 < seed_y && seed_y + 1 < y1)) return std::nullopt;

    const std::uint64_t bw = x1 - x0;
    const std::uint64_t bh = y1 - y0;
    const std::uint8_t value = image[seed_y * width + seed_x];
    auto pixel = [&](std::uint64_t x, std::uint64_t y) { return image[y * width + x]; };
    // The fill mostly stops after a few rows of a large box, so a row of the visited marks is
    // cleared only when the fill first comes near it.
    const auto visited = std::make_unique_for_overwrite<std::uint8_t[]>(bw * bh);
    std::vector<std::uint8_t> cleared(bh, 0);
    auto clear_row = [&](std::uint64_t y) {
        if (cleared[y - y0]) return;
        std::fill_n(visited.get() + (y - y0) * bw, bw, std::uint8_t{0});
        cleared[y - y0] = 1;
    };
    // The marks are uninitialised until clear_row has run for y, so the fill clears a row and both
    // its neighbours before asking here.
    auto seen = [&](std::uint64_t x, std::uint64_t y) -> std::uint8_t& {
        return visited[(y - y0) * bw + (x - x0)];
    };
    auto open = [&](std::uint64_t x, std::uint64_t y) {
        return pixel(x, y) == value && !seen(x, y);
    };

    // Per box row: leftmost filled column (x1 marks a row the fill never entered) and rightmost.
    std::vector<std::uint64_t> leftmost(bh, x1);
    std::vector<std::uint64_t> rightmost(bh, x0);
    const double max_area = static_cast<double>(limits.max);
    const double min_area = static_cast<double>(limits.min);
    std::uint64_t area = 0;

    struct Seed {
        std::uint64_t x, y;
    };
    std::vector<Seed> stack;
    stack.push_back({seed_x, seed_y});

    // Pushes the first pixel of every maximal open run in row y over columns l … r.
    auto push_runs = [&](std::uint64_t y, std::uint64_t l, std::uint64_t r) {
        bool in_run = false;
        for (std::uint64_t x = l; x <= r; ++x) {
            const bool o = open(x, y);
            if (o && !in_run) stack.push_back({x, y});
            in_run = o;
        }
    };

    while (!stack.empty()) {
        const Seed s = stack.back();
        stack.pop_back();
        clear_row(s.y);
        // Several neighbouring runs can push the same run; the first pop fills it whole and later
        // ones end here, so its area counts once.
        if (seen(s.x, s.y)) continue;
        if (s.y == y0 || s.y == y1 - 1 || s.x == x0 || s.x == x1 - 1) return std::nullopt;
        clear_row(s.y - 1);
        clear_row(s.y + 1);

        // The seed may sit in the middle of its run, since push_runs starts at column l of the
        // neighbouring run; hence the search to the left.
        std::uint64_t l = s.x;
        while (l > x0 && open(l - 1, s.y)) --l;
        if (l == x0) return std::nullopt;
        std::uint64_t r = s.x;
        while (r + 1 < x1 && open(r + 1, s.y)) ++r;
        if (r == x1 - 1) return std::nullopt;

        for (std::uint64_t x = l; x <= r; ++x) seen(x, s.y) = 1;
        area += r - l + 1;
        if (static_cast<double>(area) > max_area) return std::nullopt;

        const std::uint64_t row = s.y - y0;
        leftmost[row] = std::min(leftmost[row], l);
        rightmost[row] = std::max(rightmost[row], r);

        // Looking only at columns l to r joins pixels that share a side; diagonal contact does not
        // carry the fill on.
        push_runs(s.y - 1, l, r);
        push_runs(s.y + 1, l, r);
    }
    if (static_cast<double>(area) < min_area) return std::nullopt;

    std::vector<dm_detect::Point> corners;
    for (std::uint64_t row = 0; row < bh; ++row) {
        if (leftmost[row] == x1) continue;
        const float y = static_cast<float>(y0 + row);
        const float left = static_cast<float>(leftmost[row]);
        // The right edge lies one past the last pixel: columns 4 to 6 of row 2 give (4, 2), (7,
        // 2), (7, 3) and (4, 3).
        const float right = static_cast<float>(rightmost[row] + 1);
        corners.push_back({left, y});
        corners.push_back({right, y});
        corners.push_back({right, y + 1.0f});
        corners.push_back({left, y + 1.0f});
    }
    return dm_detect::hull(std::move(corners));
}

}  // namespace brontive::multiformat::component_geometry
