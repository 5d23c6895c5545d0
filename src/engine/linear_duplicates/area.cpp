/*
 * Grows the footprint of a linear read from the image and compares footprints. grow samples the
 * brightness along the read's midline, then grow_side carries that line outward step by step on
 * either side, following the bars by correlating centred profiles until they end. The two edges it
 * returns become an Area, on which owns, absorb and adjoins work afterwards. Sampling goes through
 * one Evidence object with a limited budget, so an absent result can mean a spent budget as well
 * as a picture that shows no bars.
 */
#include "engine/linear_duplicates/area.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/read_model.h"
#include "support/numeric.h"

namespace brontive::linear_duplicates::area {
namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

// Where the footprint's own midpoints are taken plainly rather than overflow-safe.
Point half_way(Point a, Point b) { return a + (b - a) * 0.5; }

// Signed distance of p from the line through r along u.
double across(Point p, Point r, Point u) { return u.x * (p.y - r.y) - u.y * (p.x - r.x); }

Quad outline(const Edge& top, const Edge& bottom) { return Quad{{top.start, top.end, bottom.end, bottom.start}}; }

// Where bilinear samples exist: [0, width - 1) x [0, height - 1).
bool on_image(const sampling::ImageView& image, Point p) {
    // The upper limit is strict because a bilinear sample also reads the next column and row: in
    // an image 100 pixels wide, x may come close to 99 but not reach it.
    return p.x >= 0 && p.y >= 0 && p.x < static_cast<double>(image.width) - 1 &&
           p.y < static_cast<double>(image.height) - 1;
}

// Bars that run on to the image's border end there: the farthest line from b0-b1 towards
// c0-c1 (in half-pixel steps) whose ends both lie on the image.
Edge edge_at_border(const sampling::ImageView& image, Point b0, Point b1, Point c0, Point c1) {
    const double dist = std::fmax(std::hypot(c0.x - b0.x, c0.y - b0.y), std::hypot(c1.x - b1.x, c1.y - b1.y));
    // Stays 0 when the first half-pixel step already leaves the image; the edge is then b0-b1
    // itself.
    double reached = 0;
    for (double d = 0.5; d < dist; d += 0.5) {
        const double f = d / dist;
        if (!on_image(image, b0 + (c0 - b0) * f) || !on_image(image, b1 + (c1 - b1) * f)) break;
        reached = f;
    }
    return Edge{b0 + (c0 - b0) * reached, b1 + (c1 - b1) * reached};
}

}  // namespace

std::optional<Profile> sample_profile(Evidence& evidence, Point a, Point b) {
    Profile p;
    for (std::size_t i = 0; i < 256; ++i) {
        const auto v = evidence.smooth(a + (b - a) * ((static_cast<double>(i) + 0.5) / 256));
        if (!v) return std::nullopt;
        p[i] = *v;
    }
    return p;
}

std::array<std::size_t, 8> block_minima(const Profile& p) {
    std::array<std::size_t, 8> out{};
    for (std::size_t w = 0; w < 8; ++w) {
        std::size_t best = 32 * w;
        for (std::size_t j = 32 * w + 1; j < 32 * w + 32; ++j)
            if (total_order_less(p[j], p[best])) best = j;
        out[w] = best;
    }
    return out;
}

double light_level(const Profile& p, std::size_t index) {
    double level = 0;
    for (std::size_t j = index >= 8 ? index - 8 : 0; j <= std::min<std::size_t>(255, index + 8); ++j)
        level = std::fmax(level, p[j]);
    return level;
}

// Takes out slow changes of lighting before profiles are compared. The window shrinks at the ends
// instead of being padded: sample 0 uses the mean of samples 0 to 8, sample 100 that of 92 to 108.
Profile centered(const Profile& p) {
    Profile out;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t lo = i >= 8 ? i - 8 : 0;
        const std::size_t hi = std::min<std::size_t>(255, i + 8);
        double sum = 0;
        for (std::size_t j = lo; j <= hi; ++j) sum += p[j];
        out[i] = p[i] - sum / static_cast<double>(hi - lo + 1);
    }
    return out;
}

