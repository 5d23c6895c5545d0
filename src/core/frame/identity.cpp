/*
 * Decides from geometry and then from pixels whether two reads show one physical barcode. The
 * geometric tests compare areas, read paths and facing edges; gap_edges also delivers the two
 * segments, turned the same way, that connected needs. connected samples normalised rows at and
 * between two segments and demands that they correlate throughout. Each row is paid from a budget
 * shared with the caller, and a refusal for lack of budget is flagged in the work record, so that
 * it can be told from a real mismatch. An optional cache spares repeated rows their cost.
 */
#include "core/frame/identity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/modes.h"
#include "core/sampling/centred.h"
#include "support/each_mode.h"
#include "support/numeric.h"

namespace brontive {

namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(double k, Point a) { return {k * a.x, k * a.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double length(Point a) { return std::hypot(a.x, a.y); }
Point middle(Point a, Point b) { return 0.5 * (a + b); }

// Signed area: the sign depends on the winding, so callers take the absolute value where only the
// size matters.
template <class Points>
double shoelace(const Points& p) {
    double s = 0;
    for (std::size_t i = 0; i < p.size(); ++i) s += cross(p[i], p[(i + 1) % p.size()]);
    return s / 2;
}

struct Path {
    Point from;
    Point to;
    Point vector() const { return to - from; }
};

Path read_path(const Quad& q) { return {middle(q[0], q[3]), middle(q[1], q[2])}; }

}  // namespace

namespace frame::identity {

// Clips a against the four edges of b in turn, keeping the part on the inner side of each. This
// gives the common area only if b is convex.
double intersection(const Quad& a, const Quad& b) {
    const double sign = shoelace(b.corners) < 0 ? -1.0 : 1.0;
    std::vector<Point> polygon(a.corners.begin(), a.corners.end());
    std::vector<Point> next;
    for (std::size_t k = 0; k < 4 && !polygon.empty(); ++k) {
        const Point e0 = b[k];
        const Point e1 = b[(k + 1) % 4];
        // Multiplying by the winding sign makes the inside of b positive whichever way its corners
        // run.
        const auto h = [&](Point p) { return sign * cross(e1 - e0, p - e0); };
        next.clear();
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const Point f = polygon[i];
            const Point g = polygon[(i + 1) % polygon.size()];
            const double hf = h(f);
            const double hg = h(g);
            if (hf >= 0) next.push_back(f);
            // The edge crosses the clip line, so the crossing point is added. With hf = 2 and hg =
            // -1 it lies 2/3 of the way from f to g; the differing sides keep the divisor from
            // being zero.
            if ((hf >= 0) != (hg >= 0)) next.push_back(f + (hf / (hf - hg)) * (g - f));
        }
        polygon.swap(next);
    }
    return polygon.empty() ? 0.0 : std::fabs(shoelace(polygon));
}

bool same_space(const Quad& a, const Quad& b) {
    const double A = shoelace(a.corners);
    const double B = shoelace(b.corners);
    if (!std::isfinite(A) || A == 0 || !std::isfinite(B) || B == 0) return false;
    const double smaller = std::fmin(std::fabs(A), std::fabs(B));
    // Rounding could push the clipped area above the smaller polygon, so it is capped before the
    // ratios are formed.
    const double I = std::fmin(intersection(a, b), smaller);
    // For areas 100 and 40 with 36 in common the union is 104 and the first ratio only 0.35, but
    // 36 / 40 = 0.9 passes the second.
    return I / (std::fabs(A) + std::fabs(B) - I) >= 0.5 || I / smaller >= 0.85;
}

bool crossing_read_paths(const Quad& a, const Quad& b) {
    const Path pa = read_path(a);
    Path pb = read_path(b);
    // One symbol may have been read from either end, so b's path is turned to run like a's before
    // direction and position are compared.
    if (dot(pa.vector(), pb.vector()) < 0) std::swap(pb.from, pb.to);
    const Point va = pa.vector();
    const Point vb = pb.vector();
    const double ra = length(va);
    const double rb = length(vb);
    if (!(ra >= 76) || !(rb >= 76)) return false;
    if (std::fmin(ra, rb) / std::fmax(ra, rb) < 0.9) return false;
    // The bound is the cosine of 20 degrees.
    if (dot(va, vb) / (ra * rb) < 0.9396926207859084) return false;
    const double u = cross(va, vb);
    // Nearly parallel paths have no well-defined crossing, and u is the divisor below.
    if (!(std::fabs(u) >= 1e-9)) return false;
    const Point v = pb.from - pa.from;
    // s and t are the positions of the crossing along a and b, 0 at the start and 1 at the end,
    // with 5 % allowed beyond either end. s = 0.50 and t = 0.51 agree within 2/95, about 0.021; t
    // = 0.53 does not.
    const double s = cross(v, vb) / u;
    const double t = cross(v, va) / u;
    if (!(s >= -0.05 && s <= 1.05 && t >= -0.05 && t <= 1.05)) return false;
    return std::fabs(s - t) <= 0.021052631578947368;
}

}  // namespace frame::identity

namespace identity {

GapEdges gap_edges(const Quad& a, const Quad& b) {
    // Both edges are listed in reading direction, 0 to 1 and 3 to 2, so a pair needs turning only
    // when the two reads themselves run opposite ways.
    const std::array<Segment, 2> ea{Segment{a[0], a[1]}, Segment{a[3], a[2]}};
    const std::array<Segment, 2> eb{Segment{b[0], b[1]}, Segment{b[3], b[2]}};
    GapEdges best;
    double nearest = 0;
    for (const Segment& e : ea) {
        // f is a copy because it may be turned; the next edge of a must meet the original.
        for (Segment f : eb) {
            const Point de = e.to - e.from;
            if (dot(de, f.to - f.from) < 0) std::swap(f.from, f.to);
            const Point df = f.to - f.from;
            const double le = length(de);
            const double lf = length(df);
            if (!(le >= 76) || !(lf >= 76)) continue;
            const Point d = (1 / le) * de;
            const Point m = middle(f.from, f.to) - middle(e.from, e.to);
            const double along = std::fabs(dot(d, m));
            const double across = std::fabs(cross(d, m));
            const double shorter = std::fmin(le, lf);
            // For edges of 100 and 95 px the midpoints may be offset by at most 4.75 px along the
            // edge and must be 0.5 to 71.25 px apart across it. The direction bound is the cosine
            // of 15 degrees. Negated comparisons make NaN fail.
            if (!(shorter / std::fmax(le, lf) >= 0.9) || !(dot(de, df) / (le * lf) >= 0.9659258262890683) ||
                !(along <= 0.05 * shorter) || !(across >= 0.5 && across <= 0.75 * shorter))
                continue;
            const double distance = length(m);
            if (!best.found || distance < nearest) {
                best = GapEdges{true, e, f};
                nearest = distance;
            }
        }
    }
    return best;
}

// The position along the line between the midpoints comes from a projection, the distance from it
// from a cross product. With a 100 px long, p must be closer than 40 px.
bool barrier_between(const Segment& a, const Segment& b, Point p) {
    const Point c = middle(a.from, a.to);
    const Point g = middle(b.from, b.to) - c;
    const double g2 = dot(g, g);
    if (!(g2 > 0)) return false;
    const double t = dot(g, p - c) / g2;
    if (!(t > 0 && t < 1)) return false;
    return std::fabs(cross(g, p - c)) / std::sqrt(g2) < 0.4 * length(a.to - a.from);
}

namespace {

bool in_image(const sampling::ImageView& image, Point p) {
    return p.x >= 0 && p.y >= 0 && p.x < static_cast<double>(image.width) && p.y < static_cast<double>(image.height);
}

double nearest_gray(const sampling::ImageView& image, Point p) {
    // Rounding can step past the last pixel: at width 640, x = 639.7 is inside the image but
    // rounds to 640, and the clamp brings it back to 639.
    const double x = std::clamp(std::round(p.x), 0.0, static_cast<double>(image.width) - 1);
    const double y = std::clamp(std::round(p.y), 0.0, static_cast<double>(image.height) - 1);
    return image.gray(x, y);
}

// A plain dot product is the correlation here only because the rows passed in are already
// zero-mean and of unit norm.
template <std::size_t N>
double correlation(const std::array<double, N>& a, const std::array<double, N>& b) {
    double s = 0;
    for (std::size_t i = 0; i < N; ++i) s += a[i] * b[i];
    return s;
}

Segment between(const Segment& a, const Segment& b, double f) {
    return Segment{a.from + f * (b.from - a.from), a.to + f * (b.to - a.to)};
}

// Two steps per pixel of the larger end distance, so neighbouring rows are at most half a pixel
// apart at their ends. Distances of 3.2 and 2.9 px give 7 steps.
std::uint64_t steps_between(const Segment& a, const Segment& b) {
    const double d = std::fmax(length(a.from - b.from), length(a.to - b.to));
    return saturate_cast<std::uint64_t>(std::ceil(2 * d));
}

// Saturating keeps a huge step count from wrapping to a small price that the budget would seem to
// cover.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

}  // namespace

template <candidate_scanner::Mode M>
std::optional<Row> row(const sampling::ImageView& image, const Segment& s, std::uint64_t& budget,
                       candidate_scanner::Work<M>& work) {
    if (budget < 96) {
        work.association_truncated = 1;
        return std::nullopt;
    }
    // The full price is taken before sampling and kept even if the segment turns out to leave the
    // image; continuity_samples counts only points really read.
    budget -= 96;
    Row r{};
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const Point p = s.from + ((static_cast<double>(i) + 0.5) / 96.0) * (s.to - s.from);
        // No flag is set here: leaving the image is a final answer, which the cache may remember,
        // unlike a lack of budget.
        if (!in_image(image, p)) return std::nullopt;
        r[i] = nearest_gray(image, p);
        ++work.continuity_samples;
        lo = i == 0 ? r[i] : std::fmin(lo, r[i]);
        hi = i == 0 ? r[i] : std::fmax(hi, r[i]);
    }
    if (!sampling::normalise(r, hi - lo)) return std::nullopt;
    return r;
}

template <candidate_scanner::Mode M>
std::optional<DenseRow> dense_row(const sampling::ImageView& image, const Segment& s, std::uint64_t& budget,
                                  candidate_scanner::Work<M>& work) {
    if (budget < 1920) {
        work.association_truncated = 1;
        return std::nullopt;
    }
    budget -= 1920;
    DenseRow r{};
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const Point p = s.from + ((static_cast<double>(i) + 0.5) / 384.0) * (s.to - s.from);
        if (!in_image(image, p)) return std::nullopt;
        const double g = nearest_gray(image, p);
        r[i] = image.bilinear(p.x, p.y);
        // Five per point: the nearest pixel, which sets the contrast range, and the four that the
        // bilinear value blends.
        work.continuity_samples += 5;
        lo = i == 0 ? g : std::fmin(lo, g);
        hi = i == 0 ? g : std::fmax(hi, g);
    }
    if (!sampling::normalise(r, hi - lo)) return std::nullopt;
    return r;
}

