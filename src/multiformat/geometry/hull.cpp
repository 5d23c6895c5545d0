#include "multiformat/geometry/hull.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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

// A corner violates a line when a x + b y < c - kViolation.
constexpr float kViolation = 0.02f;

// The line through edge i of the hull (i below its size).
Line edge_line(std::span<const Point> hull, std::size_t i, float margin) {
    const std::size_t n = hull.size();
    const Point p = hull[i % n];
    const Point q = hull[(i + 1) % n];
    Line l;
    l.a = p.y - q.y;
    l.b = q.x - p.x;
    l.c = l.a * p.x + l.b * p.y - margin * (std::fabs(l.a) + std::fabs(l.b));
    return l;
}

// Four single-precision lanes; each lane rounds exactly as the same scalar operation does.
using Lanes = float __attribute__((vector_size(16)));

// Bit l set where lane l of v lies below lane l of limit (false for NaN, as the scalar test).
std::uint32_t lanes_below(Lanes v, Lanes limit) {
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(_mm_movemask_ps(std::bit_cast<__m128>(v < limit)));
#else
    std::uint32_t bits = 0;
    for (unsigned l = 0; l < 4; ++l) bits |= (v[l] < limit[l] ? 1u : 0u) << l;
    return bits;
#endif
}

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
    // A vertex's spread depends only on it and its two neighbours, so a removal changes the
    // spreads of those two alone; the others are kept from one round to the next.
    const auto spread_at = [&](std::size_t i) {
        const std::size_t n = p.size();
        const Point prev = p[(i + n - 1) % n];
        const Point next = p[(i + 1) % n];
        return std::fabs(cross(minus(p[i], prev), minus(next, prev)));
    };
    std::vector<float> spread(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) spread[i] = spread_at(i);
    while (p.size() > 4) {
        const std::size_t n = p.size();
        std::size_t weakest = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (total_order_less(spread[i], spread[weakest])) weakest = i;
        }
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(weakest));
        spread.erase(spread.begin() + static_cast<std::ptrdiff_t>(weakest));
        const std::size_t m = n - 1;
        const std::size_t before = (weakest + m - 1) % m, after = weakest % m;
        spread[before] = spread_at(before);
        spread[after] = spread_at(after);
    }
    return Quadrilateral{p[0], p[1], p[2], p[3]};
}

std::vector<EdgeLine> edge_lines(std::span<const Point> hull, std::span<const std::size_t> edges,
                                 float margin) {
    std::vector<EdgeLine> lines;
    lines.reserve(edges.size());
    if (hull.empty()) return lines;
    for (std::size_t i : edges) lines.push_back(edge_line(hull, i, margin));
    return lines;
}

std::optional<Quadrilateral> enclosing_quad(std::span<const Point> hull, bool& truncated,
                                            float slack) {
    const std::size_t n = hull.size();
    if (n < 4) return std::nullopt;

    // The edges taking part, by index. Up to kMaxEdges of them that is every edge in order, which
    // the longest-first selection below would give back too.
    std::array<std::size_t, kMaxEdges> edges{};
    std::size_t m = n;
    if (n <= kMaxEdges) {
        std::iota(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(n), std::size_t{0});
    } else {
        std::vector<std::size_t> all(n);
        std::iota(all.begin(), all.end(), std::size_t{0});
        std::vector<float> length(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Point e = minus(hull[(i + 1) % n], hull[i]);
            length[i] = std::hypot(e.x, e.y);
        }
        std::stable_sort(all.begin(), all.end(), [&](std::size_t i, std::size_t j) {
            return total_order_less(length[j], length[i]);
        });
        truncated = true;
        m = kMaxEdges;
        std::copy(all.begin(), all.begin() + kMaxEdges, edges.begin());
        std::sort(edges.begin(), edges.end());
    }

    // The lines in groups of four lanes, with the threshold each violation test compares with;
    // lanes past the last line can never be violated.
    constexpr std::size_t kGroups = (kMaxEdges + 3) / 4;
    std::array<Line, kMaxEdges> lines{};
    std::array<Lanes, kGroups> la{}, lb{}, limit{};
    for (std::size_t g = 0; g < kGroups; ++g) limit[g] = Lanes{} - INFINITY;
    for (std::size_t i = 0; i < m; ++i) {
        lines[i] = edge_line(hull, edges[i], slack);
        la[i / 4][i % 4] = lines[i].a;
        lb[i / 4][i % 4] = lines[i].b;
        limit[i / 4][i % 4] = lines[i].c - kViolation;
    }
    const std::size_t groups = (m + 3) / 4;
    // Every corner with the lines it violates, one bit per line, all bits where the lines do not
    // meet: a quadrilateral holds when none of its four corners has a bit of its four lines. Each
    // test is made once for all the quadrilaterals sharing the corner.
    // Left unfilled: every entry read was written.
    std::array<float, kMaxEdges * kMaxEdges> corner_x, corner_y;
    std::array<std::uint32_t, kMaxEdges * kMaxEdges> violated;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            if (i == j) continue;
            const Corner corner = meet(lines[i], lines[j]);
            corner_x[i * m + j] = corner.p.x;
            corner_y[i * m + j] = corner.p.y;
            if (!corner.exists) {
                violated[i * m + j] = ~std::uint32_t{0};
                continue;
            }
            std::uint32_t bits = 0;
            for (std::size_t g = 0; g < groups; ++g) {
                bits |= lanes_below(la[g] * corner.p.x + lb[g] * corner.p.y, limit[g]) << (4 * g);
            }
            violated[i * m + j] = bits;
        }
    }

    std::optional<Quadrilateral> best;
    float best_area = 0.0f;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = i + 1; j < m; ++j) {
            const std::uint32_t ij = std::uint32_t{1} << i | std::uint32_t{1} << j;
            const std::uint32_t at_ij = violated[i * m + j];
            if ((at_ij & ij) != 0) continue;
            for (std::size_t k = j + 1; k < m; ++k) {
                const std::uint32_t ijk = ij | std::uint32_t{1} << k;
                const std::uint32_t at_ijk = at_ij | violated[j * m + k];
                if ((at_ijk & ijk) != 0) continue;
                const auto at = [&](std::size_t a, std::size_t b) {
                    return Point{corner_x[a * m + b], corner_y[a * m + b]};
                };
                const Point first = at(i, j), second = at(j, k);
                // The first term of the area sum is the same for every fourth line.
                const float first_term = 0.0f + cross(first, second);
                for (std::size_t l = k + 1; l < m; ++l) {
                    const std::uint32_t own = ijk | std::uint32_t{1} << l;
                    if (((at_ijk | violated[k * m + l] | violated[l * m + i]) & own) != 0) continue;
                    const Point third = at(k, l), fourth = at(l, i);
                    const float sum = first_term + cross(second, third) + cross(third, fourth) + cross(fourth, first);
                    const float area = 0.5f * sum;
                    if (!(area > 0.0f)) continue;
                    if (!best || area < best_area) {
                        best = Quadrilateral{first, second, third, fourth};
                        best_area = area;
                    }
                }
            }
        }
    }
    return best;
}

}  // namespace brontive::multiformat::dm_detect