Agreement agreement(const Profile& a, const Profile& b, double threshold) {
    Agreement out;
    double total = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        // The block's first and last samples are left out of the reference so that a shift of one
        // stays inside the block: in block 0 it uses samples 1 to 30 and the probe 0 to 31.
        const std::size_t first = 32 * k + 1;
        double ea = 0;
        for (std::size_t i = first; i < first + 30; ++i) ea += a[i] * a[i];
        double score = -1;
        for (const std::ptrdiff_t s : {-1, 0, 1}) {
            double eb = 0, ab = 0;
            for (std::size_t i = first; i < first + 30; ++i) {
                const double bv = b[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + s)];
                eb += bv * bv;
                ab += a[i] * bv;
            }
            // A probe block with 15% of the reference's energy or less is too flat to judge, since
            // normalising would raise its noise to a full score. A block with no usable shift
            // keeps -1 and pulls the mean down.
            if (!(eb > 0.15 * ea)) continue;
            const double r = ab / std::fmax(std::sqrt(ea * eb), 1.0);
            if (std::isnan(r)) continue;
            score = std::fmax(score, r);
        }
        if (score > threshold) ++out.blocks;
        total += score;
    }
    out.mean = total * 0.125;
    return out;
}

// Each round looks one step outward for a row that still shows the bars, then checks the ground in
// between by half pixels for the place where they stop. The accepted row becomes the new
// reference, so gradual changes of blur or lighting are followed instead of adding up against the
// midline.
std::optional<Edge> grow_side(Evidence& evidence, Point m0, Point m1, const Profile& midline_profile, Point n) {
    const double length = std::hypot(m1.x - m0.x, m1.y - m0.y);
    // A line of 480 pixels moves 10 at a time and gets 120 rounds, which is 1200 pixels or 2.5
    // times its length.
    const double step = std::clamp(length / 48, 1.0, 16.0);
    const double limit = std::ceil(2.5 * length / step);
    if (!(limit >= 1)) return std::nullopt;
    const auto steps = saturate_cast<std::uint32_t>(limit);

    Profile raw = midline_profile;
    Profile reference = centered(midline_profile);
    Point b0 = m0, b1 = m1;
    // Moves of the two ends along the line, in half steps, so that slanted or fanning bars can be
    // followed. Straight ahead must come first: the border test and the early exit below rely on c
    // == 0.
    constexpr int kShifts[7][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}};
    for (std::uint32_t k = 1;; ++k) {
        const Point u = (b1 - b0) * (1 / length);
        const Point s = n * step;

        bool have_best = false;
        double best_mean = 0;
        Point best0, best1;
        Profile best_raw, best_centered;
        for (std::size_t c = 0; c < 7; ++c) {
            const Point c0 = b0 + s + u * (kShifts[c][0] * step / 2);
            const Point c1 = b1 + s + u * (kShifts[c][1] * step / 2);
            if (!on_image(evidence.image, c0) || !on_image(evidence.image, c1)) {
                // Reaching the border is decided by the straight candidate; a shifted one that
                // leaves the image is merely skipped.
                if (c == 0) return edge_at_border(evidence.image, b0, b1, c0, c1);
                continue;
            }
            const auto q = sample_profile(evidence, c0, c1);
            if (!q) return std::nullopt;
            const Profile qc = centered(*q);
            const Agreement ag = agreement(reference, qc);
            if (ag.blocks < 6 || !(ag.mean > 0.55)) continue;
            if (!have_best || ag.mean > best_mean) {
                have_best = true;
                best_mean = ag.mean;
                best0 = c0;
                best1 = c1;
                best_raw = *q;
                best_centered = qc;
            }
            if (c == 0 && ag.mean > 0.75) break;
        }
        const Point c0 = have_best ? best0 : b0 + s;
        const Point c1 = have_best ? best1 : b1 + s;

        // Bar markers: where each eighth of the base line is darkest, and the level that counts
        // as light beside it.
        const std::array<std::size_t, 8> marks = block_minima(raw);
        std::array<double, 8> theta{};
        std::array<double, 8> at{};
        for (std::size_t w = 0; w < 8; ++w) {
            const std::size_t m = marks[w];
            const double bright = light_level(raw, m);
            // A little over half way from the bar to the light beside it: a bar of 40 next to 200
            // gives 40 + 0.55 × 160 = 128.
            theta[w] = raw[m] + 0.55 * (bright - raw[m]);
            at[w] = (static_cast<double>(m) + 0.5) / 256;
        }
        const double dist = std::fmax(std::hypot(c0.x - b0.x, c0.y - b0.y), std::hypot(c1.x - b1.x, c1.y - b1.y));
        if (dist >= 0.5) {
            std::array<bool, 8> ended{};
            int ended_count = 0;
            for (double d = 0.5; d <= dist; d += 0.5) {
                const double f = d / dist;
                const Point l0 = b0 + (c0 - b0) * f;
                const Point l1 = b1 + (c1 - b1) * f;
                for (std::size_t w = 0; w < 8; ++w) {
                    if (ended[w]) continue;
                    const auto v = evidence.smooth(l0 + (l1 - l0) * at[w]);
                    if (!v) return std::nullopt;
                    if (*v > theta[w]) {
                        ended[w] = true;
                        ++ended_count;
                    }
                }
                if (ended_count >= 6) {
                    // One half pixel back, to the last line before the sixth bar turned light; at
                    // d = 0.5 that is b0-b1 itself.
                    const double g = (d - 0.5) / dist;
                    return Edge{b0 + (c0 - b0) * g, b1 + (c1 - b1) * g};
                }
            }
        }
        // No row matched, yet fewer than six bars turned light on the way: the edge is put at the
        // far end of the straight step.
        if (!have_best) return Edge{c0, c1};
        raw = best_raw;
        reference = best_centered;
        b0 = best0;
        b1 = best1;
        if (k >= steps) return std::nullopt;
    }
}

