#include "multiformat/geometry/outline.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <utility>

#include "multiformat/geometry/outline_runs.h"

namespace brontive::multiformat::component_geometry {

// What a fill learns about the component of its seed. A fill inside box B with area limits L
// gives nothing exactly when the component C does not lie inside B's interior (off its outer rows
// and columns) or its area is outside L, whatever order the pixels are visited in; otherwise it
// gives the hull of C's row extents. A fill that stops early still knows pixels of C (those it
// filled, and the one on B's border that stopped it) and a lower bound on C's area.
struct Fill {
    enum class End : std::uint8_t { kComplete, kBorder, kArea };

    std::uint64_t x0 = 0, y0 = 0, bw = 0, bh = 0;  // the box the marks cover
    std::unique_ptr<std::uint8_t[]> visited;      // rows valid where `cleared` is set
    std::vector<std::uint8_t> cleared;
    std::vector<std::uint64_t> leftmost, rightmost;  // per box row; x0 + bw marks an unfilled row
    std::uint64_t area = 0;                          // pixels filled
    std::uint64_t lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;  // known pixels of the component
    End end = End::kComplete;
    std::optional<std::vector<dm_detect::Point>> hull;  // of a complete fill, once asked for

    bool filled(std::uint64_t x, std::uint64_t y) const {
        if (x < x0 || y < y0 || x - x0 >= bw || y - y0 >= bh || !cleared[y - y0]) return false;
        return visited[(y - y0) * bw + (x - x0)] != 0;
    }

    void note(std::uint64_t x, std::uint64_t y) {
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
    }

