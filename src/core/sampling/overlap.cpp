/*
 * Reduces each of two point sets to its convex hull and picks a measure by how many vertices each
 * hull has: two segments, a segment and a polygon, or two polygons. The polygon measures treat the
 * left side of every edge as inside, so they depend on the counter-clockwise order the hull step
 * produces. Hull errors are passed on, and the chosen ratio is checked for finiteness before it is
 * clamped.
 */
#include "core/sampling/overlap.h"

#include <algorithm>
#include <cmath>

#include "support/error.h"
#include "support/numeric.h"

namespace brontive::association {

namespace {

using sampling::Error;

Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }
// Positive when b points to the left of a with y up; the side tests below rest on this sign.
double cross(const Point& a, const Point& b) { return a.x * b.y - a.y * b.x; }
double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }

// Shoelace sum. The absolute value makes the winding irrelevant, and one or two vertices cancel to
// 0, so a degenerate clip result counts as no area.
double polygon_area(const std::vector<Point>& poly) {
    if (poly.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Point& p = poly[i];
        const Point& q = poly[(i + 1) % poly.size()];
        sum += p.x * q.y - p.y * q.x;
    }
    return std::fabs(sum) * 0.5;
}

// Share of the segment s0 -> s1 inside the convex polygon, by parametric clipping.
double segment_inside(const Point& s0, const Point& s1, const std::vector<Point>& polygon) {
    // [tl, tu] is the part of the segment still inside, as a parameter from s0 (0) to s1 (1); each
    // edge can only shrink it.
    double tl = 0;
    double tu = 1;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Point& c = polygon[i];
        const Point e = minus(polygon[(i + 1) % polygon.size()], c);
        const double num = cross(e, minus(s0, c));
        const double den = cross(e, minus(s1, c)) - num;
        if (std::fabs(den) < 1e-10) {
            if (num < 0) return 0;  // parallel to this edge and on its outer side
            continue;
        }
        // For the edge (0,0) to (4,0), s0 = (1,-1) and s1 = (1,3), num is -4 and den is 16, so t =
        // 0.25. A positive den means the segment enters there, which raises tl; a negative one
        // means it leaves, which lowers tu.
        const double t = -num / den;
        if (den > 0)
            tl = std::max(tl, t);
        else
            tu = std::min(tu, t);
    }
    // A segment that misses the polygon can end with tu below tl; the clamp turns that into 0.
    return std::clamp(tu - tl, 0.0, 1.0);
}

// Intersection of the convex polygon subject with the convex counter-clockwise polygon clip.
std::vector<Point> clip_polygon(const std::vector<Point>& subject, const std::vector<Point>& clip) {
    std::vector<Point> working = subject;
    std::vector<Point> next;
    for (std::size_t i = 0; i < clip.size() && !working.empty(); ++i) {
        const Point& c = clip[i];
        const Point edge = minus(clip[(i + 1) % clip.size()], c);
        next.clear();
        // Starting from the last vertex makes the closing edge of the polygon pass through the
        // same test as the others.
        Point prev = working.back();
        for (const Point& cur : working) {
            const double dp = cross(edge, minus(prev, c));
            const double dc = cross(edge, minus(cur, c));
            const bool prev_inside = dp >= 0;
            const bool cur_inside = dc >= 0;
            if (prev_inside != cur_inside) {
                // One of dp and dc is negative and the other is not, so den cannot be zero. With
                // dp = 3 and dc = -1 the crossing lies 3/4 of the way from prev to cur.
                const double den = dp - dc;
                next.push_back({prev.x + (cur.x - prev.x) * dp / den, prev.y + (cur.y - prev.y) * dp / den});
            }
            // Added after the crossing, which keeps the output vertices in winding order.
            if (cur_inside) next.push_back(cur);
            prev = cur;
        }
        std::swap(working, next);
    }
    return working;
}

}  // namespace