std::optional<Area> grow(Evidence& evidence, const Quad& read) {
    const Point m0 = midpoint(read[0], read[3]);
    const Point m1 = midpoint(read[1], read[2]);
    const double length = std::hypot(m1.x - m0.x, m1.y - m0.y);
    if (!(length >= 48 && length <= 4096)) return std::nullopt;
    const auto p = sample_profile(evidence, m0, m1);
    if (!p) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(p->begin(), p->end());
    if (*hi - *lo < 20) return std::nullopt;
    const Point u = (m1 - m0) * (1 / length);
    const auto top = grow_side(evidence, m0, m1, *p, Point{u.y, -u.x});
    if (!top) return std::nullopt;
    const auto bottom = grow_side(evidence, m0, m1, *p, Point{-u.y, u.x});
    if (!bottom) return std::nullopt;
    return Area{outline(*top, *bottom), *top, *bottom, u, length};
}

bool Area::owns(const Quad& read) const {
    const Point m0 = midpoint(read[0], read[3]);
    const Point m1 = midpoint(read[1], read[2]);
    const double l = std::hypot(m1.x - m0.x, m1.y - m0.y);
    if (!(l >= 24)) return false;
    if (std::fabs(dot(m1 - m0, direction)) / l < 0.8) return false;
    const double area = geometry::signed_area(quad);
    // The sign lets corners run either way round with inside still positive. A NaN area is passed
    // on so that the distances become NaN and the positive test below rejects the probes.
    const double sigma = std::isnan(area) ? area : (std::signbit(area) ? -1.0 : 1.0);
    const double tolerance = 0.02 * length;
    int inside = 0;
    for (int i = 1; i <= 9; ++i) {
        const Point p = m0 + (m1 - m0) * (i / 10.0);
        bool in = true;
        for (std::size_t k = 0; k < 4 && in; ++k) {
            const Point z0 = quad[k];
            const Point z1 = quad[(k + 1) % 4];
            const Point e = z1 - z0;
            const double distance = sigma * cross(e, p - z0) / std::fmax(std::hypot(e.x, e.y), 1e-9);
            if (!(distance >= -tolerance)) in = false;
        }
        if (in) ++inside;
    }
    return inside > 6;
}

