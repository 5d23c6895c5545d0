// Segment voting: seeds collect the parallel, level segments of similar length beside them, and
// every unbroken run of six or more becomes a group with its parallelogram outline.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/segment_voting/segment_voting.h"
#include "support/numeric.h"

namespace brontive::segment_voting {

namespace {

// 8 degrees, 30 degrees (as the cosine limit between the line of centres and the seed's normal).
constexpr double kMaxTurn = 0.13962634015954636;
constexpr double kCos30 = 0.8660254037844387;
// Tested twice per seed: on the raw candidates as a cheap early exit, then on the unbroken run,
// which is the count that decides.
constexpr std::size_t kMinMembers = 6;
constexpr std::size_t kVotingMembers = 10;

// Plain < gives no strict weak ordering once a NaN is among the values, and std::stable_sort
// requires one.
void sort_ascending(std::vector<double>& values) {
    std::stable_sort(values.begin(), values.end(), [](double a, double b) { return total_order_less(a, b); });
}

// With y down, turning (1, 0) clockwise gives (cos, sin), which points below the x axis on the
// screen.
Point turned(Point v, double cos_a, double sin_a, bool clockwise) {
    if (clockwise) return Point{v.x * cos_a - v.y * sin_a, v.x * sin_a + v.y * cos_a};
    return Point{v.x * cos_a + v.y * sin_a, -v.x * sin_a + v.y * cos_a};
}

// Signed column or row of the grid cell holding coordinate v.
std::int64_t cell_of(double v, double cell) { return saturate_cast<std::int64_t>(std::trunc(v / cell)); }

}  // namespace

// The ring (0,0), (1,0), (1,1), (0,1) sums to 0 + 1 + 1 + 0 = 2, twice its area; the same corners
// in reverse give -2.
double shoelace(const Quad& quad) {
    double sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point& a = quad[i];
        const Point& b = quad[(i + 1) % 4];
        sum += a.x * b.y - a.y * b.x;
    }
    return sum;
}

