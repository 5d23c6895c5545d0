/*
 * Works out which image areas are already covered by confirmed reads and takes them out of later
 * scan lines. verified_claims picks well-supported tracks, lets claim_of stretch them along their
 * bars, and drops a claim that touches a contradicting track or observation. reuse_plan projects
 * the surviving claims into a scan plan and keeps the uncovered stretches of its segments. Both
 * draw on one ClaimContext, whose sample and check budgets only shrink here. When a budget runs
 * out the code claims less and scans more.
 */
#include "core/multi_scan/claims.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/candidate_scanner/sampling.h"
#include "core/modes.h"
#include "core/sampling/centred.h"
#include "core/sampling/overlap.h"
#include "support/each_mode.h"
#include "support/numeric.h"

namespace brontive::multi_scan {

namespace {

using candidate_scanner::map_line_point;

// Also the shortest piece of a scan line, in pixels, that reuse_plan keeps after cutting.
constexpr double kMinWidth = 76;     // pixels: narrower reads are claimed as they are
constexpr std::size_t kProbe = 192;  // samples per profile line
constexpr double kSameBars = 0.98;   // correlation a stretched edge must keep

struct Box {
    double x0, y0, x1, y1;
    // Touching edges count as meeting. This cheap test spares most of the distant pairs the full
    // overlap test.
    bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

Box box_of(const Quad& q) {
    const Quad::Bounds b = q.bounds();
    return Box{b.min_x, b.min_y, b.max_x, b.max_y};
}

Box box_of(const std::array<Point, 2>& points) {
    Box b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point& p : points) {
        b.x0 = std::fmin(b.x0, p.x);
        b.y0 = std::fmin(b.y0, p.y);
        b.x1 = std::fmax(b.x1, p.x);
        b.y1 = std::fmax(b.y1, p.y);
    }
    return b;
}

// Points into the candidates that verified_claims was given, so it must not outlive them.
struct Rival {
    const Quad* polygon;
    Box box;
    const candidate_scanner::Digits* digits;
};

// An observation reduced to the segment between its two ends in the image. The digits pointer
// borrows from the candidates; a veto speaks against a claim even when the digits agree.
struct Evidence {
    std::array<Point, 2> ends;
    Box box;
    const candidate_scanner::Digits* digits;
    bool veto;
};

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(double k, Point a) { return {k * a.x, k * a.y}; }
double norm(Point a) { return std::hypot(a.x, a.y); }

// Stretches a track polygon along its bars while the image keeps the bar profile of its edges.
class Stretch {
public:
    // Keeps references only, so the image, context and counters must outlive the object.
    Stretch(const sampling::ImageView& image, ClaimContext& context, ClaimCounters& counters)
        : image_(image), context_(context), counters_(counters) {}

    // How far (pixels) the edge a -> b grows in direction d, in half-pixel steps up to `steps`.
    double grow(Point a, Point b, Point d, std::uint64_t steps) {
        std::array<double, kProbe> reference{};
        if (!inside(a) || !inside(b) || !profile(a, b, reference)) return 0;
        if (!sampling::normalise(reference, range(reference))) return 0;
        double grown = 0;
        std::array<double, kProbe> moved{};
        // Step 3 is a shift of 1.5 pixels. The comparison is with the original edge and not the
        // previous step, so small changes cannot add up unnoticed.
        for (std::uint64_t c = 1; c <= steps; ++c) {
            const double shift = static_cast<double>(c) / 2;
            const Point ma = a + shift * d;
            const Point mb = b + shift * d;
            if (!inside(ma) || !inside(mb) || !profile(ma, mb, moved)) break;
            const auto norm = sampling::centre(moved, range(moved));
            if (!norm) break;
            const double root = *norm;
            double dot = 0;
            for (std::size_t k = 0; k < kProbe; ++k) dot += reference[k] * moved[k];
            double correlation = dot / root;
            // This close to the limit the rounding can decide the outcome, so the sum is taken
            // again with each sample divided first, and that value is the one compared.
            if (std::fabs(correlation - kSameBars) <= 1e-12) {
                correlation = 0;
                for (std::size_t k = 0; k < kProbe; ++k) correlation += reference[k] * (moved[k] / root);
            }
            // Negated so that a NaN correlation also ends the growth. The last accepted shift
            // stands.
            if (!(correlation >= kSameBars)) break;
            grown = shift;
        }
        return grown;
    }

private:
    static double range(const std::array<double, kProbe>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return *hi - *lo;
    }

