#include "multiformat/geometry/hull.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "support/numeric.h"

namespace brontive::multiformat::dm_detect {
namespace {

float cross(Point u, Point v) { return u.x * v.y - u.y * v.x; }
Point minus(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

// Enclosing-quad edges beyond this many are ignored: four nested loops over them stay cheap.
constexpr std::size_t kMaxEdges = 12;
static_assert(kMaxEdges <= 32, "the enclosing quad keeps one bit per edge line in 32 bits");

using Line = EdgeLine;

struct Corner {
    bool exists = false;
    Point p;
};

Corner meet(const Line& li, const Line& lj) {
    const float det = li.a * lj.b - lj.a * li.b;
    if (!(std::fabs(det) >= 1e-5f)) return {};
    return {true, {(lj.b * li.c - li.b * lj.c) / det, (li.a * lj.c - lj.a * li.c) / det}};
}

bool violates(Point p, const Line& l) { return l.a * p.x + l.b * p.y < l.c - 0.02f; }

}  // namespace

std::vector<Point> hull(std::vector<Point> points) {
    // By x, then y, in total order (-0 before +0). The order of the float bits themselves, for
    // what is finite: the comparisons come out as total_order_compare's.
    auto key = [](float v) {
        const auto bits = std::bit_cast<std::int32_t>(v);
        return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    };
    const auto before = [&](Point p, Point q) {
        const std::int32_t px = key(p.x), qx = key(q.x);
        return px != qx ? px < qx : key(p.y) < key(q.y);
    };
    // Callers that build their points finite and in order spare the sort: one pass tells, with
    // each point's keys taken once.
    bool finite_in_order = true;
    std::int32_t last_x = 0, last_y = 0;
    for (std::size_t i = 0; i < points.size() && finite_in_order; ++i) {
        const Point p = points[i];
        const std::int32_t px = key(p.x), py = key(p.y);
        finite_in_order = std::isfinite(p.x) && std::isfinite(p.y) &&
                          (i == 0 || px > last_x || (px == last_x && py >= last_y));
        last_x = px;
        last_y = py;
    }
    if (!finite_in_order) {
        // A point at infinity or NaN has no place on a hull and would break the chain's turn tests.
        std::erase_if(points, [](Point p) { return !std::isfinite(p.x) || !std::isfinite(p.y); });
        // Points that compare equal are the same bits, so any sort gives one sequence.
        std::sort(points.begin(), points.end(), before);
    }
    points.erase(std::unique(points.begin(), points.end(),
                             [](Point p, Point q) { return p.x == q.x && p.y == q.y; }),
                 points.end());
    const std::size_t n = points.size();
    if (n <= 3) return points;

    // The chain grows to at most 2 n points; held by index, its pushes need no capacity test.
    std::vector<Point> chain(2 * n);
    std::size_t top = 0;
    auto turns_wrong = [&](Point p) {
        const Point a = chain[top - 2];
        const Point b = chain[top - 1];
        return cross(minus(b, a), minus(p, a)) <= 0.0f;
    };
    for (const Point& p : points) {
        while (top >= 2 && turns_wrong(p)) --top;
        chain[top++] = p;
    }
    const std::size_t lower = top;
    for (std::size_t i = n - 1; i-- > 0;) {
        while (top > lower && turns_wrong(points[i])) --top;
        chain[top++] = points[i];
    }
    // The walk back ends on the first point again.
    chain.resize(top - 1);
    return chain;
}

std::optional<Quadrilateral> quad(std::span<const Point> polygon) {
    if (polygon.size() < 4) return std::nullopt;
    std::vector<Point> p(polygon.begin(), polygon.end());
    while (p.size() > 4) {
        const std::size_t n = p.size();
        std::size_t weakest = 0;
        float smallest = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const Point prev = p[(i + n - 1) % n];
            const Point next = p[(i + 1) % n];
            const float spread = std::fabs(cross(minus(p[i], prev), minus(next, prev)));
            if (i == 0 || total_order_less(spread, smallest)) {
                smallest = spread;
                weakest = i;
            }
        }
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
    return Quadrilateral{p[0], p[1], p[2], p[3]};
}

std::vector<EdgeLine> edge_lines(std::span<const Point> hull, std::span<const std::size_t> edges,
                                 float margin) {
    std::vector<EdgeLine> lines;
    lines.reserve(edges.size());
    const std::size_t n = hull.size();
    for (std::size_t i : edges) {
        if (n == 0) break;
        const Point p = hull[i % n];
        const Point q = hull[(i + 1) % n];
        EdgeLine l;
        l.a = p.y - q.y;
        l.b = q.x - p.x;
        l.c = l.a * p.x + l.b * p.y - margin * (std::fabs(l.a) + std::fabs(l.b));
        lines.push_back(l);
    }
    return lines;
}

std::optional<Quadrilateral> enclosing_quad(std::span<const Point> hull, bool& truncated,
                                            float slack) {
    const std::size_t n = hull.size();
    if (n < 4) return std::nullopt;

    std::vector<std::size_t> edges(n);
    std::iota(edges.begin(), edges.end(), std::size_t{0});
    std::vector<float> length(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Point e = minus(hull[(i + 1) % n], hull[i]);
        length[i] = std::hypot(e.x, e.y);
    }
    std::stable_sort(edges.begin(), edges.end(), [&](std::size_t i, std::size_t j) {
        return total_order_less(length[j], length[i]);
    });
    if (edges.size() > kMaxEdges) {
        truncated = true;
        edges.resize(kMaxEdges);
    }
    std::sort(edges.begin(), edges.end());

    const std::size_t m = edges.size();
    const std::vector<Line> lines = edge_lines(hull, edges, slack);
    // Every corner with the lines it violates, one bit per line: a quadrilateral holds when its
    // four corners exist and none violates one of its four lines. Each test is made once for all
    // the quadrilaterals sharing the corner, and a pair of lines without a good corner leaves
    // out every quadrilateral through it.
    std::vector<Corner> corners(m * m);
    std::vector<std::uint32_t> violated(m * m, 0);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            if (i == j) continue;
            const Corner corner = meet(lines[i], lines[j]);
            corners[i * m + j] = corner;
            if (!corner.exists) continue;
            for (std::size_t s = 0; s < m; ++s) {
                if (violates(corner.p, lines[s])) violated[i * m + j] |= std::uint32_t{1} << s;
            }
        }
    }
    const auto good = [&](std::size_t a, std::size_t b, std::uint32_t own) {
        return corners[a * m + b].exists && (violated[a * m + b] & own) == 0;
    };