// Builds a skewed frame at the mean centre, u across the bars and v along them, and measures the
// members in it. The seed lends only its angle, as the reference for both directions. `members`
// must not be empty, because the medians and extremes index into it, and `scale` must not be zero.
GroupEnvelope group_outline(std::span<const Segment> segments, std::size_t seed, std::span<const std::size_t> members,
                            double scale) {
    const std::size_t n = members.size();
    const auto count = static_cast<double>(n);
    const double theta = segments[seed].angle;
    const double cos_t = std::cos(theta);
    const double sin_t = std::sin(theta);

    std::vector<double> lengths;
    lengths.reserve(n);
    for (const std::size_t k : members) lengths.push_back(segments[k].length);
    sort_ascending(lengths);
    // The upper median: with six members it is the fourth smallest. Half of it goes to each side
    // of the middle, so the outline is one median length along the bars.
    const double half = 0.5 * lengths[n / 2];

    double mx = 0, my = 0;
    for (const std::size_t k : members) {
        mx += segments[k].x / count;
        my += segments[k].y / count;
    }
    double sxx = 0, syy = 0, sxy = 0;
    for (const std::size_t k : members) {
        const double dx = segments[k].x - mx;
        const double dy = segments[k].y - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }

    // Across the bars: the line through the centres, unless it strays over 30 degrees from the
    // seed's normal (a short or ragged run), where the normal itself is the safer direction.
    const double phi1 = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    double s1 = std::sin(phi1), c1 = std::cos(phi1);
    // An axis has no sign, so it is flipped onto the side of the seed's normal (-sin, cos). The 30
    // degree test then needs one comparison: for theta 0 and a line at -80 degrees the product is
    // -0.98, and 0.98 after the flip, which passes.
    if (cos_t * s1 < sin_t * c1) {
        s1 = -s1;
        c1 = -c1;
    }
    const Point u = cos_t * s1 - sin_t * c1 < kCos30 ? Point{-sin_t, cos_t} : Point{c1, s1};

    // Along the bars: the length-weighted mean edge direction (doubled angles, so 0 and pi agree).
    double ws = 0, wc = 0;
    for (const std::size_t k : members) {
        // Equal lengths at 1 and 179 degrees become 2 and 358 when doubled: the sines cancel and
        // the mean is 0, where averaging the plain angles would give 90.
        ws += segments[k].length * std::sin(2.0 * segments[k].angle);
        wc += segments[k].length * std::cos(2.0 * segments[k].angle);
    }
    const double phi2 = 0.5 * std::atan2(ws, wc);
    double s2 = std::sin(phi2), c2 = std::cos(phi2);
    // The halved atan2 lies within 90 degrees of zero while theta runs up to 180. For theta 170
    // the mean may come out as -10, and the flip turns it back to 170.
    if (cos_t * c2 + sin_t * s2 < 0) {
        s2 = -s2;
        c2 = -c2;
    }
    const Point v{c2, s2};

    // Cramer's rule for offset = a u + b v. For runs from vote_groups, u is within 30 degrees of
    // the seed's normal and v within 8 of its direction, so the two stay at least 52 degrees apart
    // and det cannot come near zero. Its sign is negative there and cancels in the quotients.
    const double det = u.x * v.y - u.y * v.x;
    std::vector<double> as, bs;
    as.reserve(n);
    bs.reserve(n);
    for (const std::size_t k : members) {
        const double dx = segments[k].x - mx;
        const double dy = segments[k].y - my;
        as.push_back((v.y * dx - v.x * dy) / det);
        bs.push_back((u.x * dy - u.y * dx) / det);
    }
    sort_ascending(as);
    sort_ascending(bs);
    const double amin = as.front();
    const double amax = as.back();
    // Across the bars the extremes count, but along them the median does, so one member that has
    // slipped lengthwise does not shift the outline.
    const double bmed = bs[n / 2];
    // Margin at each end: a span of 100 between the outermost centres becomes 116.
    const double g = 0.08 * (amax - amin);
    const auto corner = [&](double a, double b) {
        return Point{(mx + a * u.x + b * v.x) / scale, (my + a * u.y + b * v.y) / scale};
    };
    const Point A = corner(amin - g, bmed - half);
    const Point B = corner(amin - g, bmed + half);
    const Point C = corner(amax + g, bmed - half);
    const Point D = corner(amax + g, bmed + half);

    GroupEnvelope group;
    const Quad forward{{A, C, D, B}};
    // Both orders start with an edge across the bars and end with one along them, which
    // group_variants relies on. For theta 0, u points down and v right, so A, C, D, B runs
    // counter-clockwise and the other order is taken.
    group.quad = shoelace(forward) < 0 ? Quad{{C, A, B, D}} : forward;
    // Six members score 0.62; from 25 on the score stays at 1.
    group.score = std::fmin(count / 25.0, 1.0) * 0.5 + 0.5;
    group.members = n;
    return group;
}

Point centre(const Quad& q) {
    return Point{(q[0].x + q[1].x + q[2].x + q[3].x) * 0.25, (q[0].y + q[1].y + q[2].y + q[3].y) * 0.25};
}