namespace {

// Comparing bits gives an exact match and a strict order for the map. A reversed segment is a
// different key, as its row is mirrored. The image is not part of the key, so one cache must serve
// one image only.
IdentityCache::Key cache_key(const Segment& s) {
    return {std::bit_cast<std::uint64_t>(s.from.x), std::bit_cast<std::uint64_t>(s.from.y),
            std::bit_cast<std::uint64_t>(s.to.x), std::bit_cast<std::uint64_t>(s.to.y)};
}

// The sampler sets `truncated` when the budget did not cover the row; that answer is not kept.
template <class Value, class Sample, class Flag>
Value through_cache(std::map<IdentityCache::Key, Value>& map, std::uint64_t& hits, const Segment& s, Sample sample,
                    Flag& truncated) {
    const IdentityCache::Key key = cache_key(s);
    if (const auto it = map.find(key); it != map.end()) {
        ++hits;
        return it->second;
    }
    // The flag may already be set from an earlier row. It is cleared so that a refusal of this
    // sample alone shows, then restored, so an earlier truncation is not lost.
    const Flag truncated_before = truncated;
    truncated = 0;
    Value v = sample();
    const bool refused = truncated != 0;
    truncated = refused ? 1 : truncated_before;
    // A full map evicts nothing; further rows are simply sampled each time.
    if (!refused && map.size() < IdentityCache::kCapacity) map.emplace(key, v);
    return v;
}

}  // namespace

