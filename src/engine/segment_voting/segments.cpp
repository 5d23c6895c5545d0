// Edge segments: elongated regions of strong pixels that share one gradient direction.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/segment_voting/segment_voting.h"

namespace brontive::segment_voting {

namespace {

int bin_distance(std::uint8_t b, std::uint8_t c) {
    // The difference modulo 16 in [0, 16): its low four bits in two's complement.
    const int d = (static_cast<int>(b) - static_cast<int>(c)) & 15;
    return std::min(d, 16 - d);
}

}  // namespace

void extract_segments(const OrientationField& field, Workspace& work, std::vector<Segment>& segments) {
    segments.clear();
    const std::uint64_t w = field.width;
    const std::uint64_t count = field.width * field.height;
    if (field.width < 3 || field.height < 3 || field.bins.size() < count) return;
    work.visited.assign(count, 0);
    // The fill's stack: entries below `top`, the storage beyond only ever grown.
    std::size_t top = 0;
    const auto push = [&work, &top](const FloodPixel& pixel) {
        if (top == work.stack.size())
            work.stack.push_back(pixel);
        else
            work.stack[top] = pixel;
        ++top;
    };
    const auto& bins = field.bins;
    for (const std::uint64_t p : field.strong) {
        // Strong pixels lie one pixel inside the plane, so all eight neighbours exist; an index
        // that does not is not a pixel of this field.
        if (p >= count || work.visited[p]) continue;
        const std::uint8_t seed_bin = bins[p];
        work.visited[p] = 1;
        push(FloodPixel{p, p % w, p / w});
        double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        while (top > 0) {
            const FloodPixel q = work.stack[--top];
            if (q.index > w && q.index + w + 1 < count) {
                // Away from the first and last column a neighbour's column and row follow from
                // the pixel's; at those columns an index step wraps into the next row.
                const bool inner = q.x >= 1 && q.x + 1 < w;
                struct Step {
                    std::uint64_t index;
                    int dx, dy;
                };
                const Step steps[8] = {{q.index - w - 1, -1, -1}, {q.index - w, 0, -1}, {q.index - w + 1, 1, -1},
                                       {q.index - 1, -1, 0},      {q.index + 1, 1, 0},  {q.index + w - 1, -1, 1},
                                       {q.index + w, 0, 1},       {q.index + w + 1, 1, 1}};
                for (const Step& step : steps) {
                    const std::uint64_t r = step.index;
                    if (work.visited[r] || bins[r] == kNotStrong || bin_distance(bins[r], seed_bin) > 1) continue;
                    work.visited[r] = 1;
                    if (inner)
                        push(FloodPixel{r, q.x + static_cast<std::uint64_t>(step.dx),
                                        q.y + static_cast<std::uint64_t>(step.dy)});
                    else
                        push(FloodPixel{r, r % w, r / w});
                }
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