// Rebuilds each outline from the centre and the two edges that meet at corner 0, so the result is
// a parallelogram even if the input is not quite one.
std::array<Quad, 5> group_variants(const Quad& q) {
    const Point c = centre(q);
    const Point e{q[1].x - q[0].x, q[1].y - q[0].y};
    const Point f{q[3].x - q[0].x, q[3].y - q[0].y};
    struct Variant {
        double cos_a, sin_a;
        bool turn, clockwise;
        double ke, kf;
    };
    // These are the cosine and sine of 1.5 degrees, not 15.
    constexpr double kCos15 = 0.9996573249755573, kSin15 = 0.026176948307873153;
    constexpr double kCos3 = 0.9986295347545738, kSin3 = 0.052335956242943835;
    constexpr Variant kVariants[5] = {{1.0, 0.0, false, false, 1.15, 1.4},
                                      {kCos15, kSin15, true, false, 1.05, 1.0},
                                      {kCos15, kSin15, true, true, 1.05, 1.0},
                                      {kCos3, kSin3, true, false, 1.05, 1.0},
                                      {kCos3, kSin3, true, true, 1.05, 1.0}};
    std::array<Quad, 5> out{};
    for (std::size_t i = 0; i < 5; ++i) {
        const Variant& t = kVariants[i];
        // Half edges, scaled before they are turned. Both turn by the same angle about the centre,
        // so the centre and the corner order are kept; factors of 1 without a turn would give back
        // the input parallelogram.
        Point h{t.ke * 0.5 * e.x, t.ke * 0.5 * e.y};
        Point k{t.kf * 0.5 * f.x, t.kf * 0.5 * f.y};
        if (t.turn) {
            h = turned(h, t.cos_a, t.sin_a, t.clockwise);
            k = turned(k, t.cos_a, t.sin_a, t.clockwise);
        }
        out[i] = Quad{{Point{c.x - h.x - k.x, c.y - h.y - k.y}, Point{c.x + h.x - k.x, c.y + h.y - k.y},
                       Point{c.x + h.x + k.x, c.y + h.y + k.y}, Point{c.x - h.x + k.x, c.y - h.y + k.y}}};
    }
    return out;
}

