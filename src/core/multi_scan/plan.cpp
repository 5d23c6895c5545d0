/*
 * Turns a candidate's geometry into an ordered list of line segments to read again. Two kinds of
 * plan are built: a regular grid of whole lines and windows, and probes of the gaps that known
 * tracks leave uncovered. For the grid, the narrowest read's width and kind set the spacing and
 * window length, and the density variant runs the grid builder twice and merges the results. For
 * the gaps, track polygons are carried into unit coordinates, cut by each line and subtracted from
 * it. Nothing is kept between calls; the caller's counters are the only state changed, and they
 * record the work laid out even when the budget cuts the plan short.
 */
#include "core/multi_scan/plan.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/candidate_scanner/sampling.h"
#include "core/modes.h"
#include "support/each_mode.h"
#include "support/numeric.h"

namespace brontive::multi_scan::plan {

namespace {

using candidate_scanner::map_line_point;

// Both limits hold per axis. A clipped layout still spreads its lines over the whole extent, so
// the spacing grows instead: 4800 pixels at a step of 24 would need 200 lines, and the 128 allowed
// lie 37.5 pixels apart.
constexpr std::uint64_t kMaxLines = 128;
constexpr std::uint64_t kMaxWindows = 64;
constexpr double kExtended = 1.3;  // length of an extended line, -0.15 .. 1.15
constexpr double kLineStep = 24;
constexpr double kWindowSamples = 512;
constexpr double kUnresolvedGap = 76;

std::uint64_t ceil_count(double v) { return saturate_cast<std::uint64_t>(std::ceil(v)); }

// The upper bound of 4096 must not lie below low, or std::clamp is undefined; the callers here
// pass 64 or 512. Callers set the segment's flag wanted > 4096 themselves, as the clamped count no
// longer shows that it was cut.
std::uint64_t clamp_samples(double wanted, std::uint64_t low) {
    return std::clamp(ceil_count(wanted), low, std::uint64_t{4096});
}

double distance(const candidate_scanner::LinePoint& a, const candidate_scanner::LinePoint& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Lu, the length of the midline v = 0.5, and Lv, that of u = 0.5.
std::optional<std::array<double, 2>> midlines(const sampling::Transform& t) {
    // The result is indexed by axis: entry a is the length along lines of axis a, and entry 1 - a
    // is the extent across which those lines are spread.
    const auto a = map_line_point(t, 0, 0.0, 0.5);
    const auto b = map_line_point(t, 0, 1.0, 0.5);
    const auto c = map_line_point(t, 1, 0.0, 0.5);
    const auto d = map_line_point(t, 1, 1.0, 0.5);
    if (!a || !b || !c || !d) return std::nullopt;
    return std::array<double, 2>{distance(*a, *b), distance(*c, *d)};
}

// Exact comparison of doubles works because repeated segments come from the same formula with the
// same inputs. Sample count and flags are left out, so they do not make two segments at one place
// distinct.
bool same_place(const Segment& a, const Segment& b) {
    return a.axis == b.axis && a.offset == b.offset && a.start == b.start && a.end == b.end;
}

bool planned(const Plan& plan, const Segment& s) {
    return std::any_of(plan.begin(), plan.end(), [&](const Segment& p) { return same_place(p, s); });
}

// One axis of the grid. Both orders are permutations of 0..count-1, and windows is 0 when a whole
// line is already no longer than a window would be.
struct AxisLayout {
    double length = 0;  // along, pixels
    std::uint64_t lines = 0;
    double span = 0;  // window length, unit coordinates
    std::uint64_t windows = 0;
    std::vector<std::uint64_t> line_order;
    std::vector<std::uint64_t> window_order;
};

// The offset is the middle of one of the equal strips, so no line runs on the candidate's border:
// 25 lines lie at 0.02, 0.06 and so on to 0.98. The rank is looked up in line_order and must be
// below lines.
Segment full_line(const AxisLayout& a, std::uint64_t axis, std::uint64_t rank) {
    const double wanted = kExtended * a.length;
    return Segment{axis,
                   (static_cast<double>(a.line_order[rank]) + 0.5) / static_cast<double>(a.lines),
                   -0.15,
                   1.15,
                   clamp_samples(wanted, 64),
                   wanted > 4096,
                   false};
}

// Unlike rank, k is the window's position along the line, not an index into window_order. Starts
// are evenly spaced so that the last window ends at 1.15: with a span of 0.512 and 5 windows they
// are -0.15, 0.047, 0.244, 0.441 and 0.638.
Segment window(const AxisLayout& a, std::uint64_t axis, std::uint64_t rank, std::uint64_t k) {
    const double start =
        (kExtended - a.span) * static_cast<double>(k) / static_cast<double>(std::max<std::uint64_t>(a.windows - 1, 1)) -
        0.15;
    const double wanted = a.length * a.span;
    return Segment{axis,
                   (static_cast<double>(a.line_order[rank]) + 0.5) / static_cast<double>(a.lines),
                   start,
                   start + a.span,
                   clamp_samples(wanted, 512),
                   wanted > 4096,
                   false};
}

}  // namespace

std::vector<std::uint64_t> spread_order(std::uint64_t n) {
    std::vector<std::uint64_t> out;
    out.reserve(saturate_cast<std::size_t>(n));
    std::deque<std::pair<std::uint64_t, std::uint64_t>> queue{{0, n}};
    while (!queue.empty()) {
        const auto [lo, hi] = queue.front();
        queue.pop_front();
        if (lo >= hi) continue;
        // The midpoint rounded down, without forming lo + hi, which could wrap: for 2 and 5 the
        // shared bits give 0 and half the differing bits gives 3.
        const std::uint64_t mid = (lo & hi) + ((lo ^ hi) >> 1);
        out.push_back(mid);
        // Both halves go to the back of the queue, so a coarse level is finished before a finer
        // one starts. Empty ranges are dropped when popped, which also makes n = 0 return an empty
        // order.
        queue.emplace_back(lo, mid);
        queue.emplace_back(mid + 1, hi);
    }
    return out;
}

std::optional<UnitQuad> project_claim(const sampling::Transform& m, const Quad& polygon) {
    UnitQuad out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const double X = polygon[i].x + 0.5;
        const double Y = polygon[i].y + 0.5;
        // Multiplying X = (m0 u + m1 v + m2) / (m6 u + m7 v + m8) by its denominator leaves an
        // equation linear in u and v, and Y gives a second one. These are the coefficients of that
        // 2x2 system, solved below by Cramer's rule without inverting the whole matrix.
        const double a = m[0] - m[6] * X;
        const double b = m[1] - m[7] * X;
        const double c = m[3] - m[6] * Y;
        const double d = m[4] - m[7] * Y;
        const double det = a * d - b * c;
        // A nearly singular system would give huge, meaningless coordinates. One such corner
        // rejects the polygon, since the callers need all four.
        if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
        const double rx = m[8] * X - m[2];
        const double ry = m[8] * Y - m[5];
        const double u = (rx * d - b * ry) / det;
        const double v = (a * ry - rx * c) / det;
        if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
        out[i] = Point{u, v};
    }
    return out;
}

std::optional<std::pair<double, double>> projected_interval(const UnitQuad& q, std::uint64_t axis, double t) {
    const auto fixed = [&](const Point& p) { return axis == 0 ? p.y : p.x; };
    const auto free = [&](const Point& p) { return axis == 0 ? p.x : p.y; };
    std::array<double, 4> crossings{};
    std::size_t found = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point& a = q[i];
        const Point& b = q[(i + 1) % 4];
        const double pa = fixed(a);
        const double pb = fixed(b);
        // Each edge includes its lower end and excludes its upper one, so a corner shared by two
        // edges on the line is not counted twice. An edge parallel to the line fails both tests,
        // which keeps pb - pa from being zero in the division.
        if (!((t >= pa && t < pb) || (t < pa && t >= pb))) continue;
        crossings[found++] = free(a) + (t - pa) * (free(b) - free(a)) / (pb - pa);
    }
    // Up to four crossings can occur when the polygon is concave or crosses itself; those would
    // not form a single interval.
    if (found != 2) return std::nullopt;
    if (total_order_less(crossings[1], crossings[0])) std::swap(crossings[0], crossings[1]);
    return std::pair{crossings[0], crossings[1]};
}

