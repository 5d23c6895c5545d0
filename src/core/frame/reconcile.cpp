#include "core/frame/reconcile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/candidate_scanner/sampling.h"
#include "core/frame/conflict.h"
#include "core/frame/identity.h"
#include "core/modes.h"
#include "support/each_mode.h"
#include "support/numeric.h"

namespace brontive::frame {

namespace {

using candidate_scanner::Candidate;
using candidate_scanner::Track;

double area(const Quad& q) {
    double s = 0;
    for (std::size_t i = 0; i < 4; ++i) s += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    return std::fabs(s / 2);
}

Box box_of(const Quad& q) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Box b{inf, inf, -inf, -inf};
    for (const Point& p : q.corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Box{-inf, -inf, inf, inf};
        b = {std::min(b[0], p.x), std::min(b[1], p.y), std::max(b[2], p.x), std::max(b[3], p.y)};
    }
    return b;
}

bool boxes_meet(const Box& a, const Box& b) { return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]; }

template <candidate_scanner::Mode M>
bool held_back(const Candidate<M>& c) {
    return c.work.association_truncated != 0 || c.work.retained_initial_detections != 0;
}

brontive::identity::Segment path_of(const Quad& q) {
    return {Point{(q[0].x + q[3].x) / 2, (q[0].y + q[3].y) / 2}, Point{(q[1].x + q[2].x) / 2, (q[1].y + q[2].y) / 2}};
}

// A digit conflict puts the whole symbol in doubt, not only the strip where two reads disagree.
// Reads of one symbol on strips that do not overlap never meet in the grouping when their
// digits differ, so a misread repeated on other strips would survive the conflict it took part
// in and be reported. A clean group therefore shares the conflict when one of its tracks lies
// beside a track of a conflicting group, across a gap that the image shows to be the same bars.
// Only the conflicts of the grouping itself spread, and only by one step.
template <typename TrackOf, typename SourceTest>
void share_conflicts(std::vector<Group>& groups, const TrackOf& track_of, const SourceTest& source_test) {
    std::vector<const Track*> contested;
    for (const Group& g : groups)
        if (g.conflicting)
            for (const ReadRef& m : g.members) contested.push_back(&track_of(m));
    if (contested.empty()) return;
    std::vector<std::size_t> doubtful;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        if (groups[gi].conflicting) continue;
        const auto beside_contested = [&](const ReadRef& m) {
            const Track& t = track_of(m);
            return std::any_of(contested.begin(), contested.end(), [&](const Track* c) {
                const brontive::identity::GapEdges edges = brontive::identity::gap_edges(t.polygon, c->polygon);
                return edges.found && source_test(edges.a, edges.b);
            });
        };
        if (std::any_of(groups[gi].members.begin(), groups[gi].members.end(), beside_contested))
            doubtful.push_back(gi);
    }
    for (std::size_t gi : doubtful) groups[gi].conflicting = true;
}

}  // namespace

template <candidate_scanner::Mode M>
std::vector<ReadRef> reconcilable_reads(std::span<const Candidate<M>> candidates) {
    std::vector<ReadRef> reads;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (held_back(candidates[c])) continue;
        for (std::size_t t = 0; t < candidates[c].tracks.size(); ++t) reads.push_back({c, t});
    }
    return reads;
}

template <candidate_scanner::Mode M>
bool compare_polygon_area(std::span<const Candidate<M>> candidates, const ReadRef& a, const ReadRef& b) {
    const double aa = area(candidates[a.candidate].tracks[a.track].polygon);
    const double ab = area(candidates[b.candidate].tracks[b.track].polygon);
    const int order = total_order_compare(aa, ab);
    if (order != 0) return order < 0;
    if (a.candidate != b.candidate) return a.candidate < b.candidate;
    return a.track < b.track;
}

template <candidate_scanner::Mode M>
std::vector<std::uint64_t> member_candidate_indices(std::span<const Candidate<M>> candidates,
                                                    std::span<const ReadRef> members) {
    std::vector<std::uint64_t> indices;
    for (const ReadRef& m : members) indices.push_back(candidates[m.candidate].candidate_index);
    return indices;
}

template <candidate_scanner::Mode M>
std::vector<Box> quarantine_boxes(std::span<const Candidate<M>> candidates) {
    std::vector<Box> boxes;
    for (const Candidate<M>& c : candidates)
        if (held_back(c)) boxes.push_back(box_of(c.coverage));
    return boxes;
}