// Greedy: seeds are tried from the longest down, and a segment joins at most one group. Only
// accepted runs mark their segments as used, so a seed that fails can still be collected by a
// later, shorter one. Groups therefore come out by decreasing seed length.
void vote_groups(std::span<const Segment> segments, std::uint64_t reduced_width, std::uint64_t reduced_height,
                 double scale, std::vector<GroupEnvelope>& groups, std::vector<VotingGroup>* voting) {
    groups.clear();
    if (voting) voting->clear();
    const std::size_t count = segments.size();
    if (count == 0) return;

    std::vector<double> lengths;
    lengths.reserve(count);
    for (const Segment& s : segments) lengths.push_back(s.length);
    sort_ascending(lengths);
    // The floor of 4 keeps the divisor away from zero and bounds the grid: a side of 768 gives at
    // most 193 cells.
    const double cell = std::fmax(lengths[count / 2], 4.0);

    // Grid of cells, segment indices in increasing order within a cell (counting sort).
    const std::int64_t cmax = std::max<std::int64_t>(cell_of(static_cast<double>(reduced_width), cell), 0);
    const std::int64_t rmax = std::max<std::int64_t>(cell_of(static_cast<double>(reduced_height), cell), 0);
    const auto cols = static_cast<std::size_t>(cmax + 1);
    const std::size_t cells = cols * static_cast<std::size_t>(rmax + 1);
    std::vector<std::size_t> cell_index(count);
    std::vector<std::size_t> start(cells + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto col = static_cast<std::size_t>(std::clamp<std::int64_t>(cell_of(segments[i].x, cell), 0, cmax));
        const auto row = static_cast<std::size_t>(std::clamp<std::int64_t>(cell_of(segments[i].y, cell), 0, rmax));
        cell_index[i] = col + cols * row;
        // Counts go one slot ahead, so that after the running sum cell c owns listed[start[c]] up
        // to listed[start[c + 1]]. Cells holding 2, 0 and 3 segments give 0, 2, 2, 5.
        ++start[cell_index[i] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    std::vector<std::size_t> listed(count);
    {
        // A copy serves as the write positions, because start is still needed to look cells up.
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < count; ++i) listed[fill[cell_index[i]]++] = i;
    }

    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    // The swapped arguments sort by decreasing length; equal lengths keep their index order, which
    // makes the choice of seeds repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return total_order_less(segments[b].length, segments[a].length);
    });

    std::vector<std::uint8_t> used(count, 0);
    struct Candidate {
        double offset;
        std::size_t index;
    };
    std::vector<Candidate> candidates;
    std::vector<std::size_t> members;
    for (const std::size_t s : order) {
        if (used[s]) continue;
        const Segment& seed = segments[s];
        const double theta = seed.angle;
        const double length = seed.length;
        const double sin_t = std::sin(theta);
        const double cos_t = std::cos(theta);
        // Four seed lengths each way, rounded up to whole cells: length 30 with cells of 20 gives
        // 6. No exact distance test follows, so a segment slightly farther away may still be a
        // candidate.
        const std::int64_t reach = saturate_cast<std::int64_t>(std::ceil(4.0 * length / cell));
        const std::int64_t seed_row = cell_of(seed.y, cell);
        const std::int64_t seed_col = cell_of(seed.x, cell);
        const std::int64_t row_lo = std::max<std::int64_t>(seed_row - reach, 0);
        const std::int64_t row_hi = std::min<std::int64_t>(rmax, seed_row + reach);
        const std::int64_t col_lo = std::max<std::int64_t>(seed_col - reach, 0);
        const std::int64_t col_hi = std::min<std::int64_t>(cmax, seed_col + reach);

        candidates.clear();
        for (std::int64_t row = row_lo; row <= row_hi; ++row) {
            for (std::int64_t col = col_lo; col <= col_hi; ++col) {
                const std::size_t c = static_cast<std::size_t>(col) + cols * static_cast<std::size_t>(row);
                for (std::size_t at = start[c]; at < start[c + 1]; ++at) {
                    const std::size_t k = listed[at];
                    if (used[k]) continue;
                    const Segment& other = segments[k];
                    if (k == s) {
                        // The seed enters at offset 0 without the tests below, and is looked up
                        // again after the sort as the place where the run starts.
                        candidates.push_back({0.0, k});
                        continue;
                    }
                    const double delta = std::fabs(theta - other.angle);
                    // Directions wrap at 180 degrees: 1 and 179 differ by 178, or by 2 the other
                    // way round, and pass.
                    if (!(exact_fmin(delta, std::numbers::pi - delta) <= kMaxTurn)) continue;
                    // A seed of length 40 accepts 20 to 80, both ends included. Longer ones can
                    // still be free if their own turn as seed failed. The negated form also
                    // rejects a NaN length.
                    if (!(0.5 * length <= other.length && other.length <= 2.0 * length)) continue;
                    const double dx = other.x - seed.x;
                    const double dy = other.y - seed.y;
                    // Distance along the bars: for length 40 the centres must be level to within
                    // 14.
                    if (!(std::fabs(cos_t * dx + sin_t * dy) < 0.35 * length)) continue;
                    // The signed distance along the seed's normal, so the sort lines the
                    // candidates up from one side of the seed to the other.
                    candidates.push_back({cos_t * dy - sin_t * dx, k});
                }
            }
        }
        if (candidates.size() < kMinMembers) continue;
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return total_order_less(a.offset, b.offset); });
        std::size_t k0 = 0;
        while (k0 < candidates.size() && candidates[k0].index != s) ++k0;
        if (k0 == candidates.size()) continue;
        // The run grows outwards from the seed until a gap reaches this limit, 24 for a seed of
        // 40. Candidates beyond the gap stay unused and may form a group of their own.
        const double max_gap = 0.6 * length;
        std::size_t first = k0;
        while (first > 0 && candidates[first].offset - candidates[first - 1].offset < max_gap) --first;
        std::size_t last = k0;
        while (last + 1 < candidates.size() && candidates[last + 1].offset - candidates[last].offset < max_gap) ++last;
        if (last - first + 1 < kMinMembers) continue;

        members.clear();
        for (std::size_t at = first; at <= last; ++at) {
            members.push_back(candidates[at].index);
            used[candidates[at].index] = 1;
        }
        groups.push_back(group_outline(segments, s, members, scale));
        if (voting && members.size() >= kVotingMembers)
            voting->push_back(VotingGroup{groups.back().quad, group_variants(groups.back().quad)});
    }
}

}  // namespace brontive::segment_voting