// Works in two steps: find the shortest non-veto observation with a finite, positive pixel length,
// then decide whether it can be relied on as a scale. When widths are equal the earlier
// observation stays. An unsupported result has kind 0 and width 0, so the measured width is not
// passed on.
template <candidate_scanner::Mode M>
ScaleWidth supported_scale_width_checked(const sampling::Transform& t, const candidate_scanner::Candidate<M>& candidate,
                                         bool refine) {
    const candidate_scanner::Observation<M>* best = nullptr;
    double width = 0;
    candidate_scanner::LinePoint best_from{}, best_to{};
    for (const auto& o : candidate.observations) {
        if (o.veto) continue;
        const auto from = map_line_point(t, o.axis, o.start, o.offset);
        const auto to = map_line_point(t, o.axis, o.end, o.offset);
        if (!from || !to) continue;
        const double d = distance(*from, *to);
        if (!std::isfinite(d) || !(d > 0)) continue;
        if (!best || total_order_less(d, width)) {
            best = &o;
            width = d;
            best_from = *from;
            best_to = *to;
        }
    }
    if (!best) return {};
    if (!refine && width > 285) return {1, width};

    const auto contains = [](const Quad& c, double x, double y) {
        bool all_above = true;
        bool all_below = true;
        for (std::size_t k = 0; k < 4; ++k) {
            const Point& p = c[k];
            const Point& q = c[(k + 1) % 4];
            const double ex = q.x - p.x;
            const double ey = q.y - p.y;
            // The cross product is the distance from the edge times the edge's length, so the
            // tolerance of two pixels is scaled by that length as well. Testing both signs accepts
            // corners listed in either direction.
            const double tolerance = 2 * std::hypot(ex, ey);
            const double cross = ex * (y - p.y) - ey * (x - p.x);
            all_above = all_above && cross >= -tolerance;
            all_below = all_below && cross <= tolerance;
        }
        return all_above || all_below;
    };
    // With refine on, even a wide read has to pass this test. Both ends must lie in the same
    // track; one end in each of two tracks is not enough.
    for (const candidate_scanner::Track& track : candidate.tracks) {
        if (track.axis != best->axis || track.digits != best->digits) continue;
        if (contains(track.polygon, best_from.x, best_from.y) && contains(track.polygon, best_to.x, best_to.y))
            return {1, width};
    }
    return {};
}