// The other's edges are placed by their middle points, measured across the bars from this top
// edge: negative lies beyond the top, more than the bottom's distance beyond the bottom. That
// origin is taken again for the second edge because the first may have replaced the top. Direction
// and length stay as they were.
void Area::absorb(const Area& other) {
    for (const Edge* e : {&other.top, &other.bottom}) {
        const Point r = half_way(top.start, top.end);
        const double c = across(half_way(e->start, e->end), r, direction);
        if (c < 0)
            top = *e;
        else if (c > across(half_way(bottom.start, bottom.end), r, direction))
            bottom = *e;
    }
    quad = outline(top, bottom);
}

bool Area::adjoins(const Area& other, Evidence& evidence) const {
    constexpr double kSinEightDegrees = 0.13917310096006544;
    if (std::fabs(cross(direction, other.direction)) > kSinEightDegrees) return false;
    const double lm = std::fmax(length, other.length);
    const Point u = direction;
    const auto ends = [&](const Area& x) {
        const double s = dot(u, midpoint(x.top.start, x.bottom.start));
        const double e = dot(u, midpoint(x.top.end, x.bottom.end));
        return std::pair{std::fmin(s, e), std::fmax(s, e)};
    };
    const auto [a_lo, a_hi] = ends(*this);
    const auto [b_lo, b_hi] = ends(other);
    if (std::fabs(a_lo - b_lo) > 0.04 * lm || std::fabs(a_hi - b_hi) > 0.04 * lm) return false;

    const Point r = midpoint(top.start, top.end);
    const auto extent = [&](const Quad& q) {
        double lo = across(q[0], r, u), hi = lo;
        for (const Point& p : q.corners) {
            lo = std::fmin(lo, across(p, r, u));
            hi = std::fmax(hi, across(p, r, u));
        }
        return std::pair{lo, hi};
    };
    const auto [amin, amax] = extent(quad);
    const auto [bmin, bmax] = extent(other.quad);
    double gap;
    Edge facing;
    double side;
    // The other lies on the bottom side when its nearest point is at or past this one's farthest.
    // Otherwise the gap is measured on the top side, where an overlap comes out negative and
    // counts as touching.
    if (bmin >= amax) {
        gap = bmin - amax;
        facing = bottom;
        side = 1;
    } else {
        gap = amin - bmax;
        facing = top;
        side = -1;
    }
    if (!(gap < 0.06 * lm)) return false;
    if (gap <= 0) return true;
    const Point shift = Point{-u.y, u.x} * (side * gap / 2);
    const auto pe = sample_profile(evidence, facing.start, facing.end);
    const auto pf = sample_profile(evidence, facing.start + shift, facing.end + shift);
    if (!pe || !pf) return false;
    const Profile ce = centered(*pe);
    const Profile cf = centered(*pf);
    double energy_e = 0, energy_f = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        energy_e += ce[i] * ce[i];
        energy_f += cf[i] * cf[i];
    }
    // A blank gap has hardly any variation left once centred; below a tenth of the edge's energy,
    // no bars are taken to continue there.
    if (energy_f < 0.1 * energy_e) return false;
    return agreement(ce, cf).blocks > 2;
}

}  // namespace brontive::linear_duplicates::area