template <candidate_scanner::Mode M>
std::optional<Row> cached_row(const sampling::ImageView& image, const Segment& s, std::uint64_t& budget,
                              candidate_scanner::Work<M>& work, IdentityCache& cache) {
    return through_cache(cache.rows, cache.hits, s, [&] { return row(image, s, budget, work); },
                         work.association_truncated);
}

template <candidate_scanner::Mode M>
std::optional<DenseRow> cached_dense_row(const sampling::ImageView& image, const Segment& s, std::uint64_t& budget,
                                         candidate_scanner::Work<M>& work, IdentityCache& cache) {
    return through_cache(cache.dense_rows, cache.hits, s, [&] { return dense_row(image, s, budget, work); },
                         work.association_truncated);
}

template <candidate_scanner::Mode M>
bool connected(const sampling::ImageView& image, const Segment& a, const Segment& b, std::uint64_t& budget,
               candidate_scanner::Work<M>& work, IdentityCache* cache) {
    constexpr double kSame = 0.85;
    const auto row = [&](const sampling::ImageView& im, const Segment& s, std::uint64_t& bud,
                         candidate_scanner::Work<M>& w) {
        // The qualified name is needed because plain row would mean this lambda itself.
        return cache ? cached_row(im, s, bud, w, *cache) : identity::row(im, s, bud, w);
    };
    const auto dense_row = [&](const sampling::ImageView& im, const Segment& s, std::uint64_t& bud,
                               candidate_scanner::Work<M>& w) {
        return cache ? cached_dense_row(im, s, bud, w, *cache) : identity::dense_row(im, s, bud, w);
    };
    // Gives up before spending on a link too long for the budget. The flag marks the answer as
    // undecided, not as a mismatch.
    const auto refuse = [&] {
        work.association_truncated = 1;
        ++work.continuity_capped_links;
        return false;
    };
    const std::uint64_t n = steps_between(a, b);
    // n steps take n + 1 rows, both ends included: n = 600 costs 601 * 96 = 57696 samples. Links
    // of up to 512 steps skip this forecast and may run out on the way.
    if (n > 512 && budget < saturating_mul(n + 1, 96)) return refuse();
    const auto ra = row(image, a, budget, work);
    if (!ra) return false;
    const auto rb = row(image, b, budget, work);
    if (!rb) return false;
    if (correlation(*ra, *rb) >= kSame) {
        if (n < 2) return true;
        for (std::uint64_t i = 1; i < n; ++i) {
            // Each row is held against both ends, so a pattern that drifts gradually from one to
            // the other is not accepted.
            const auto r = row(image, between(a, b, static_cast<double>(i) / static_cast<double>(n)), budget, work);
            if (!r || correlation(*r, *ra) < kSame || correlation(*r, *rb) < kSame) return false;
        }
        return true;
    }

    // The end rows disagree, perhaps by a shift along the line: find the best shift of b.
    const auto da = dense_row(image, a, budget, work);
    if (!da) return false;
    std::optional<DenseRow> best_row;
    Segment best{};
    double best_correlation = kSame;
    // A step is 1/384 of b's length and a module about 4 steps, so the shift stays within three
    // quarters of a module either way.
    for (int k = -3; k <= 3; ++k) {
        const Point shift = (static_cast<double>(k) / 384.0) * (b.to - b.from);
        const Segment moved{b.from + shift, b.to + shift};
        const auto r = dense_row(image, moved, budget, work);
        if (!r) return false;
        const double c = correlation(*da, *r);
        // Starting from kSame with a strict comparison, a shift must exceed 0.85 to count, and the
        // first of equal ones wins.
        if (c > best_correlation) {
            best_correlation = c;
            best_row = r;
            best = moved;
        }
    }
    if (!best_row) return false;
    const std::uint64_t m = steps_between(a, best);
    if (m <= 512 && m < 2) return true;
    // Both end rows are already in hand, so only the m - 1 rows between them are priced.
    if (m > 512 && budget < saturating_mul(m - 1, 1920)) return refuse();
    for (std::uint64_t i = 1; i < m; ++i) {
        const auto r = dense_row(image, between(a, best, static_cast<double>(i) / static_cast<double>(m)), budget, work);
        if (!r || correlation(*r, *da) < kSame || correlation(*r, *best_row) < kSame) return false;
    }
    return true;
}