// Lays out both axes first, then emits segments in one of two orders until the cap is reached. The
// dense order, for an unknown width with hint on, mixes whole lines and windows early; the other
// finishes the whole lines before any window. A failed mapping returns before any counter is
// touched.
template <candidate_scanner::Mode M>
Expected<Plan, sampling::Error> scaled_plan_allowance(const sampling::Transform& t, std::uint64_t remaining,
                                                      candidate_scanner::Work<M>& counters, std::uint64_t kind,
                                                      bool hint, bool refine, std::uint64_t limit, double width) {
    const bool supported = kind == 1;
    const bool dense = !supported && hint;
    const std::uint64_t cap = dense ? std::min(remaining, limit) : remaining;
    // A known width widens the grid: at 480 pixels lines lie 40 apart and windows are 624 long,
    // against 24 and 512 without one. Small widths fall back to those same minimums.
    const double step = supported ? std::fmax(width / 12, kLineStep) : kLineStep;
    const double target = supported ? std::fmax(kExtended * width, kWindowSamples) : kWindowSamples;
    const std::uint64_t least = !refine && (supported || !hint) ? 5 : 21;

    const auto lengths = midlines(t);
    if (!lengths) return unexpected(sampling::Error::Geometry);

    std::array<AxisLayout, 2> axes;
    for (std::uint64_t a = 0; a < 2; ++a) {
        AxisLayout& layout = axes[a];
        layout.length = (*lengths)[a];
        const double extent = (*lengths)[1 - a];
        // For a dense plan with midlines of 1000 along and 600 across, this gives ceil(600 / 24) =
        // 25 lines, above the least of 21.
        layout.lines = std::max(ceil_count(extent / step), least);
        if (layout.lines > kMaxLines) {
            ++counters.sampling_plan_capped;
            layout.lines = kMaxLines;
        }
        layout.span = std::fmin(target / std::fmax(layout.length, 1.0), kExtended);
        // Neighbouring windows start at most half a span apart, so they overlap by half or more. A
        // length of 1000 and a target of 512 give a span of 0.512 and ceil(0.788 / 0.256) + 1 = 5
        // windows. Lines up to about 393 pixels long need none.
        layout.windows =
            layout.span >= kExtended
                ? 0
                : saturate_cast<std::uint64_t>(std::ceil((kExtended - layout.span) / (layout.span / 2))) + 1;
        if (layout.windows > kMaxWindows) {
            ++counters.sampling_plan_capped;
            layout.windows = kMaxWindows;
        }
        // Counts the whole grid after clipping, not the segments that fit the cap: 25 lines with 5
        // windows add 150, even when remaining is 0.
        counters.retry_paths_pending += layout.lines * (1 + layout.windows);
        if (hint) {
            layout.line_order = spread_order(layout.lines);
        } else {
            layout.line_order.resize(layout.lines);
            for (std::uint64_t i = 0; i < layout.lines; ++i) layout.line_order[i] = i;
        }
        layout.window_order = spread_order(layout.windows);
    }

    Plan plan;
    const auto full = [&] { return plan.size() >= cap; };
    if (full()) return plan;
    if (!dense) {
        // w = 0 is the pass of whole lines and w - 1 the window's position, hence the inclusive
        // bound. Windows are taken from start to end here, not in window_order. The axes
        // alternate, so a short budget is shared between them.
        for (std::uint64_t w = 0; w <= kMaxWindows; ++w)
            for (std::uint64_t i = 0; i < kMaxLines; ++i)
                for (std::uint64_t a = 0; a < 2; ++a) {
                    const AxisLayout& layout = axes[a];
                    if (i >= layout.lines || w > layout.windows) continue;
                    plan.push_back(w == 0 ? full_line(layout, a, i) : window(layout, a, i, w - 1));
                    if (full()) return plan;
                }
        return plan;
    }

    // Whole lines and windows each get half of the limit, shared by both axes, so neither kind can
    // use up the plan: a limit of 128 allows 64 of each in this pass.
    const std::uint64_t half = limit / 2;
    std::uint64_t full_lines = 0;
    std::uint64_t windows = 0;
    for (std::uint64_t i = 0; i < kMaxLines; ++i) {
        for (std::uint64_t a = 0; a < 2; ++a) {
            if (i >= axes[a].lines || full_lines >= half) continue;
            plan.push_back(full_line(axes[a], a, i));
            ++full_lines;
            if (full()) return plan;
        }
        for (std::uint64_t a = 0; a < 2; ++a) {
            const AxisLayout& layout = axes[a];
            if (i >= layout.lines || layout.windows == 0 || windows >= half) continue;
            // The modulo moves to another window with every rank, so the first windows differ in
            // position along the line as well as in offset. It also needs the check above that
            // windows is not 0.
            plan.push_back(window(layout, a, i, layout.window_order[i % layout.windows]));
            ++windows;
            if (full()) return plan;
        }
    }
    // Spends what is left of the cap on windows alone, now for every line at each position. The
    // first pass has already taken some of them, which planned filters out; whole lines beyond
    // their half are not added.
    for (std::uint64_t k = 0; k < kMaxWindows; ++k)
        for (std::uint64_t i = 0; i < kMaxLines; ++i)
            for (std::uint64_t a = 0; a < 2; ++a) {
                const AxisLayout& layout = axes[a];
                if (k >= layout.windows || i >= layout.lines) continue;
                const Segment s = window(layout, a, i, layout.window_order[k]);
                if (planned(plan, s)) continue;
                plan.push_back(s);
                if (full()) return plan;
            }
    return plan;
}