    // What a fill inside `box` (cut to the image) with `limits` would give, when what this fill
    // knows decides it: `decided` false leaves it open.
    struct Answer {
        bool decided = true;
        std::optional<std::vector<dm_detect::Point>> outline;
    };
    Answer answer(const Box& box, const AreaLimits& limits) {
        const bool inside = box.x0 < lo_x && hi_x + 1 < box.x1 && box.y0 < lo_y && hi_y + 1 < box.y1;
        if (!inside) return {};
        if (static_cast<double>(area) > static_cast<double>(limits.max)) return {};
        if (end != End::kComplete) return {false, std::nullopt};
        if (static_cast<double>(area) < static_cast<double>(limits.min)) return {};
        if (!hull) {
            std::vector<dm_detect::Point> corners;
            for (std::uint64_t row = 0; row < bh; ++row) {
                if (leftmost[row] == x0 + bw) continue;
                const float y = static_cast<float>(y0 + row);
                const float left = static_cast<float>(leftmost[row]);
                const float right = static_cast<float>(rightmost[row] + 1);
                corners.push_back({left, y});
                corners.push_back({right, y});
                corners.push_back({right, y + 1.0f});
                corners.push_back({left, y + 1.0f});
            }
            hull = dm_detect::hull(std::move(corners));
        }
        return {true, *hull};
    }
};

namespace {

// The box cut to the image, or nothing when the seed is not strictly inside it.
std::optional<Box> seed_box(std::span<const std::uint8_t> image, std::uint64_t width,
                            std::uint64_t seed_x, std::uint64_t seed_y, Box box) {
    if (width == 0) return std::nullopt;
    box.x1 = std::min(box.x1, width);
    box.y1 = std::min<std::uint64_t>(box.y1, image.size() / width);
    if (!(box.x0 < seed_x && seed_x + 1 < box.x1 && box.y0 < seed_y && seed_y + 1 < box.y1)) {
        return std::nullopt;
    }
    return box;
}

// Fills the seed's component inside the box (already cut, the seed strictly inside), until the
// fill is complete, meets the box's outer rows or columns, or passes `max_area`.
//
// Every filled stretch is a whole run of the seed's byte in its row (a fill that would reach past
// it meets the box's outer columns and stops), so a run is either filled all through or not at
// all: the stretches are found on the bytes alone, and the marks are read once per run.
Fill fill(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t seed_x,
          std::uint64_t seed_y, const Box& box, float max_area_limit) {
    const std::uint64_t x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    Fill out;
    out.x0 = x0;
    out.y0 = y0;
    out.bw = x1 - x0;
    out.bh = y1 - y0;
    out.lo_x = out.hi_x = seed_x;
    out.lo_y = out.hi_y = seed_y;
    const std::uint64_t bw = out.bw, bh = out.bh;
    const std::uint8_t* const pixels = image.data();
    const std::uint8_t value = pixels[seed_y * width + seed_x];
    auto row_at = [&](std::uint64_t y) { return pixels + y * width; };
    // The fill mostly stops after a few rows of a large box, so a row of the visited marks is
    // cleared only when the fill first comes near it.
    out.visited = std::make_unique_for_overwrite<std::uint8_t[]>(bw * bh);
    out.cleared.assign(bh, 0);
    std::uint8_t* const visited = out.visited.get();
    std::uint8_t* const cleared = out.cleared.data();
    auto clear_row = [&](std::uint64_t y) {
        if (cleared[y - y0]) return;
        std::fill_n(visited + (y - y0) * bw, bw, std::uint8_t{0});
        cleared[y - y0] = 1;
    };
    auto seen = [&](std::uint64_t x, std::uint64_t y) -> std::uint8_t& {
        return visited[(y - y0) * bw + (x - x0)];
    };

    out.leftmost.assign(bh, x1);
    out.rightmost.assign(bh, x0);
    const double max_area = static_cast<double>(max_area_limit);
    std::uint64_t area = 0;

    struct Seed {
        std::uint64_t x, y;
    };
    std::vector<Seed> stack;
    stack.push_back({seed_x, seed_y});

    // Pushes the first pixel of every unfilled run of the byte in row y over columns l … r, left
    // to right.
    auto push_runs = [&](std::uint64_t y, std::uint64_t l, std::uint64_t r) {
        const std::uint8_t* const row = row_at(y);
        auto push = [&](std::uint64_t x) {
            if (!seen(x, y)) stack.push_back({x, y});
        };
        for_each_run_start(row, l, r, value, push);
    };
    auto stop = [&](Fill::End end, std::uint64_t x, std::uint64_t y) {
        out.note(x, y);
        out.area = area;
        out.end = end;
        return std::move(out);
    };

    while (!stack.empty()) {
        const Seed s = stack.back();
        stack.pop_back();
        clear_row(s.y);
        if (seen(s.x, s.y)) continue;
        if (s.y == y0 || s.y == y1 - 1 || s.x == x0 || s.x == x1 - 1) {
            return stop(Fill::End::kBorder, s.x, s.y);
        }
        clear_row(s.y - 1);
        clear_row(s.y + 1);

        const std::uint8_t* const row = row_at(s.y);
        const std::uint64_t l = run_start(row, s.x, x0, value);
        if (l == x0) return stop(Fill::End::kBorder, l, s.y);
        const std::uint64_t r = run_end(row, s.x + 1, x1, value) - 1;
        if (r == x1 - 1) return stop(Fill::End::kBorder, r, s.y);

        std::fill_n(&seen(l, s.y), r - l + 1, std::uint8_t{1});
        area += r - l + 1;
        out.note(l, s.y);
        out.note(r, s.y);
        if (static_cast<double>(area) > max_area) return stop(Fill::End::kArea, l, s.y);

        const std::uint64_t box_row = s.y - y0;
        out.leftmost[box_row] = std::min(out.leftmost[box_row], l);
        out.rightmost[box_row] = std::max(out.rightmost[box_row], r);

        push_runs(s.y - 1, l, r);
        push_runs(s.y + 1, l, r);
    }
    out.area = area;
    out.end = Fill::End::kComplete;
    return out;
}

}  // namespace

std::optional<std::vector<dm_detect::Point>> outline(std::span<const std::uint8_t> image,
                                                     std::uint64_t width, std::uint64_t seed_x,
                                                     std::uint64_t seed_y, Box box,
                                                     AreaLimits limits) {
    const auto cut = seed_box(image, width, seed_x, seed_y, box);
    if (!cut) return std::nullopt;
    Fill f = fill(image, width, seed_x, seed_y, *cut, limits.max);
    // A fill decides its own box and limits.
    return f.answer(*cut, limits).outline;
}

OutlineCache::OutlineCache(std::span<const std::uint8_t> image, std::uint64_t width)
    : image_(image), width_(width) {}

OutlineCache::~OutlineCache() = default;

std::optional<std::vector<dm_detect::Point>> OutlineCache::outline(std::uint64_t seed_x,
                                                                   std::uint64_t seed_y, Box box,
                                                                   AreaLimits limits) {
    const auto cut = seed_box(image_, width_, seed_x, seed_y, box);
    if (!cut) return std::nullopt;
    for (Fill& f : fills_) {
        if (!f.filled(seed_x, seed_y)) continue;
        if (auto known = f.answer(*cut, limits); known.decided) return std::move(known.outline);
    }
    Fill f = fill(image_, width_, seed_x, seed_y, *cut, limits.max);
    auto result = f.answer(*cut, limits).outline;
    marks_ += f.bw * f.bh;
    fills_.push_back(std::move(f));
    while (fills_.size() > 1 && (fills_.size() > kKept || marks_ > kMarkBudget)) {
        marks_ -= fills_.front().bw * fills_.front().bh;
        fills_.erase(fills_.begin());
    }
    return result;
}

}  // namespace brontive::multiformat::component_geometry
