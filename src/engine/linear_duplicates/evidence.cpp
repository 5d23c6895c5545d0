/*
 * Decides from the pixels whether two reads lie on the same bars. The tests share one pattern:
 * align turns the midlines the same way and refuses unlikely pairs, then the ground between them
 * is examined, either by sweeping lines from one midline to the other and comparing bit masks, or
 * by following up to eight single bars across. Success returns an outline joined or chosen from
 * the two quads. Samples are paid for from the budget in Evidence, and a test gives no result once
 * that runs short; connect_fast chains several tests and hands back what is left.
 */
#include "engine/linear_duplicates/evidence.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "core/stripes/raster.h"
#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/read_model.h"
#include "support/numeric.h"

namespace brontive::linear_duplicates {
namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double norm(Point a) { return std::hypot(a.x, a.y); }

bool finite(const Quad& q) {
    for (const Point& p : q.corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

int popcount(std::uint64_t v) { return std::popcount(v); }

// max(ceil(bits / 4), 4)
int persistence_need(std::uint64_t mask) { return std::max((popcount(mask) + 3) / 4, 4); }

// Bit i stands for sample i. With samples from 40 to 200, dark is below 120, deep below 80 and
// bright above 160, so deep and bright leave out the doubtful middle. A spread under 24 gives no
// masks, which lets blank ground between two reads end a sweep.
std::optional<ProfileMasks> masks(const std::array<double, 64>& s) {
    double lo = 255, hi = 0;
    for (double v : s) {
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
    }
    if (hi - lo < 24) return std::nullopt;
    const double mid = midpoint(hi, lo);
    const double low = lo + (hi - lo) * 0.25;
    const double high = lo + (hi - lo) * 0.75;
    ProfileMasks m;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (s[i] < mid) m.dark |= bit;
        if (s[i] < low) m.deep |= bit;
        if (s[i] > high) m.bright |= bit;
    }
    return m;
}

// A half turn of the labels: start and end swap, and so do top and bottom, while the order round
// the shape is kept.
Quad rotate_two(const Quad& q) { return Quad{{q[2], q[3], q[0], q[1]}}; }

struct AlignmentLimits {
    double min_length;
    double ratio_lo, ratio_hi;
    double min_cos;
    double offset_fraction;  // negative: the centres' offset is not tested
};

// A cosine of 0.996 allows about 5 degrees between the midlines, 0.8 about 37. An offset fraction
// of 0.06 lets the centres lie 12 pixels apart along a midline of 200.
constexpr AlignmentLimits kSamplingAlignment{24, 0.9, 1.1, 0.996, 0.06};
constexpr AlignmentLimits kWarpedAlignment{24, 0.7, 1.3, 0.8, 0.12};
constexpr AlignmentLimits kTracesAlignment{48, 0.7, 1.3, 0.8, 0.08};

struct Aligned {
    Midline a, b;
};

// The common opening of the connection tests; b is turned to run like a when it runs the other
// way. `finite_gate` is off for the owned-bars test, which has its own refusals.
constexpr bool kFiniteGate = true;
constexpr bool kOwnRefusals = false;
// b is changed in place, so that after a turn the caller's corners still match the returned
// midline; connected_sampling needs this to pick the top and bottom edges.
std::optional<Aligned> align(const Quad& a, Quad& b, const AlignmentLimits& lim, bool finite_gate) {
    if (finite_gate && (!finite(a) || !finite(b))) return std::nullopt;
    Aligned out{midline(a), midline(b)};
    const double la = out.a.length;
    if (la < lim.min_length) return std::nullopt;
    const double ratio = out.b.length / la;
    if (!(ratio >= lim.ratio_lo && ratio <= lim.ratio_hi)) return std::nullopt;
    if (dot(out.a.d, out.b.d) < 0) {
        b = rotate_two(b);
        out.b = midline(b);
    }
    const double cos = dot(out.a.d, out.b.d) / (la * out.b.length);
    if (cos < lim.min_cos) return std::nullopt;
    if (lim.offset_fraction >= 0) {
        const double offset = std::fabs(dot(out.a.d, out.b.centre - out.a.centre)) / la;
        if (offset > lim.offset_fraction * la) return std::nullopt;
    }
    return out;
}

// Number of sweep lines for a separation: refuses anything outside 1..384.
std::optional<std::uint32_t> sweep_lines(double separation) {
    // Midlines that coincide give 0 and are refused, so a sweep needs some separation; 0.2 gives
    // one line.
    const double n = std::ceil(separation);
    if (!(n >= 1 && n <= 384)) return std::nullopt;
    return saturate_cast<std::uint32_t>(n);
}

}  // namespace

Midline midline(const Quad& quad) noexcept {
    Midline m;
    m.start = midpoint(quad[0], quad[3]);
    m.end = midpoint(quad[1], quad[2]);
    m.d = m.end - m.start;
    m.length = norm(m.d);
    m.centre = midpoint(m.start, m.end);
    return m;
}

double evidence_gray(const sampling::ImageView& image, std::uint64_t column, std::uint64_t row) noexcept {
    return stripes::source_gray(image, column, row);
}

// Areas are compared without their sign, so the corner order does not matter, and a wins a tie.
// The result refers to one of the arguments and must not outlive it.
const Quad& larger_quad(const Quad& a, const Quad& b) noexcept {
    return std::fabs(geometry::signed_area(a)) >= std::fabs(geometry::signed_area(b)) ? a : b;
}

std::optional<double> Evidence::smooth(Point p) {
    if (budget < 4) return std::nullopt;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    // Paid before the range test, so a point off the image costs as much as a good one.
    budget -= 4;
    if (p.x < 0 || p.y < 0) return std::nullopt;
    if (p.x >= static_cast<double>(image.width) - 1 || p.y >= static_cast<double>(image.height) - 1)
        return std::nullopt;
    const double fc = std::floor(p.x);
    const double fr = std::floor(p.y);
    const auto c = static_cast<std::uint64_t>(fc);
    const auto r = static_cast<std::uint64_t>(fr);
    const double fx = p.x - fc;
    const double fy = p.y - fr;
    return (1 - fy) * ((1 - fx) * evidence_gray(image, c, r) + fx * evidence_gray(image, c + 1, r)) +
           fy * ((1 - fx) * evidence_gray(image, c, r + 1) + fx * evidence_gray(image, c + 1, r + 1));
}

// Takes the nearest pixel at 64 evenly spaced points for 64 units, against 256 for a full bilinear
// line in fast_profile. The charge is made in one piece and stands even if the line leaves the
// image or has too little contrast.
std::optional<ProfileMasks> Evidence::profile(double x0, double y0, double x1, double y1) {
    if (budget < 64) return std::nullopt;
    budget -= 64;
    std::array<double, 64> s{};
    const double w = static_cast<double>(image.width);
    const double h = static_cast<double>(image.height);
    for (std::size_t i = 0; i < 64; ++i) {
        const double t = (static_cast<double>(i) + 0.5) / 64;
        const double x = std::floor(x0 + (x1 - x0) * t + 0.5);
        const double y = std::floor(y0 + (y1 - y0) * t + 0.5);
        // NaN passes no comparison, so the range test alone would let it through to the
        // conversion below; test the admitted range positively.
        if (!(x >= 0 && y >= 0 && x < w && y < h)) return std::nullopt;
        s[i] = evidence_gray(image, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
    }
    return masks(s);
}

std::optional<ProfileMasks> Evidence::fast_profile(bool bilinear, double x0, double y0, double x1, double y1) {
    if (!bilinear) return profile(x0, y0, x1, y1);
    std::array<double, 64> s{};
    for (std::size_t i = 0; i < 64; ++i) {
        const double t = (static_cast<double>(i) + 0.5) / 64;
        const auto v = smooth(Point{x0 + (x1 - x0) * t, y0 + (y1 - y0) * t});
        if (!v) return std::nullopt;
        s[i] = *v;
    }
    return masks(s);
}

// Sweeps from a's midline to b's in steps of at most about a pixel. A line may differ from the
// first in 12 of 64 bits, but enough of the same samples must also stay dark, and enough stay
// light, through the whole sweep. This catches a pattern that changes little by little without any
// single line being far off.
std::optional<Quad> Evidence::connected_sampling(const Quad& a, Quad b, bool bilinear) {
    const auto al = align(a, b, kSamplingAlignment, kFiniteGate);
    if (!al) return std::nullopt;
    const Midline& ma = al->a;
    const Midline& mb = al->b;
    const auto n = sweep_lines(std::fmax(norm(mb.start - ma.start), norm(mb.end - ma.end)));
    if (!n) return std::nullopt;
    // Enough for the nearest-pixel sweep, with one line to spare. A bilinear sweep costs four
    // times as much and can still run out on the way, which ends it without a result.
    if (budget < 64 * (std::uint64_t{*n} + 2)) return std::nullopt;
    const auto ref = fast_profile(bilinear, ma.start.x, ma.start.y, ma.end.x, ma.end.y);
    if (!ref) return std::nullopt;
    // With 28 dark and 36 light samples, 7 and 9 of them have to last to the end.
    const int need_dark = persistence_need(ref->dark);
    const int need_light = persistence_need(~ref->dark);
    std::uint64_t keep_dark = ref->dark;
    std::uint64_t keep_light = ~ref->dark;
    for (std::uint32_t i = 1; i <= *n; ++i) {
        const double t = static_cast<double>(i) / *n;
        const Point p0 = ma.start + (mb.start - ma.start) * t;
        const Point p1 = ma.end + (mb.end - ma.end) * t;
        const auto line = fast_profile(bilinear, p0.x, p0.y, p1.x, p1.y);
        if (!line) return std::nullopt;
        if (popcount(line->dark ^ ref->dark) > 12) return std::nullopt;
        keep_dark &= line->dark;
        keep_light &= ~line->dark;
        if (popcount(keep_dark) < need_dark || popcount(keep_light) < need_light) return std::nullopt;
    }
    const auto side = [&](Point p) { return (p.y * ma.d.x - p.x * ma.d.y) / ma.length; };
    // side grows from top to bottom. The result joins the outermost top edge with the outermost
    // bottom edge, so it spans both reads across the bars.
    const bool top_from_a = side(midpoint(b[0], b[1])) > side(midpoint(a[0], a[1]));
    const bool bottom_from_a = side(midpoint(a[2], a[3])) > side(midpoint(b[2], b[3]));
    const Quad& top = top_from_a ? a : b;
    const Quad& bottom = bottom_from_a ? a : b;
    return Quad{{top[0], top[1], bottom[2], bottom[3]}};
}

// Allows more slant and difference in length than connected_sampling. Lines lie half a pixel apart
// or closer, 20 bits may differ, and lasting samples are counted among the clearly dark and
// clearly light ones, so gray bar edges that wander a little do not break the sweep.
std::optional<Quad> Evidence::connected_warped(const Quad& a, Quad b) {
    const auto al = align(a, b, kWarpedAlignment, kFiniteGate);
    if (!al) return std::nullopt;
    const Midline& ma = al->a;
    const Midline& mb = al->b;
    const auto n = sweep_lines(2 * std::fmax(norm(mb.start - ma.start), norm(mb.end - ma.end)));
    if (!n) return std::nullopt;
    if (budget < 64 * (std::uint64_t{*n} + 2)) return std::nullopt;
    const auto ref = profile(ma.start.x, ma.start.y, ma.end.x, ma.end.y);
    if (!ref) return std::nullopt;
    const int need_deep = persistence_need(ref->deep);
    const int need_bright = persistence_need(ref->bright);
    std::uint64_t keep_deep = ref->deep;
    std::uint64_t keep_bright = ref->bright;
    for (std::uint32_t i = 1; i <= *n; ++i) {
        const double t = static_cast<double>(i) / *n;
        const Point p0 = ma.start + (mb.start - ma.start) * t;
        const Point p1 = ma.end + (mb.end - ma.end) * t;
        const auto line = profile(p0.x, p0.y, p1.x, p1.y);
        if (!line) return std::nullopt;
        if (popcount(line->dark ^ ref->dark) > 20) return std::nullopt;
        keep_deep &= line->deep;
        keep_bright &= line->bright;
        if (popcount(keep_deep) < need_deep || popcount(keep_bright) < need_bright) return std::nullopt;
    }
    // Each quarter of the line needs a lasting dark and a lasting light sample; otherwise a good
    // match at one end could carry the whole line.
    for (int q = 0; q < 4; ++q) {
        const std::uint64_t quarter = std::uint64_t{0xFFFF} << (16 * q);
        if ((keep_deep & quarter) == 0 || (keep_bright & quarter) == 0) return std::nullopt;
    }
    return larger_quad(a, b);
}

namespace {

struct Bar {
    double position;  // fraction of the first midline
    double width;     // pixels
};

// The eight bars traced by the bar-following tests, spread from the first to the last.
std::size_t pick(std::size_t k, std::size_t count) { return k * (count - 1) / 7; }

}  // namespace

// Follows eight bars separately from a's midline to the same fraction of b's. A bar that gets lost
// is passed over and does not fail the test, as long as six arrive.
std::optional<Quad> Evidence::connected_traces(const Quad& a, Quad b) {
    const auto al = align(a, b, kTracesAlignment, kFiniteGate);
    if (!al) return std::nullopt;
    const Midline& ma = al->a;
    const Midline& mb = al->b;
    const Point u = ma.d * (1 / ma.length);

    std::array<double, 256> s{};
    double lo = 255, hi = 0;
    for (std::size_t j = 0; j < 256; ++j) {
        const auto v = smooth(ma.start + ma.d * ((static_cast<double>(j) + 0.5) / 256));
        if (!v) return std::nullopt;
        s[j] = *v;
        lo = std::fmin(lo, *v);
        hi = std::fmax(hi, *v);
    }
    if (hi - lo < 48) return std::nullopt;
    const double mid = midpoint(hi, lo);

    // A dark run opens after a light sample; 128 runs at most fit in 256 samples.
    std::array<Bar, 128> bars{};
    std::size_t count = 0;
    for (std::size_t k = 1; k < 255;) {
        if (s[k] >= mid || s[k - 1] < mid) {
            ++k;
            continue;
        }
        std::size_t w = 0;
        while (k + w < 255 && s[k + w] < mid) ++w;
        if (k + w == 255) break;  // runs on to the end: not a bar
        const double width = ma.length * static_cast<double>(w) / 256;
        if (width >= 0.8 && width <= 0.07 * ma.length && count < bars.size())
            bars[count++] = Bar{(static_cast<double>(k) + static_cast<double>(w) / 2) / 256, width};
        k += w;
    }
    if (count < 8) return std::nullopt;

    std::size_t traced = 0;
    double first = 0, last = 0;
    for (std::size_t j = 0; j < 8; ++j) {
        // Of 30 bars this takes numbers 0, 4, 8, 12, 16, 20, 24 and 29.
        const Bar& bar = bars[pick(j, count)];
        const Point pa = ma.start + ma.d * bar.position;
        const Point pb = mb.start + mb.d * bar.position;
        const double gap = norm(pb - pa);
        if (gap < 1 || gap > 96) continue;
        const auto steps = saturate_cast<std::uint32_t>(std::ceil(2 * gap));
        const Point step = (pb - pa) * (1.0 / steps);
        // Distances from the bar's centre at which a lighter sample is sought on either side: for
        // a width of 4 they are 2.7, 3.9 and 5.1 pixels.
        const Point o1 = u * (0.5 * bar.width + 0.7);
        const Point o2 = u * (0.8 * bar.width + 0.7);
        const Point o3 = u * (1.1 * bar.width + 0.7);
        Point p = pa;
        bool ok = true;
        for (std::uint32_t m = 0; m < steps && ok; ++m) {
            p = p + step;
            const auto v0 = smooth(p);
            if (!v0) { ok = false; break; }
            Point best = p;
            double v = *v0;
            // The trace may slide a quarter pixel to the darkest of three points, which keeps it
            // on a bar that bends away from the straight path.
            for (const Point q : {p - u * 0.25, p + u * 0.25}) {
                const auto vq = smooth(q);
                if (!vq) { ok = false; break; }
                if (*vq < v) { v = *vq; best = q; }
            }
            if (!ok) break;
            p = best;
            if (v >= mid) { ok = false; break; }
            for (const double sign : {-1.0, 1.0}) {
                bool edge = false;
                for (const Point& o : {o1, o2, o3}) {
                    const auto side = smooth(p + o * sign);
                    if (!side) { ok = false; break; }
                    if (*side - v >= 24) { edge = true; break; }
                }
                if (!ok || !edge) { ok = false; break; }
            }
        }
        if (!ok) continue;
        // The planned steps alone would end at pb, so the distance left is the sum of the slides;
        // too large a sum means the trace may have ended on another bar.
        if (norm(p - pb) <= std::fmax(std::fmax(0.75 * bar.width, 1.5), 0.08 * ma.length)) {
            if (traced == 0) first = bar.position;
            last = bar.position;
            ++traced;
        }
    }
    // Arrivals bunched in one part of the symbol are not enough: the first and last must lie 0.6
    // of the midline apart.
    if (traced < 6 || last - first < 0.6) return std::nullopt;
    return larger_quad(a, b);
}

std::optional<Quad> Evidence::owned_bars(const Mode& mode, const Quad& a, Quad b, bool relaxed) {
    const AlignmentLimits limits{48, relaxed ? 0.4 : 0.7, relaxed ? 2.5 : 1.3, 0.8, relaxed ? -1.0 : 0.12};
    const auto al = align(a, b, limits, kOwnRefusals);
    if (!al) return std::nullopt;
    const Midline& ma = al->a;
    const Midline& mb = al->b;
    const Point ua = ma.d * (1 / ma.length);
    const Point na{-ua.y, ua.x};
    const auto f = [&](Point p) {
        return (mb.d.y * (p.x - mb.start.x) - mb.d.x * (p.y - mb.start.y)) / mb.length;
    };

    constexpr std::size_t kMaxSamples = 2048;
    std::size_t n = 256;
    if (mode.owned_bars_profile_per_pixel)
        n = std::clamp<std::size_t>(saturate_cast<std::size_t>(std::ceil(ma.length)), 256, kMaxSamples);
    std::array<double, kMaxSamples> v;
    double lo = 255, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = smooth(ma.start + ma.d * ((static_cast<double>(i) + 0.5) / static_cast<double>(n)));
        if (!s) return std::nullopt;
        v[i] = *s;
        lo = std::fmin(lo, *s);
        hi = std::fmax(hi, *s);
    }
    if (hi - lo < 48) return std::nullopt;
    const double threshold = midpoint(hi, lo);

    // Dark runs open after a light sample, so at most one in two samples starts one.
    std::array<Bar, kMaxSamples / 2> bars;
    std::size_t count = 0;
    const double dn = static_cast<double>(n);
    for (std::size_t j = 1; j + 2 <= n;) {
        if (!(v[j] < threshold) || v[j - 1] < threshold) {
            ++j;
            continue;
        }
        std::size_t l = 0;
        while (j + l < n && v[j + l] < threshold) ++l;
        if (j + l == n) break;  // reaches the last sample without ending
        const double width = ma.length * static_cast<double>(l) / dn;
        if (width >= 0.8 && width <= 0.07 * ma.length && count < bars.size())
            bars[count++] = Bar{(static_cast<double>(j) + static_cast<double>(l) / 2) / dn, width};
        j += l;
    }
    if (count < 8) return std::nullopt;

    std::array<double, 8> hits{};
    std::size_t hit_count = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        const Bar& bar = bars[pick(k, count)];
        if (mb.length < 24) continue;
        Point p = ma.start + ma.d * bar.position;
        const double f0 = f(p);
        // Moving p by r along na lowers f by r times the cosine between the midlines, so this is
        // the path to b's line with its sign reversed. For a running to the right and b parallel,
        // 20 pixels below, f0 is 20 and reach -20, and delta then points along +na. align has
        // ensured a cosine of at least 0.8, which keeps the divisor away from zero.
        const double reach = f0 / (-dot(ua, mb.d) / mb.length);
        if (std::fabs(reach) > mode.owned_bars_reach) continue;
        const Point delta = na * (std::signbit(reach) ? 0.5 : -0.5);
        for (std::uint32_t it = 0; it < mode.owned_bars_trace_steps; ++it) {
            const double fp = f(p);
            // Arrived within half a pixel, or stepped past. This is a hit when the point lies
            // between the ends of b's midline; beyond them the trace ends without one.
            if (std::fabs(fp) <= 0.5 || fp * f0 < 0) {
                const double lambda = dot(p - mb.start, mb.d) / (mb.length * mb.length);
                if (lambda >= 0 && lambda <= 1 && hit_count < hits.size()) hits[hit_count++] = bar.position;
                break;
            }
            p = p + delta;
            bool ok = true;
            Point best = p;
            double b_value = 0;
            bool first_sample = true;
            for (const Point q : {p, p - ua * 0.5, p + ua * 0.5}) {
                const auto s = smooth(q);
                if (!s) { ok = false; break; }
                if (first_sample || *s < b_value) { b_value = *s; best = q; }
                first_sample = false;
            }
            if (!ok) break;
            p = best;
            if (b_value >= threshold) break;
            for (const double sign : {-1.0, 1.0}) {
                bool edge = false;
                for (const double k_w : {0.5, 0.8, 1.1}) {
                    const auto s = smooth(p + ua * (sign * (k_w * bar.width + 0.7)));
                    if (!s) break;
                    if (*s >= b_value + 24) { edge = true; break; }
                }
                if (!edge) { ok = false; break; }
            }
            if (!ok) break;
        }
    }
    // Bars are traced in order of position, so the first and last hits give the span.
    if (hit_count < 6 || hits[hit_count - 1] - hits[0] < 0.6) return std::nullopt;
    return larger_quad(a, b);
}