    std::optional<Quadrilateral> best;
    float best_area = 0.0f;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = i + 1; j < m; ++j) {
            const std::uint32_t ij = std::uint32_t{1} << i | std::uint32_t{1} << j;
            if (!good(i, j, ij)) continue;
            for (std::size_t k = j + 1; k < m; ++k) {
                const std::uint32_t ijk = ij | std::uint32_t{1} << k;
                if (!good(i, j, ijk) || !good(j, k, ijk)) continue;
                for (std::size_t l = k + 1; l < m; ++l) {
                    const std::uint32_t own = ijk | std::uint32_t{1} << l;
                    if (!good(i, j, own) || !good(j, k, own) || !good(k, l, own) || !good(l, i, own)) continue;
                    const Quadrilateral q{corners[i * m + j].p, corners[j * m + k].p, corners[k * m + l].p,
                                          corners[l * m + i].p};
                    float sum = 0.0f;
                    for (std::size_t c = 0; c < 4; ++c) sum += cross(q[c], q[(c + 1) % 4]);
                    const float area = 0.5f * sum;
                    if (!(area > 0.0f)) continue;
                    if (!best || area < best_area) {
                        best = q;
                        best_area = area;
                    }
                }
            }
        }
    }
    return best;
}

}  // namespace brontive::multiformat::dm_detect
