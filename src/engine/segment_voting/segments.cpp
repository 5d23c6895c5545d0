// Edge segments: elongated regions of strong pixels that share one gradient direction.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/segment_voting/segment_voting.h"

namespace brontive::segment_voting {

namespace {

// Bit k set for each bin k within one step of `seed` modulo 16. Bins are 0..15, so bit 31, which
// a read of kNotStrong's low five bits picks, is never set.
std::uint32_t joining_bins(std::uint8_t seed) {
    const unsigned s = seed & 15u;
    return (1u << s) | (1u << ((s + 1) & 15u)) | (1u << ((s + 15) & 15u));
}

}  // namespace

void extract_segments(const OrientationField& field, Workspace& work, std::vector<Segment>& segments) {
    segments.clear();
    const std::uint64_t w = field.width;
    const std::uint64_t count = field.width * field.height;
    if (field.width < 3 || field.height < 3 || field.bins.size() < count) return;
    // The fill's own copy of the bins, in which a pixel taken into a region reads as not strong
    // from then on: one read of a neighbour tells whether it is free and whether it joins.
    // The copy, the bins and the stack are reached through plain pointers: a byte store could
    // otherwise be any vector's own fields and force their storage to be fetched again after
    // each one. The stack grows only as deep as a fill goes: sizing it for every strong pixel
    // at once would cost megabytes on a textured frame for fills that stay shallow.
    work.free_bins.assign(field.bins.begin(), field.bins.begin() + static_cast<std::ptrdiff_t>(count));
    FloodPixel* stack = work.stack.data();
    std::size_t room = work.stack.size();
    std::uint8_t* const free_bins = work.free_bins.data();
    std::size_t top = 0;
    const auto push = [&](const FloodPixel& pixel) __attribute__((always_inline)) {
        if (top == room) {
            work.stack.resize(2 * room + 16);
            stack = work.stack.data();
            room = work.stack.size();
        }
        stack[top++] = pixel;
    };
    for (const std::uint64_t p : field.strong) {
        // Strong pixels lie one pixel inside the plane, so all eight neighbours exist; an index
        // that does not is not a pixel of this field.
        if (p >= count) continue;
        const std::uint8_t seed_bin = free_bins[p];
        if (seed_bin == kNotStrong) continue;  // already in a region
        free_bins[p] = kNotStrong;
        static_assert((kNotStrong & 31u) == 31u);
        const std::uint32_t joins = joining_bins(seed_bin);
        push(FloodPixel{p, p % w, p / w});
        double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        while (top > 0) {
            const FloodPixel q = stack[--top];
            if (q.index > w && q.index + w + 1 < count) {
                // Away from the first and last column a neighbour's column and row follow from
                // the pixel's; at those columns an index step wraps into the next row.
                const bool inner = q.x >= 1 && q.x + 1 < w;
                const auto visit = [&](std::uint64_t r, std::uint64_t column, std::uint64_t row)
                                       __attribute__((always_inline)) {
                    if (((joins >> (free_bins[r] & 31u)) & 1u) == 0) return;
                    free_bins[r] = kNotStrong;
                    push(inner ? FloodPixel{r, column, row} : FloodPixel{r, r % w, r / w});
                };
                // The eight neighbours in row order, each its own inlined step rather than an
                // entry of a table of steps built for every pixel.
                const std::uint64_t i = q.index, x = q.x, y = q.y;
                visit(i - w - 1, x - 1, y - 1);
                visit(i - w, x, y - 1);
                visit(i - w + 1, x + 1, y - 1);
                visit(i - 1, x - 1, y);
                visit(i + 1, x + 1, y);
                visit(i + w - 1, x - 1, y + 1);
                visit(i + w, x, y + 1);
                visit(i + w + 1, x + 1, y + 1);
            }
            const auto x = static_cast<double>(q.x);
            const auto y = static_cast<double>(q.y);
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
        }
        if (n < 6) continue;
        const double mx = sx / n;
        const double my = sy / n;
        const double vx = sxx / n - mx * mx;
        const double vy = syy / n - my * my;
        const double c = sxy / n - mx * my;
        const double tr = vx + vy;
        const double det = vx * vy - c * c;
        const double d = std::sqrt(std::fmax(tr * tr * 0.25 - det, 0.0));
        const double length = 4.0 * std::sqrt(tr * 0.5 + d);
        const double width = 4.0 * std::sqrt(std::fmax(tr * 0.5 - d, 1e-6));
        if (!(length >= 6.0) || !(length >= 3.0 * width)) continue;
        double angle = std::fmod(0.5 * std::atan2(2.0 * c, vx - vy), std::numbers::pi);
        if (angle < 0) angle += std::numbers::pi;
        segments.push_back(Segment{mx, my, angle, length});
    }
}

}  // namespace brontive::segment_voting
