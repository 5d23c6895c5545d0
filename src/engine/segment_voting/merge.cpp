// Merging collinear groups of one symbol and pairing groups that lie side by side.
//
// A seed only sees segments within its reach and a wide space ends a run, so one symbol can come
// out as several groups; merging extends the larger group along its first edge over the smaller.
#include <algorithm>
#include <cmath>

#include "engine/segment_voting/segment_voting.h"

namespace brontive::segment_voting {

namespace {

// Sines of 5 and 10 degrees. They are compared with the absolute cross product of unit directions,
// so edges running in opposite directions count as parallel.
constexpr double kSin5 = 0.08715574274765817;
constexpr double kSin10 = 0.17364817766693033;
constexpr std::size_t kMaxKept = 24;
constexpr std::size_t kMaxPaired = 12;
constexpr std::size_t kMaxPairs = 4;

Point sub(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double norm(Point a) { return std::hypot(a.x, a.y); }
// origin + a u + b v, added in that order.
Point along(Point origin, double a, Point u, double b, Point v) {
    return Point{origin.x + a * u.x + b * v.x, origin.y + a * u.y + b * v.y};
}

// The stable sort keeps groups of equal size in their incoming order, so the outcome of merging
// does not vary between runs.
void sort_by_members(std::vector<GroupEnvelope>& groups) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const GroupEnvelope& a, const GroupEnvelope& b) { return a.members > b.members; });
}

}  // namespace

// Takes groups from largest to smallest and lets each either extend the first kept group it lines
// up with or become a kept group itself. Only the extent along the first edge grows; the kept
// group's side edge and score stay as they were.
std::vector<GroupEnvelope> merge_groups(std::vector<GroupEnvelope> groups, std::vector<VotingGroup>& voting) {
    sort_by_members(groups);
    std::vector<GroupEnvelope> kept;
    for (const GroupEnvelope& g : groups) {
        bool merged = false;
        for (GroupEnvelope& h : kept) {
            const Point h0 = h.quad[0];
            const Point eh = sub(h.quad[1], h0);
            const Point fh = sub(h.quad[3], h0);
            const double leh = norm(eh);
            const double lfh = norm(fh);
            // A quad with a vanishing edge has no direction to divide by, so nothing is merged
            // into it.
            if (leh < 1e-6 || lfh < 1e-6) continue;
            const Point u{eh.x / leh, eh.y / leh};
            const Point eg = sub(g.quad[1], g.quad[0]);
            const double lg = std::fmax(norm(eg), 1e-6);
            if (std::fabs(cross(u, eg)) / lg > kSin5) continue;
            // Both sides are distances across the reading direction: the centres may be offset by
            // at most 0.3 of the kept group's height.
            if (std::fabs(cross(u, sub(centre(g.quad), centre(h.quad)))) > 0.3 * std::fabs(cross(u, fh))) continue;
            double tmin = dot(u, sub(g.quad[0], h0));
            double tmax = tmin;
            for (std::size_t i = 1; i < 4; ++i) {
                const double t = dot(u, sub(g.quad[i], h0));
                tmin = std::fmin(tmin, t);
                tmax = std::fmax(tmax, t);
            }
            // Negative when the two overlap along u. With leh 100 and g spanning 120 to 180, the
            // gap is the larger of 20 and -180, so 20; a side edge of 80 allows 24, and the merged
            // edge then runs from 0 to 180.
            const double gap = std::fmax(tmin - leh, -tmax);
            if (gap > 0.3 * lfh) continue;

            const double s0 = std::fmin(tmin, 0.0);
            const double s1 = std::fmax(tmax, leh);
            // The old quad is the only key that ties voting groups to this envelope, so it is
            // copied before being overwritten.
            const Quad previous = h.quad;
            const Point a{h0.x + s0 * u.x, h0.y + s0 * u.y};
            const Point b{h0.x + s1 * u.x, h0.y + s1 * u.y};
            h.quad = Quad{{a, b, Point{b.x + fh.x, b.y + fh.y}, Point{a.x + fh.x, a.y + fh.y}}};
            h.members += g.members;
            for (VotingGroup& group : voting)
                if (group.quad == previous) group.quad = h.quad;
            merged = true;
            break;
        }
        if (!merged) kept.push_back(g);
    }
    // Merging changed the member counts, so the order is restored before the cap; otherwise the
    // cut could drop a group that had grown large.
    sort_by_members(kept);
    if (kept.size() > kMaxKept) kept.resize(kMaxKept);
    return kept;
}