// Only an unknown width with hint on and more than 128 segments remaining gets the second plan.
// The first plan's segments keep their places at the front, so the extra budget only extends the
// order.
template <candidate_scanner::Mode M>
Expected<Plan, sampling::Error> scaled_plan_density(const sampling::Transform& t, std::uint64_t remaining,
                                                    candidate_scanner::Work<M>& counters, std::uint64_t kind, bool hint,
                                                    bool refine, double width) {
    auto plan = scaled_plan_allowance(t, remaining, counters, kind, hint, refine, 128, width);
    if (!plan || kind != 0 || !hint || remaining <= 128) return plan;
    // The second run lays out the same grid, as the limit does not affect it; counting it too
    // would double the pending paths and clipped layouts.
    candidate_scanner::Work<M> uncounted;
    const auto second = scaled_plan_allowance(t, remaining, uncounted, 0, kHint, refine, 256, width);
    if (!second) return unexpected(second.error());
    const std::uint64_t cap = std::min<std::uint64_t>(remaining, 256);
    for (const Segment& s : *second) {
        if (plan->size() >= cap) break;
        if (!planned(*plan, s)) plan->push_back(s);
    }
    return plan;
}

// Treats each line as an interval from -0.15 to 1.15 and removes what the projected tracks cover.
// Lines are visited in bisection order, with the axes alternating. It does not stop once the plan
// is full, because the remaining gaps must still be counted.
template <candidate_scanner::Mode M>
Expected<Plan, sampling::Error> unresolved_plan(const sampling::Transform& t,
                                                std::span<const candidate_scanner::Track> tracks,
                                                std::uint64_t remaining, candidate_scanner::Work<M>& counters) {
    const auto lengths = midlines(t);
    if (!lengths) return unexpected(sampling::Error::Geometry);
    std::array<std::uint64_t, 2> counts{};
    std::array<std::vector<std::uint64_t>, 2> orders;
    for (std::uint64_t a = 0; a < 2; ++a) {
        counts[a] = std::max<std::uint64_t>(ceil_count((*lengths)[1 - a] / kLineStep), 5);
        if (counts[a] > kMaxLines) {
            ++counters.sampling_plan_capped;
            counts[a] = kMaxLines;
        }
        orders[a] = spread_order(counts[a]);
    }

    std::vector<UnitQuad> projected;
    // A track that cannot be projected is skipped, so the area it covers is probed like any other.
    for (std::size_t k = 0; k < std::min<std::size_t>(tracks.size(), 64); ++k)
        if (auto p = project_claim(t, tracks[k].polygon)) projected.push_back(*p);

    Plan plan;
    std::vector<std::pair<double, double>> covered;
    for (std::uint64_t r = 0; r < kMaxLines; ++r) {
        for (std::uint64_t a = 0; a < 2; ++a) {
            if (r >= counts[a]) continue;
            const double offset = (static_cast<double>(orders[a][r]) + 0.5) / static_cast<double>(counts[a]);
            covered.clear();
            for (const UnitQuad& q : projected)
                if (auto interval = projected_interval(q, a, offset)) covered.push_back(*interval);
            std::stable_sort(covered.begin(), covered.end(),
                             [](const auto& x, const auto& y) { return total_order_less(x.first, y.first); });

            // False means only that an end could not be mapped, and it fails the whole plan. A gap
            // that is too short or no longer fits the budget still returns true.
            const auto gap = [&](double from, double to) -> bool {
                const auto p = map_line_point(t, a, from, offset);
                const auto q = map_line_point(t, a, to, offset);
                if (!p || !q) return false;
                const double g = distance(*p, *q);
                if (g >= kUnresolvedGap) {
                    ++counters.retry_paths_pending;
                    // The last flag is true here and false for grid segments, which tells the two
                    // kinds apart.
                    if (plan.size() < remaining)
                        plan.push_back(Segment{a, offset, from, to, clamp_samples(g, 64), g > 4096, true});
                }
                return true;
            };
            // Sweeps the sorted intervals with cursor at the end of the covered part. Intervals
            // 0.1..0.4 and 0.3..0.6 leave the gaps -0.15..0.1 and 0.6..1.15; on an evenly scaled
            // line of 400 pixels these are 100 and 220 long, and both are probed.
            double cursor = -0.15;
            for (const auto& [lo, hi] : covered) {
                const double low = std::clamp(lo, -0.15, 1.15);
                const double high = std::clamp(hi, -0.15, 1.15);
                if (cursor < low && !gap(cursor, low)) return unexpected(sampling::Error::Geometry);
                // The maximum keeps an interval nested in an earlier one from moving the cursor
                // back and reopening covered ground.
                cursor = std::max(cursor, high);
            }
            if (cursor < 1.15 && !gap(cursor, 1.15)) return unexpected(sampling::Error::Geometry);
        }
    }
    return plan;
}