// Before the tests proper, a sweep of lines at most half a pixel apart asks for contrast on each,
// so a blank strip between two reads ends the matter early. Midlines 10 pixels apart take 21
// profiles, 1344 units.
bool connect_fast(const Quad& a, const Quad& b, const sampling::ImageView& image, std::uint64_t& budget) {
    Evidence ev{image, budget};
    const auto answer = [&] {
        const Midline ma = midline(a);
        const Midline mb = midline(b);
        const double count = std::ceil(2 * std::fmax(norm(ma.start - mb.start), norm(ma.end - mb.end)));
        if (!(count >= 1 && count <= 768)) return false;
        const auto lines = saturate_cast<std::uint32_t>(count);
        for (std::uint32_t v = 0; v <= lines; ++v) {
            const double t = static_cast<double>(v) / count;
            const Point p0 = ma.start + (mb.start - ma.start) * t;
            const Point p1 = ma.end + (mb.end - ma.end) * t;
            if (!ev.profile(p0.x, p0.y, p1.x, p1.y)) return false;
        }
        // The nearest-pixel sweep goes before the bilinear one, which costs four times as much per
        // line; the first success skips the rest.
        return ev.connected_sampling(a, b, Evidence::kNearestSweep) || ev.connected_sampling(a, b, Evidence::kBilinearSweep) ||
               ev.connected_traces(a, b);
    }();
    // Written back whichever return the lambda took, so refused pairs are charged too.
    budget = ev.budget;
    return answer;
}

}  // namespace brontive::linear_duplicates