namespace {

// One reconciliation's working state: the frame being filled, what is left of the budget, and
// the identity tests its grouping and the spreading of conflicts share.
template <candidate_scanner::Mode M>
struct Reconciliation {
    const sampling::ImageView& image;
    Frame<M>& frame;
    std::span<const Candidate<M>> cs;
    std::uint64_t checks = 0;
    std::uint64_t samples = 0;
    // Whether reads of equal digits may be joined by looking at the pixels between them.
    bool pixels = false;
    // Set once a comparison could not be paid for; the read being compared and every later one
    // are then left undecided.
    bool ran_out = false;
    // The very-high core reads each segment of its source comparisons once per frame.
    brontive::identity::IdentityCache cache{};

    const Track& track_of(const ReadRef& r) const { return cs[r.candidate].tracks[r.track]; }

    bool spend() {
        if (checks == 0) {
            ran_out = true;
            return false;
        }
        --checks;
        ++frame.comparisons;
        return true;
    }

    // Whether the pixels between the two segments show the same bars.
    bool source_test(const brontive::identity::Segment& a, const brontive::identity::Segment& b) {
        candidate_scanner::Work<M> run;
        const bool same = brontive::identity::connected(image, a, b, samples, run, kSourceCache<M> ? &cache : nullptr);
        ++frame.source_pairs;
        frame.source_pixels += run.continuity_samples;
        frame.source_capped += run.continuity_capped_links;
        if (run.association_truncated != 0) {
            ++frame.optional_identity_deferred;
            return false;
        }
        if (same) ++frame.source_matches;
        return same;
    }

    // Whether an observation of candidate `ci` stands between the two facing edges: an
    // unprotected one blocks the pair, a protected one is only remembered.
    bool blocked_by(std::size_t ci, std::uint64_t axis, const Track& read, const brontive::identity::GapEdges& edges,
                    bool& protected_seen) {
        const Candidate<M>& c = cs[ci];
        const auto transform = scan::transform(c.coverage);
        if (!transform) return true;
        for (const auto& o : c.observations) {
            const bool examined = o.veto ? o.axis == axis : o.digits != read.digits;
            if (!examined) continue;
            if (!spend()) return true;
            const auto p = candidate_scanner::map_line_point(*transform, o.axis, (o.start + o.end) / 2, o.offset);
            if (!p || !brontive::identity::barrier_between(edges.a, edges.b, Point{p->x, p->y})) continue;
            if (!o.veto) return true;
            protected_seen = true;
        }
        return false;
    }