// The templates are defined in this source file, so other files can link only to the
// instantiations made here. A new template or changed signature has to be matched in this list.
#define BRONTIVE_PLAN(MODE)                                                                                            \
    template ScaleWidth supported_scale_width_checked(                                                                 \
        const sampling::Transform&, const candidate_scanner::Candidate<candidate_scanner::MODE>&, bool);               \
    template Expected<Plan, sampling::Error> scaled_plan_allowance(const sampling::Transform&, std::uint64_t,          \
                                                                   candidate_scanner::Work<candidate_scanner::MODE>&,  \
                                                                   std::uint64_t, bool, bool, std::uint64_t, double);  \
    template Expected<Plan, sampling::Error> scaled_plan_density(const sampling::Transform&, std::uint64_t,            \
                                                                 candidate_scanner::Work<candidate_scanner::MODE>&,    \
                                                                 std::uint64_t, bool, bool, double);                   \
    template Expected<Plan, sampling::Error> unresolved_plan(const sampling::Transform&,                               \
                                                             std::span<const candidate_scanner::Track>, std::uint64_t, \
                                                             candidate_scanner::Work<candidate_scanner::MODE>&);
BRONTIVE_EACH_MODE(BRONTIVE_PLAN)
#undef BRONTIVE_PLAN

}  // namespace brontive::multi_scan::plan
