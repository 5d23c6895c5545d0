#include "engine/geometry/quads.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "support/numeric.h"

namespace brontive::geometry {
namespace {

double cross(double ux, double uy, double vx, double vy) noexcept { return ux * vy - uy * vx; }

bool finite(const Quad& quad) noexcept {
    for (const Point& p : quad.corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

// The working polygon of the clip. Each vertex yields at most two points per clipping edge, so
// four edges take the four corners to at most 64 points, whatever the shape of the first quad
// (a convex one never exceeds 8). Fixed storage: the test allocates nothing.
struct Polygon {
    std::array<Point, 64> points{};
    std::size_t size = 0;
    void push(Point p) noexcept {
        if (size < points.size()) points[size++] = p;
    }
};

double polygon_signed_area(const Polygon& polygon) noexcept {
    double sum = 0;
    for (std::size_t i = 0; i < polygon.size; ++i) {
        const Point& a = polygon.points[i];
        const Point& b = polygon.points[(i + 1) % polygon.size];
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * sum;
}

}  // namespace

double signed_area(const Quad& quad) noexcept {
    double sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point& a = quad[i];
        const Point& b = quad[(i + 1) % 4];
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * sum;
}

std::pair<double, double> overlap_quads(const Quad& first, const Quad& second) noexcept {
    // A broken outline must not count as covering everything: a NaN corner would otherwise make
    // the clipped area NaN, which the NaN-ignoring cap below turns into a full share.
    if (!finite(first) || !finite(second)) return {0.0, 0.0};
    const double area_first = std::fabs(signed_area(first));
    const double signed_second = signed_area(second);
    const double smaller = std::fmin(area_first, std::fabs(signed_second));
    if (smaller < 1e-6) return {0.0, 0.0};
    const double orientation = std::signbit(signed_second) ? -1.0 : 1.0;

    Polygon work;
    for (const Point& p : first.corners) work.push(p);
    for (std::size_t k = 0; k < 4 && work.size > 0; ++k) {
        const Point a = second[k];
        const Point b = second[(k + 1) % 4];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        Polygon next;
        for (std::size_t j = 0; j < work.size; ++j) {
            const Point e = work.points[j];
            const Point f = work.points[(j + 1) % work.size];
            const double h = orientation * cross(dx, dy, e.x - a.x, e.y - a.y);
            const double g = orientation * cross(dx, dy, f.x - a.x, f.y - a.y);
            const auto crossing = [&] {
                const double t = h / (h - g);
                return Point{e.x + (f.x - e.x) * t, e.y + (f.y - e.y) * t};
            };
            if (h >= 0) {
                next.push(e);
                if (!(g >= 0)) next.push(crossing());
            } else if (g >= 0) {
                next.push(crossing());
            }
        }
        work = next;
    }
    const double clipped = work.size == 0 ? 0.0 : std::fabs(polygon_signed_area(work));
    const double intersection = std::fmin(smaller, clipped);
    return {intersection / smaller, intersection / area_first};
}

namespace {

constexpr double kSinFiveDegrees = 0.08715574274765817;

struct Edge {
    double x = 0, y = 0, length = 0;
};

// The edge from corner i to the next one.
Edge edge_of(const Quad& q, std::size_t i) noexcept {
    const Point& a = q[i];
    const Point& b = q[(i + 1) % 4];
    return Edge{b.x - a.x, b.y - a.y, std::hypot(b.x - a.x, b.y - a.y)};
}

// The longest of the four edge vectors in order, lengths in total order: the current choice
// stays only when it is strictly longer, so a later edge wins a tie.
Edge long_edge(const Quad& q) noexcept {
    Edge best;
    for (std::size_t i = 0; i < 4; ++i) {
        const Edge e = edge_of(q, i);
        if (i == 0 || total_order_compare(best.length, e.length) <= 0) best = e;
    }
    return best;
}

// Whether two edges run the same way within 5 degrees, in either direction. A sine that is not a
// number does not refuse the pair; the callers refuse short edges first.
bool parallel(const Edge& a, const Edge& b) noexcept {
    return !(std::fabs(cross(a.x, a.y, b.x, b.y)) / (a.length * b.length) > kSinFiveDegrees);
}

struct Range {
    double lo, hi;
};

Range project(const Quad& q, double ux, double uy) noexcept {
    Range r{q[0].x * ux + q[0].y * uy, q[0].x * ux + q[0].y * uy};
    for (const Point& p : q.corners) {
        const double v = p.x * ux + p.y * uy;
        r.lo = std::fmin(r.lo, v);
        r.hi = std::fmax(r.hi, v);
    }
    return r;
}

}  // namespace

bool same_stretch(const Quad& first, const Quad& second) noexcept {
    const Edge ea = edge_of(first, 0);
    const Edge eb = edge_of(second, 0);
    if (!(ea.length >= 1e-6) || !(eb.length >= 1e-6) || !finite(first) || !finite(second)) return false;
    if (!parallel(ea, eb)) return false;
    const double ux = ea.x / ea.length;
    const double uy = ea.y / ea.length;
    const Range a = project(first, ux, uy);
    const Range b = project(second, ux, uy);
    const double longer = std::fmax(a.hi - a.lo, b.hi - b.lo);
    if (!(std::fabs(a.lo - b.lo) <= 0.1 * longer) || !(std::fabs(a.hi - b.hi) <= 0.1 * longer)) return false;
    const Range na = project(first, -uy, ux);
    const Range nb = project(second, -uy, ux);
    return std::fmax(nb.lo - na.hi, na.lo - nb.hi) < 0.05 * longer;
}

bool adjacent_strips(const Quad& first, const Quad& second) noexcept {
    const Edge ea = long_edge(first);
    const Edge eb = long_edge(second);
    const double la = ea.length;
    const double lb = eb.length;
    if (la < 1e-6 || lb < 1e-6) return false;
    if (!parallel(ea, eb)) return false;

    const double ux = ea.x / la;
    const double uy = ea.y / la;
    const Range a = project(first, ux, uy);
    const Range b = project(second, ux, uy);
    const double overlap = std::fmin(a.hi, b.hi) - std::fmax(a.lo, b.lo);
    if (!(overlap >= 0.5 * std::fmin(a.hi - a.lo, b.hi - b.lo))) return false;

    const Range na = project(first, -uy, ux);
    const Range nb = project(second, -uy, ux);
    const double gap = std::fmax(nb.lo - na.hi, na.lo - nb.hi);
    return gap < 0.05 * std::fmax(la, lb);
}

bool same_place(const Quad& first, const Quad& second) noexcept {
    return overlap_quads(first, second).first > 0.0 || adjacent_strips(first, second) ||
           adjacent_strips(second, first);
}

Quad quad_of(const types::Polygon& p) noexcept {
    return Quad{{Point{p[0].x, p[0].y}, Point{p[1].x, p[1].y}, Point{p[2].x, p[2].y}, Point{p[3].x, p[3].y}}};
}

}  // namespace brontive::geometry