    // Whether read r is the same barcode as member m of the group: the same space, crossing
    // read paths the pixels join, or facing edges across a gap no observation blocks.
    bool matches(const ReadRef& r, const ReadRef& m, const Group& group) {
        const Track& read = track_of(r);
        const Track& member = track_of(m);
        if (frame::identity::same_space(read.polygon, member.polygon)) return true;
        if (!pixels || read.digits != member.digits) return false;
        if (frame::identity::crossing_read_paths(read.polygon, member.polygon)) {
            const brontive::identity::Segment a = path_of(read.polygon);
            brontive::identity::Segment b = path_of(member.polygon);
            if ((a.to.x - a.from.x) * (b.to.x - b.from.x) + (a.to.y - a.from.y) * (b.to.y - b.from.y) < 0)
                std::swap(b.from, b.to);
            if (source_test(a, b)) return true;
        }
        const bool other = m.candidate != r.candidate;
        if (group.conflicting || (!other && read.axis != member.axis)) return false;
        const double overlap = frame::identity::intersection(read.polygon, member.polygon);
        const double coverages =
            other ? frame::identity::intersection(cs[r.candidate].coverage, cs[m.candidate].coverage) : 0.0;
        if (other && !(overlap > 0) && !(coverages > 0)) return false;
        const brontive::identity::GapEdges edges = brontive::identity::gap_edges(read.polygon, member.polygon);
        if (!edges.found) return false;
        bool protected_seen = false;
        if (blocked_by(r.candidate, read.axis, read, edges, protected_seen)) return false;
        if (other && blocked_by(m.candidate, member.axis, read, edges, protected_seen)) return false;
        if (ran_out || !(overlap > 0 || protected_seen || coverages > 0)) return false;
        return source_test(edges.a, edges.b);
    }
};

// The frame's share of the budget less what the candidates' associations spent of it.
template <candidate_scanner::Mode M>
void charge_budget(Reconciliation<M>& rc, const multi_scan::ScanPolicy<M>& policy) {
    const multi_scan::FrameBudget shares = multi_scan::frame_budget(policy, rc.cs.size());
    rc.checks = shares.checks;
    rc.samples = shares.samples;
    if (policy.unbounded) return;
    std::uint64_t spent_checks = 0, spent_samples = 0;
    for (const Candidate<M>& c : rc.cs) {
        spent_checks += c.work.association_checks;
        spent_samples += c.work.continuity_samples;
    }
    rc.checks = rc.checks > spent_checks ? rc.checks - spent_checks : 0;
    rc.samples = rc.samples > spent_samples ? rc.samples - spent_samples : 0;
}

// Groups the reads, smallest first: a read joins the one group it matches cleanly, starts a new
// one when it matches none, puts every group it matches in conflict when digits disagree, and
// is left out when it matches several. Answers how many reads were decided before the budget
// ran out.
template <candidate_scanner::Mode M>
std::size_t group_reads(Reconciliation<M>& rc, std::span<const ReadRef> reads, std::vector<Group>& groups) {
    Frame<M>& frame = rc.frame;
    std::vector<std::size_t> matched;
    std::vector<bool> marked;
    std::size_t decided = 0;
    for (const ReadRef& r : reads) {
        const Track& read = rc.track_of(r);
        bool conflict = false;
        bool clean = true;
        matched.clear();
        // A read compared only in part may have met a group it would join or contradict: its
        // comparisons leave the groups as they were.
        marked.clear();
        for (const Group& g : groups) marked.push_back(g.conflicting);
        for (std::size_t gi = 0; gi < groups.size() && !rc.ran_out; ++gi) {
            Group& group = groups[gi];
            bool any = false, all = true, other_digits = false;
            for (const ReadRef& m : group.members) {
                if (!rc.spend()) break;
                if (rc.matches(r, m, group)) {
                    any = true;
                    other_digits = other_digits || rc.track_of(m).digits != read.digits;
                } else {
                    all = false;
                }
            }
            if (rc.ran_out || !any) continue;
            if (group.conflicting || other_digits) {
                conflict = true;
                group.conflicting = true;
            } else {
                matched.push_back(gi);
                clean = clean && all;
            }
        }
        if (rc.ran_out) {
            for (std::size_t gi = 0; gi < marked.size(); ++gi) groups[gi].conflicting = marked[gi];
            break;
        }
        ++decided;
        if (conflict) {
            for (std::size_t gi : matched) groups[gi].conflicting = true;
            groups.push_back(Group{{r}, true});
            ++frame.conflicting;
        } else if (matched.size() <= 1 && clean) {
            if (matched.empty()) {
                groups.push_back(Group{{r}, false});
            } else {
                groups[matched[0]].members.push_back(r);
                ++frame.merged;
            }
        } else {
            ++frame.ambiguous;
        }
    }
    return decided;
}

// Whether a member of the group lies on a pending box (counting the checks).
template <candidate_scanner::Mode M>
bool on_pending(Reconciliation<M>& rc, const Group& group, std::span<const Box> pending_boxes) {
    for (const ReadRef& m : group.members) {
        const Box tb = box_of(rc.track_of(m).polygon);
        for (const Box& b : pending_boxes) {
            ++rc.frame.pending_coverage_checks;
            if (boxes_meet(tb, b)) return true;
        }
    }
    return false;
}

// One barcode per clean group off the pending boxes, as its best-supported member (the last of
// equal support) read it.
template <candidate_scanner::Mode M>
void report_groups(Reconciliation<M>& rc, std::span<const Group> groups, std::span<const Box> pending_boxes) {
    Frame<M>& frame = rc.frame;
    for (const Group& group : groups) {
        if (group.conflicting) continue;
        if (on_pending(rc, group, pending_boxes)) {
            frame.pending_quarantined += group.members.size();
            frame.pending_observations += group.members.size();
            continue;
        }
        const ReadRef* representative = &group.members.front();
        for (const ReadRef& m : group.members)
            if (rc.track_of(m).support >= rc.track_of(*representative).support) representative = &m;
        const Track& t = rc.track_of(*representative);
        Barcode barcode;
        barcode.candidate_indices = member_candidate_indices(rc.cs, std::span<const ReadRef>(group.members));
        std::sort(barcode.candidate_indices.begin(), barcode.candidate_indices.end());
        barcode.candidate_indices.erase(std::unique(barcode.candidate_indices.begin(), barcode.candidate_indices.end()),
                                        barcode.candidate_indices.end());
        barcode.polygon = t.polygon;
        barcode.support = t.support;
        barcode.axis = t.axis;
        barcode.digits = t.digits;
        frame.barcodes.push_back(std::move(barcode));
    }
}

}  // namespace