// The templates are defined here and only declared in the header, so other sources link against
// these instantiations. A template added there for outside use needs a line here too.
#define BRONTIVE_IDENTITY(MODE)                                                                                   \
    template std::optional<Row> row(const sampling::ImageView&, const Segment&, std::uint64_t&,                   \
                                    candidate_scanner::Work<candidate_scanner::MODE>&);                          \
    template std::optional<DenseRow> dense_row(const sampling::ImageView&, const Segment&, std::uint64_t&,        \
                                               candidate_scanner::Work<candidate_scanner::MODE>&);               \
    template std::optional<Row> cached_row(const sampling::ImageView&, const Segment&, std::uint64_t&,            \
                                           candidate_scanner::Work<candidate_scanner::MODE>&, IdentityCache&);   \
    template std::optional<DenseRow> cached_dense_row(const sampling::ImageView&, const Segment&, std::uint64_t&, \
                                                      candidate_scanner::Work<candidate_scanner::MODE>&,         \
                                                      IdentityCache&);                                            \
    template bool connected(const sampling::ImageView&, const Segment&, const Segment&, std::uint64_t&,           \
                            candidate_scanner::Work<candidate_scanner::MODE>&, IdentityCache*);
BRONTIVE_EACH_MODE(BRONTIVE_IDENTITY)
#undef BRONTIVE_IDENTITY

}  // namespace identity

}  // namespace brontive