// Expects the order merge_groups returns, since only the first kMaxPaired groups are tried and the
// search stops at kMaxPairs pairs. A group may take part in several pairs.
std::vector<GroupEnvelope> pair_groups(std::span<const GroupEnvelope> kept) {
    std::vector<GroupEnvelope> pairs;
    if (kept.size() < 2) return pairs;
    const std::size_t k = std::min(kept.size(), kMaxPaired);
    // Extent of a quad across direction u, taken over all four corners so that it also holds for a
    // slanted quad.
    const auto height = [](const Quad& q, Point u) {
        double lo = 0, hi = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const double c = cross(u, sub(q[i], q[0]));
            lo = i == 0 ? c : std::fmin(lo, c);
            hi = i == 0 ? c : std::fmax(hi, c);
        }
        return hi - lo;
    };
    for (std::size_t i = 0; i < k && pairs.size() < kMaxPairs; ++i) {
        for (std::size_t j = i + 1; j < k && pairs.size() < kMaxPairs; ++j) {
            const Quad& a = kept[i].quad;
            const Quad& b = kept[j].quad;
            const Point ea = sub(a[1], a[0]);
            const double la = std::fmax(norm(ea), 1e-9);
            const Point ua{ea.x / la, ea.y / la};
            const Point eb = sub(b[1], b[0]);
            const double lb = std::fmax(norm(eb), 1e-9);
            const Point ub{eb.x / lb, eb.y / lb};
            if (std::fabs(cross(ua, ub)) > kSin10) continue;
            const double ha = height(a, ua);
            const double hb = height(b, ub);
            if (std::fabs(cross(ua, sub(centre(b), centre(a)))) > 0.5 * std::fmax(ha, hb)) continue;
            double tmin = dot(ua, sub(b[0], a[0]));
            double tmax = tmin;
            for (std::size_t c = 1; c < 4; ++c) {
                const double t = dot(ua, sub(b[c], a[0]));
                tmin = std::fmin(tmin, t);
                tmax = std::fmax(tmax, t);
            }
            const double s0 = std::fmin(tmin, 0.0);
            const double s1 = std::fmax(tmax, la);
            const double gap = std::fmax(tmin - la, -tmax);
            // The joint span must exceed the longer part by a tenth, which rejects groups lying
            // over each other. With a of length 100 and b at 110 to 190, the gap is 10 and the
            // span 190, so they pair; b at 5 to 95 leaves the span at 100, short of 110. The
            // negated test also skips NaN values.
            if (!(gap <= 0.3 * std::fmax(la, lb) && s1 - s0 >= 1.1 * std::fmax(la, tmax - tmin))) continue;

            // The cross product of ua with n is 1, so the cross products gathered below are
            // coordinates along n and can be handed to along() unchanged.
            const Point n{-ua.y, ua.x};
            double vmin = 0, vmax = 0;
            for (std::size_t c = 0; c < 8; ++c) {
                const double v = cross(ua, sub(c < 4 ? a[c] : b[c - 4], a[0]));
                vmin = c == 0 ? v : std::fmin(vmin, v);
                vmax = c == 0 ? v : std::fmax(vmax, v);
            }
            const Point p0 = along(a[0], s0, ua, vmin, n);
            const Point p1 = along(a[0], s1, ua, vmin, n);
            const Point p2 = along(a[0], s1, ua, vmax, n);
            const Point p3 = along(a[0], s0, ua, vmax, n);
            const Quad forward{{p0, p1, p2, p3}};
            GroupEnvelope pair;
            // Swapping the ends of both edges along ua reverses the winding, so the signed area is
            // not negative, while the first edge still lies along the reading direction.
            pair.quad = shoelace(forward) < 0 ? Quad{{p1, p0, p3, p2}} : forward;
            // A pair scores a tenth below its weaker part, so with positive scores it ranks behind
            // both.
            pair.score = 0.9 * std::fmin(kept[i].score, kept[j].score);
            pair.members = kept[i].members + kept[j].members;
            pairs.push_back(pair);
        }
    }
    return pairs;
}

}  // namespace brontive::segment_voting