template <candidate_scanner::Mode M>
Frame<M> reconcile_image(const sampling::ImageView& image, std::vector<Candidate<M>> candidates,
                         const multi_scan::ScanPolicy<M>& policy) {
    Frame<M> frame;
    frame.candidates = std::move(candidates);
    Reconciliation<M> rc{.image = image, .frame = frame, .cs = std::span<const Candidate<M>>(frame.candidates)};
    const std::span<const Candidate<M>> cs = rc.cs;
    charge_budget(rc, policy);

    // The reads of unfinished associations are pending, and so is whatever lies on them.
    for (const Candidate<M>& c : cs) {
        frame.pending_observations += c.work.association_truncated != 0
                                          ? std::max<std::uint64_t>(c.tracks.size(), c.work.retained_initial_detections)
                                          : c.work.retained_initial_detections;
    }
    const std::vector<Box> boxes = quarantine_boxes(cs);

    std::vector<ReadRef> reads = reconcilable_reads(cs);
    std::stable_sort(reads.begin(), reads.end(),
                     [&](const ReadRef& a, const ReadRef& b) { return compare_polygon_area(cs, a, b); });
    if constexpr (kSourceCache<M>)
        conflict::drop_false_reads(image, cs, reads,
                                   conflict::Spending{rc.checks, rc.samples, frame.comparisons, frame.source_pixels});
    rc.pixels = policy.source_identity && image.data != nullptr;

    std::vector<Group> groups;
    const std::size_t decided = group_reads(rc, std::span<const ReadRef>(reads), groups);
    // The groups made before the budget ran out stand, except where an undecided read lies: it
    // might have joined or contradicted them, so they are held back like the tracks of an
    // unfinished association.
    std::vector<Box> pending_boxes = boxes;
    if (rc.ran_out) {
        frame.truncated = true;
        frame.pending_observations += reads.size() - decided;
        for (std::size_t i = decided; i < reads.size(); ++i) pending_boxes.push_back(box_of(rc.track_of(reads[i]).polygon));
    }
    if (rc.pixels)
        share_conflicts(
            groups, [&](const ReadRef& r) -> const Track& { return rc.track_of(r); },
            [&](const brontive::identity::Segment& a, const brontive::identity::Segment& b) {
                return rc.source_test(a, b);
            });

    report_groups(rc, std::span<const Group>(groups), std::span<const Box>(pending_boxes));
    if (frame.barcodes.size() > policy.barcode_limit) {
        std::stable_sort(frame.barcodes.begin(), frame.barcodes.end(),
                         [](const Barcode& a, const Barcode& b) { return a.support > b.support; });
        frame.barcodes.resize(policy.barcode_limit);
        frame.truncated = true;
    }
    frame.unfinished = frame.optional_identity_deferred != 0 || frame.truncated || frame.source_matches != 0 ||
                       frame.ambiguous != 0 || frame.conflicting != 0 ||
                       std::any_of(cs.begin(), cs.end(), [](const auto& c) { return candidate_scanner::unfinished(c); });
    if constexpr (kSourceCache<M>) frame.source_cache_hits = rc.cache.hits;
    return frame;
}

#define BRONTIVE_FRAME(MODE)                                                                                       \
    template std::vector<ReadRef> reconcilable_reads(std::span<const Candidate<candidate_scanner::MODE>>);           \
    template bool compare_polygon_area(std::span<const Candidate<candidate_scanner::MODE>>, const ReadRef&,          \
                                       const ReadRef&);                                                              \
    template std::vector<Box> quarantine_boxes(std::span<const Candidate<candidate_scanner::MODE>>);                 \
    template std::vector<std::uint64_t> member_candidate_indices(std::span<const Candidate<candidate_scanner::MODE>>, \
                                                                 std::span<const ReadRef>);                          \
    template Frame<candidate_scanner::MODE> reconcile_image(const sampling::ImageView&,                              \
                                                            std::vector<Candidate<candidate_scanner::MODE>>,         \
                                                            const multi_scan::ScanPolicy<candidate_scanner::MODE>&);
BRONTIVE_EACH_MODE(BRONTIVE_FRAME)
#undef BRONTIVE_FRAME

}  // namespace brontive::frame