Expected<std::vector<Point>, Error> hull(std::span<const Point> points) {
    if (points.size() < 2 || points.size() > kMaxHullPoints) return unexpected(Error::Geometry);
    for (const Point& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 1e9 || std::fabs(p.y) > 1e9)
            return unexpected(Error::Geometry);
    }
    std::vector<Point> sorted(points.begin(), points.end());
    std::sort(sorted.begin(), sorted.end(), [](const Point& a, const Point& b) {
        const int by_x = total_order_compare(a.x, b.x);
        if (by_x != 0) return by_x < 0;
        return total_order_less(a.y, b.y);
    });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }),
                 sorted.end());
    if (sorted.size() < 2) return unexpected(Error::Geometry);

    std::vector<Point> chain;
    chain.reserve(2 * sorted.size());
    // True for a right turn and also for a straight line, which is how collinear vertices are
    // dropped.
    const auto turns_wrong = [&chain](const Point& p) {
        const Point& a = chain[chain.size() - 2];
        const Point& b = chain[chain.size() - 1];
        return cross(minus(b, a), minus(p, a)) <= 0;
    };
    for (const Point& p : sorted) {
        while (chain.size() >= 2 && turns_wrong(p)) chain.pop_back();
        chain.push_back(p);
    }
    // The return walk may not pop below this size, so the rightmost point and the finished lower
    // chain stay.
    const std::size_t lower = chain.size();
    // Starts at the second largest point, and the decrement inside the condition lets the unsigned
    // index reach 0 without wrapping.
    for (std::size_t i = sorted.size() - 1; i-- > 0;) {
        while (chain.size() > lower && turns_wrong(sorted[i])) chain.pop_back();
        chain.push_back(sorted[i]);
    }
    chain.pop_back();  // the walk ends where it began
    return chain;
}

double line_line(std::span<const Point> a, std::span<const Point> b) {
    ensure(a.size() >= 2 && b.size() >= 2, "segment overlap needs two points per segment");
    const Point a0 = a[0];
    const Point da = minus(a[1], a0);
    const double ea = std::hypot(da.x, da.y);
    const Point b0 = b[0];
    const Point db = minus(b[1], b0);
    const double eb = std::hypot(db.x, db.y);
    if (ea < 1e-9 || eb < 1e-9) return 0;
    // The bound is the cosine of 15 degrees; the absolute value accepts segments that run in
    // opposite directions.
    if (std::fabs(dot(da, db)) / (ea * eb) < 0.965925826) return 0;
    for (const Point& p : b) {
        if (std::fabs(da.x * (p.y - a0.y) - da.y * (p.x - a0.x)) / ea > 2) return 0;
    }
    const double t0 = dot(da, minus(b0, a0)) / ea;
    const double t1 = dot(da, minus(b[1], a0)) / ea;
    // Positions are pixels along a. If a is 10 long and b covers 6 to 14, the covered part is 10 -
    // 6 = 4, and the result is 4 / 8 = 0.5.
    const double covered = std::min(ea, std::max(t0, t1)) - std::max(std::min(t0, t1), 0.0);
    return std::max(covered, 0.0) / std::min(ea, eb);
}

Expected<double, Error> overlap(std::span<const Point> a, std::span<const Point> b) {
    auto ha = hull(a);
    if (!ha) return unexpected(ha.error());
    auto hb = hull(b);
    if (!hb) return unexpected(hb.error());
    const std::vector<Point>& pa = *ha;
    const std::vector<Point>& pb = *hb;

    double v = 0;
    if (pa.size() == 2 && pb.size() == 2) {
        // The distance test is relative to the first segment's line, so the two orders can differ;
        // the smaller value makes the result symmetric.
        v = std::min(line_line(pa, pb), line_line(pb, pa));
    } else if (pa.size() == 2) {
        v = segment_inside(pa[0], pa[1], pb);
    } else if (pb.size() == 2) {
        v = segment_inside(pb[0], pb[1], pa);
    } else {
        const std::vector<Point> common = clip_polygon(pa, pb);
        v = polygon_area(common) / std::min(polygon_area(pa), polygon_area(pb));
    }
    // Must come before the clamp, which would let a NaN through.
    if (!std::isfinite(v)) return unexpected(Error::Geometry);
    return std::clamp(v, 0.0, 1.0);
}

}  // namespace brontive::association