    // The upper bounds are the last pixel's centre, so a rounded coordinate stays a valid index.
    // Testing the two ends of an edge is enough, as the points between them lie in the same
    // rectangle.
    bool inside(Point p) const {
        return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0 && p.y >= 0 &&
               p.x <= static_cast<double>(image_.width) - 1 && p.y <= static_cast<double>(image_.height) - 1;
    }

    bool profile(Point a, Point b, std::array<double, kProbe>& out) {
        // A profile is paid for in full or not taken. With fewer than 192 samples left the budget
        // stays as it is and the growth ends.
        if (context_.samples < kProbe) {
            ++counters_.extension_capped;
            return false;
        }
        context_.samples -= kProbe;
        counters_.extension_samples += kProbe;
        for (std::size_t k = 0; k < kProbe; ++k) {
            // Samples sit in the middle of 192 equal parts, so the ends a and b are not sampled
            // themselves.
            const double t = (static_cast<double>(k) + 0.5) / static_cast<double>(kProbe);
            const Point p = a + t * (b - a);
            out[k] = image_.gray(std::round(p.x), std::round(p.y));
        }
        return true;
    }

    const sampling::ImageView& image_;
    ClaimContext& context_;
    ClaimCounters& counters_;
};

Quad claim_of(const sampling::ImageView& image, const Quad& polygon, ClaimContext& context, ClaimCounters& counters) {
    // The cache is keyed by the polygon alone, so one context must serve one image. A hit costs no
    // samples.
    for (const auto& [track, claim] : context.cache) {
        if (track == polygon) {
            ++counters.extension_cache_hits;
            return claim;
        }
    }
    const Point p0 = polygon[0], p1 = polygon[1], p2 = polygon[2], p3 = polygon[3];
    // p0 to p1 and p3 to p2 are the edges across the bars, and the shorter sets the width. d adds
    // the two sides along the bars, which gives their average direction.
    const double width = std::fmin(norm(p1 - p0), norm(p2 - p3));
    const Point d = (p3 - p0) + (p2 - p1);
    const double length = norm(d);
    // A track that is too narrow or has no clear bar direction is claimed unstretched. The negated
    // tests send NaN the same way.
    if (!(width >= kMinWidth) || !(length >= 1e-9)) return polygon;
    const Point n = (1 / length) * d;
    // Each edge may grow by 0.4 of the width, at most 128 pixels, in half-pixel steps: a width of
    // 100 allows 40 pixels or 80 steps, and from 320 upwards the limit is 256 steps.
    const auto steps = saturate_cast<std::uint64_t>(std::floor(2 * std::fmin(0.4 * width, 128.0)));
    Stretch stretch(image, context, counters);
    const double e0 = stretch.grow(p0, p1, -1.0 * n, steps);
    const double e1 = stretch.grow(p3, p2, n, steps);
    const Quad widened{{p0 - e0 * n, p1 - e0 * n, p2 + e1 * n, p3 + e1 * n}};
    // A stretched shape without a valid transform falls back to the track's own polygon.
    if (!scan::transform(widened)) return polygon;
    if (!(widened == polygon)) ++counters.extension_claims;
    // An unchanged polygon is cached as well, which saves sampling it again. A full cache takes no
    // more entries and evicts none.
    if (context.cache.size() < ClaimContext::kCacheSize) context.cache.emplace_back(polygon, widened);
    return widened;
}

// Whether the overlap test finds the two footprints touching; a failed test counts as touching.
bool touches(const Quad& claim, std::span<const Point> other) {
    const auto ratio = association::overlap(claim.corners, other);
    // Failure counts as contact, so an overlap that cannot be computed rejects the claim instead
    // of letting it through.
    return !ratio || *ratio > 0;
}

}  // namespace

namespace verified_coverage {

// Returns the distinct claims that no track or observation contradicts. The result is empty if an
// observation cannot be placed in the image or the check budget runs out, because an untested
// contradiction could then remain.
template <candidate_scanner::Mode M>
std::vector<Quad> verified_claims(const sampling::ImageView& image,
                                  std::span<const candidate_scanner::Candidate<M>> candidates, ClaimContext& context,
                                  ClaimCounters& counters) {
    struct Source {
        const candidate_scanner::Track* track;
    };
    std::vector<Source> sources;
    std::vector<Evidence> evidence;
    std::vector<Rival> rivals;
    for (const auto& c : candidates) {
        // Claims start only from candidates that were sampled without error and associated without
        // truncation, and from tracks with at least two supporting reads. Observations and rivals
        // are gathered more widely, so a weak track can still reject a strong one.
        if (!c.tracks.empty() && !c.sampling_error && c.work.association_truncated == 0)
            for (const auto& t : c.tracks)
                if (t.support >= 2 && scan::transform(t.polygon)) sources.push_back({&t});
        const auto transform = scan::transform(c.coverage);
        if (!transform) {
            // Observations that cannot be mapped might contradict a claim anywhere, so nothing is
            // claimed. A candidate without observations is simply passed over.
            if (!c.observations.empty()) return {};
            continue;
        }
        for (const auto& o : c.observations) {
            // Reads the invalid consensus keeps are not evidence of a read here.
            if constexpr (M.invalid_flag) {
                if (o.invalid) continue;
            }
            const auto a = map_line_point(*transform, o.axis, o.start, o.offset);
            const auto b = map_line_point(*transform, o.axis, o.end, o.offset);
            if (!a || !b) return {};
            const std::array<Point, 2> ends{Point{a->x, a->y}, Point{b->x, b->y}};
            evidence.push_back({ends, box_of(ends), &o.digits, o.veto});
        }
    }
    for (const auto& c : candidates)
        for (const auto& t : c.tracks) rivals.push_back({&t.polygon, box_of(t.polygon), &t.digits});

    std::vector<Quad> result;
    const auto spend = [&] {
        if (context.checks == 0) {
            ++counters.reuse_checks_capped;
            return false;
        }
        --context.checks;
        ++counters.reuse_checks;
        return true;
    };
    for (const Source& source : sources) {
        const candidate_scanner::Track& track = *source.track;
        const Quad claim = claim_of(image, track.polygon, context, counters);
        const Box box = box_of(claim);
        bool rejected = false;
        for (const Rival& r : rivals) {
            // Tracks with the same digits do not compete, which also keeps a track from rejecting
            // itself. They cost no check.
            if (*r.digits == track.digits) continue;
            // The check is charged before the box test, so the budget counts compared pairs and
            // not overlap computations.
            if (!spend()) return {};
            if (box.meets(r.box) && touches(claim, r.polygon->corners)) {
                rejected = true;
                break;
            }
        }
        for (std::size_t k = 0; !rejected && k < evidence.size(); ++k) {
            const Evidence& e = evidence[k];
            // Agreeing observations are skipped unless they carry a veto.
            if (!e.veto && *e.digits == track.digits) continue;
            if (!spend()) return {};
            if (box.meets(e.box) && touches(claim, e.ends)) rejected = true;
        }
        if (rejected) {
            ++counters.reuse_claims_rejected;
            continue;
        }
        // Several tracks may end in the same claim, which is kept once.
        if (std::find(result.begin(), result.end(), claim) == result.end()) result.push_back(claim);
    }
    counters.reuse_claims += result.size();
    return result;
}

// Rebuilds the plan segment by segment. A segment is kept whole, replaced by its uncovered pieces
// or removed, and the order along the plan is preserved. Without claims the plan comes back
// untouched.
template <candidate_scanner::Mode M>
plan::Plan reuse_plan(const sampling::Transform& transform, plan::Plan segments, std::span<const Quad> claims,
                      ClaimContext& context, candidate_scanner::Work<M>& work) {
    if (claims.empty()) return segments;
    std::vector<std::optional<plan::UnitQuad>> projected;
    projected.reserve(claims.size());
    // A claim that cannot be projected stays as an empty entry. It covers nothing, yet still costs
    // a check per segment.
    for (const Quad& claim : claims) projected.push_back(plan::project_claim(transform, claim));

    plan::Plan result;
    std::vector<std::pair<double, double>> covered;
    std::vector<Segment> pieces;
    for (const Segment& s : segments) {
        covered.clear();
        bool whole = false;
        for (const auto& q : projected) {
            // With the budget spent, the segment is kept whole and intervals already found for it
            // are ignored. The same happens to the segments after it.
            if (context.checks == 0) {
                ++work.reuse_checks_capped;
                whole = true;
                break;
            }
            --context.checks;
            ++work.reuse_checks;
            if (!q) continue;
            const auto interval = plan::projected_interval(*q, s.axis, s.offset);
            if (!interval) continue;
            // Cuts the interval to the segment; one that lies outside or only touches an end
            // covers nothing.
            const double lo = std::fmax(interval->first, s.start);
            const double hi = std::fmin(interval->second, s.end);
            if (hi > lo) covered.emplace_back(lo, hi);
        }
        pieces.clear();
        std::uint64_t short_pieces = 0;
        if (!whole && !covered.empty()) {
            std::stable_sort(covered.begin(), covered.end(),
                             [](const auto& a, const auto& b) { return total_order_less(a.first, b.first); });
            std::vector<std::pair<double, double>> gaps;
            // Sweeps the sorted intervals, remembering the furthest point covered. On a segment
            // from 0 to 1, intervals 0.2 to 0.5 and 0.4 to 0.6 leave gaps 0 to 0.2 and 0.6 to 1.
            double reached = s.start;
            for (const auto& [lo, hi] : covered) {
                if (reached < lo) gaps.emplace_back(reached, lo);
                reached = std::fmax(reached, hi);
            }
            if (reached < s.end) gaps.emplace_back(reached, s.end);
            for (const auto& [from, to] : gaps) {
                const auto a = map_line_point(transform, s.axis, from, s.offset);
                const auto b = map_line_point(transform, s.axis, to, s.offset);
                if (!a || !b) {
                    // Pieces built before the failure are not used, since the whole segment goes
                    // back into the plan.
                    whole = true;
                    break;
                }
                // Gap length in image pixels, not plan units, because the limits below are in
                // pixels.
                const double g = std::hypot(b->x - a->x, b->y - a->y);
                if (!(g >= kMinWidth)) {
                    ++short_pieces;
                    continue;
                }
                // The count is the pixel length rounded up, so 300.2 gives 301, with 4096 as the
                // ceiling. The flag after it records that the gap was longer than that.
                pieces.push_back(Segment{s.axis, s.offset, from, to,
                                         std::clamp(saturate_cast<std::uint64_t>(std::ceil(g)), std::uint64_t{64},
                                                    std::uint64_t{4096}),
                                         g > 4096, true});
            }
        } else {
            whole = true;
        }
        // Takes this segment off the pending count, without going below zero, before its
        // replacements are added. With 5 pending, a split in two gives 6, a removal 4 and a kept
        // segment 5.
        const std::uint64_t pending = work.retry_paths_pending == 0 ? 0 : work.retry_paths_pending - 1;
        if (whole) {
            result.push_back(s);
            work.retry_paths_pending = pending + 1;
            continue;
        }
        ++work.reuse_paths_changed;
        if (pieces.empty()) ++work.reuse_paths_removed;
        // Counts the extra pieces only: a segment that was merely shortened adds nothing, one cut
        // in two adds one.
        if (!pieces.empty()) work.reuse_paths_split += pieces.size() - 1;
        work.reuse_short_pieces += short_pieces;
        result.insert(result.end(), pieces.begin(), pieces.end());
        work.retry_paths_pending = pending + pieces.size();
    }
    return result;
}

// The template bodies live in this source file, so both functions are instantiated here for each
// mode the list macro names.
#define BRONTIVE_CLAIMS(MODE)                                                                                    \
    template std::vector<Quad> verified_claims(const sampling::ImageView&,                                       \
                                               std::span<const candidate_scanner::Candidate<candidate_scanner::MODE>>, \
                                               ClaimContext&, ClaimCounters&);                                   \
    template plan::Plan reuse_plan(const sampling::Transform&, plan::Plan, std::span<const Quad>, ClaimContext&, \
                                   candidate_scanner::Work<candidate_scanner::MODE>&);
BRONTIVE_EACH_MODE(BRONTIVE_CLAIMS)
#undef BRONTIVE_CLAIMS

}  // namespace verified_coverage

}  // namespace brontive::multi_scan
