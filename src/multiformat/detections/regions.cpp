/*
 * Measures how far two quadrilaterals cover each other and uses that to merge and prune candidate
 * regions. The overlap comes from clipping one outline by the four edges of the other and
 * comparing areas. Adding a candidate uses it to find a held duplicate; pruning rescales it to the
 * share of a region that a detection covers. Non-finite corners yield 0, below the 0.7 threshold,
 * so they neither merge nor remove anything.
 */
#include "multiformat/detections/regions.h"

#include <algorithm>
#include <cmath>

#include "multiformat/detections/detection.h"

namespace brontive::multiformat {

// Corners (0,0), (1,0), (1,1), (0,1) sum to 2 and give +1; the reverse order gives -1. Fewer than
// three points give 0.
float signed_area(std::span<const float> xy) {
    const std::size_t n = xy.size() / 2;
    if (n < 3) return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1 == n) ? 0 : i + 1;
        sum += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
    }
    return 0.5f * sum;
}

float area(std::span<const float> xy) { return std::fabs(signed_area(xy)); }

namespace regions {
namespace {

struct Point {
    float x;
    float y;
};

// Clipping a quadrilateral by four half-planes at most doubles the vertex count per edge.
constexpr std::size_t kMaxClipVertices = 64;

struct Polygon {
    std::array<Point, kMaxClipVertices> points{};
    std::size_t size = 0;

    // The size check never drops a clipped vertex: each input vertex pushes at most two, so four
    // edges turn 4 into at most 4 × 2^4 = 64.
    void push(Point p) {
        if (size < points.size()) points[size++] = p;
    }
};

bool all_finite(const Quad& q) {
    return std::all_of(q.begin(), q.end(), [](float v) { return std::isfinite(v); });
}

float polygon_area(const Polygon& poly) {
    if (poly.size < 3) return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < poly.size; ++i) {
        const Point& p = poly.points[i];
        const Point& q = poly.points[(i + 1 == poly.size) ? 0 : i + 1];
        sum += p.x * q.y - q.x * p.y;
    }
    return std::fabs(0.5f * sum);
}

}  // namespace

float overlap(const Quad& a, const Quad& b) {
    if (!all_finite(a) || !all_finite(b)) return 0.0f;
    const float area_a = area(a);
    const float area_b = area(b);
    // Flips the side test when b runs the other way round, so inside is positive for both vertex
    // orders. Clipping by half-planes needs b to be convex.
    const float sign = signed_area(b) >= 0.0f ? 1.0f : -1.0f;
    const float smaller = std::fmin(area_a, area_b);
    if (!(smaller >= 0.001f) || !std::isfinite(smaller)) return 0.0f;

    Polygon current;
    for (int i = 0; i < 4; ++i) current.push({a[2 * i], a[2 * i + 1]});
    for (int e = 0; e < 4 && current.size > 0; ++e) {
        const Point e0{b[2 * e], b[2 * e + 1]};
        const int f = (e + 1) % 4;
        const Point e1{b[2 * f], b[2 * f + 1]};
        auto side = [&](Point p) {
            return sign * ((e1.x - e0.x) * (p.y - e0.y) - (e1.y - e0.y) * (p.x - e0.x));
        };
        Polygon next;
        for (std::size_t i = 0; i < current.size; ++i) {
            const Point p = current.points[i];
            const Point q = current.points[(i + 1 == current.size) ? 0 : i + 1];
            const float hp = side(p);
            const float hq = side(q);
            auto crossing = [&] {
                // Runs only when p and q lie on different sides, so the divisor is not zero: hp =
                // 3 and hq = -1 give t = 0.75.
                const float t = hp / (hp - hq);
                return Point{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
            };
            if (hp >= 0.0f) {
                next.push(p);
                if (!(hq >= 0.0f)) next.push(crossing());
            } else if (hq >= 0.0f) {
                next.push(crossing());
            }
        }
        current = next;
    }
    const float inter = polygon_area(current);
    // The cap absorbs rounding that makes the intersection exceed the smaller area. A NaN
    // intersection stays first in std::min, passes through and becomes 0 below.
    const float ratio = std::min(inter, smaller) / smaller;
    return std::isfinite(ratio) ? std::clamp(ratio, 0.0f, 1.0f) : 0.0f;
}

float region_coverage(const Quad& region, const Quad& detection) {
    if (!all_finite(region) || !all_finite(detection)) return 0.0f;
    const float r = area(region);
    if (!std::isfinite(r)) return 0.0f;
    const float d = area(detection);
    if (!std::isfinite(d) || d < 0.001f || r < 0.001f) return 0.0f;
    // Changes the base from the smaller area to the region's: a detection of 50 inside a region of
    // 100 gives 1 × 50 / 100 = 0.5.
    return overlap(detection, region) * std::min(r, d) / r;
}

void Regions::add(std::string_view name, const Quad& quad, std::uint64_t support, float score) {
    if (!all_finite(quad) || !(area(quad) >= 4.0f)) return;
    // The first match ends the search, so a full list can still replace an entry without setting
    // overflow. An equal score keeps the held one.
    for (Region& held : regions) {
        if (held.name != name) continue;
        if (!(overlap(held.quad, quad) >= 0.7f)) continue;
        if (score > held.score) held = Region{std::string(name), std::string(), quad, support, score};
        return;
    }
    if (regions.size() < kMaxRegions) {
        regions.push_back(Region{std::string(name), std::string(), quad, support, score});
    } else {
        overflow = true;
    }
}

void retain_uncovered(std::vector<Region>& regions, std::span<const Detection> detections) {
    std::erase_if(regions, [&](const Region& region) {
        return std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
            return d.format == region.name && region_coverage(region.quad, d.polygon) >= 0.7f;
        });
    });
}

}  // namespace regions
}  // namespace brontive::multiformat
