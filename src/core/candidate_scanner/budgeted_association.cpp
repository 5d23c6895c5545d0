/*
 * Turns the reads of one candidate into barcode tracks, one axis at a time, under a budget of
 * comparison steps. For an axis, reads are sorted into lines, contradicted ones become blockers,
 * duplicates merge, and groups grow line by line before being turned into tracks or dropped. The
 * steps hand over through the vectors of one association object, so their order matters. Modes
 * with the invalid consensus first associate the flagged reads alone and feed the confirmed ones
 * back as vetoes. All passes of a call draw on the same budget and work counters.
 */
#include "core/candidate_scanner/budgeted_association.h"

#include <algorithm>
#include <cmath>

#include "core/modes.h"
#include "support/each_mode.h"
#include "support/numeric.h"

namespace brontive::candidate_scanner::association {

using brontive::association::track_from_corners;

namespace {

// Pays one comparison step, or marks the association truncated when nothing is left.
template <Mode M>
bool pay(Budget& budget, Work<M>& work) {
    // Zero is tested before the decrement so the counter cannot run below it. The flag stays set
    // in the work record, which is how match() and the consensus loop learn of a shortage met
    // elsewhere.
    if (budget.checks == 0) {
        work.association_truncated = 1;
        return false;
    }
    --budget.checks;
    ++work.association_checks;
    return true;
}

// Compares the spans along the line only; axis, offset and digits are the caller's business. Spans
// 0.10 to 0.50 and 0.15 to 0.55 share 0.35 of 0.40, above the limit of 0.32, so they match.
template <Mode M>
bool mostly_overlapping(const Observation<M>& a, const Observation<M>& b) {
    return brontive::association::mostly_overlapping(a.start, a.end, b.start, b.end);
}

// The weaker test, used for contradictions and blockers: a sliver in common is enough, but spans
// that merely touch do not count.
template <Mode M>
bool overlapping(const Observation<M>& a, const Observation<M>& b) {
    return brontive::association::overlapping(a.start, a.end, b.start, b.end);
}

// One clean member is enough for accepted() to ask a span of one pixel instead of several modules.
template <Mode M>
bool clean(const Observation<M>& o) {
    return o.mean_error <= 0.08f && o.margin >= 0.08f;
}

// Good enough to stand alone as a one-line track.
template <Mode M>
bool lone_worthy(const Observation<M>& o) {
    // Stricter than clean() on both figures, because no second line backs the read up.
    return !o.secondary && o.mean_error <= 0.06f && o.margin >= 0.1f;
}

double pixel_distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The candidate's pixel height across the lines of `axis`; the points lie on the edge of the
// unit square, so the map holds for any usable transform.
std::optional<double> across_height(const sampling::Transform& transform, std::uint64_t axis) {
    // Both points sit halfway along the lines, so under perspective this is the height at the
    // middle, not at either end.
    const auto a = point(transform, axis, 0.5, 0.0);
    const auto b = point(transform, axis, 0.5, 1.0);
    if (!a || !b) return std::nullopt;
    return pixel_distance(*a, *b);
}

// Modules across a symbol whose read starts with `kind`.
template <Mode M>
double symbol_modules(std::uint8_t kind) {
    // The kind is the read's first digit. Modes with the invalid consensus take every read as 95
    // modules wide, the width of an EAN-13.
    if constexpr (!M.invalid_consensus) {
        if (kind == kEan8Kind) return 67.0;
        if (kind == kUpcEKind) return 51.0;
    }
    return 95.0;
}

// Reads taken to be one barcode, in line order; the last one stands for the group when the next
// line is matched. A closed group takes no more members but stays in the list and is still judged
// by finish().
template <Mode M>
struct Group {
    std::vector<Observation<M>> members;
    bool open = true;
};

// Works through one axis per run() call and reuses its vectors between calls. It holds references
// and a span, so the image, transform, reads, work record, budget and cache must outlive it.
template <Mode M>
class AxisAssociation {
public:
    AxisAssociation(const sampling::ImageView& image, const sampling::Transform& transform,
                    std::span<const Observation<M>> input, Work<M>& work, Budget& budget, DensityCache& cache,
                    bool pixel_span_rule, bool single_line_tracks)
        : image_(image),
          transform_(transform),
          input_(input),
          work_(work),
          budget_(budget),
          cache_(cache),
          pixel_span_rule_(pixel_span_rule),
          single_line_tracks_(single_line_tracks) {}

    // Adds the tracks of one axis; false when the budget ran out before grouping could begin,
    // which ends the whole association.
    bool run(std::uint64_t axis, std::vector<Track>& tracks) {
        axis_ = axis;
        entries_ = observations_for_axis<M>(input_, axis);
        // Sorting by offset puts the reads of one line next to each other, which number_lines()
        // and the same-line loops rely on. Ties go by start and then by list order, so the result
        // is deterministic.
        std::stable_sort(entries_.begin(), entries_.end(), [](const Observation<M>& a, const Observation<M>& b) {
            const int by_offset = total_order_compare(a.offset, b.offset);
            if (by_offset != 0) return by_offset < 0;
            return total_order_less(a.start, b.start);
        });
        number_lines();
        // A shortage in these two steps gives up the axis, since half-cleared reads could still
        // hide a contradiction. A shortage in grow_groups() does not: the groups built so far
        // still go to finish().
        if (!knock_out()) return false;
        if (!collect_distinct()) return false;
        grow_groups();
        finish(tracks);
        return true;
    }

private:
    void number_lines() {
        line_.assign(entries_.size(), 0);
        for (std::size_t i = 1; i < entries_.size(); ++i)
            line_[i] = entries_[i].offset == entries_[i - 1].offset ? line_[i - 1] : line_[i - 1] + 1;
    }

    // Reads of one line that overlap a veto or a read of other digits cannot be trusted, nor can
    // the read they contradict.
    bool knock_out() {
        keep_.assign(entries_.size(), false);
        // Vetoes are out from the start, so they can only act as blockers and never become members
        // of a group.
        for (std::size_t i = 0; i < entries_.size(); ++i) keep_[i] = !entries_[i].veto;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            for (std::size_t j = i + 1; j < entries_.size() && line_[j] == line_[i]; ++j) {
                if (!pay(budget_, work_)) return false;
                const Observation<M>& a = entries_[i];
                const Observation<M>& b = entries_[j];
                // A read already knocked out still takes part in later pairs. If a middle read
                // contradicts both its neighbours, all three are dropped and two conflicts are
                // counted, whatever the order of the pairs.
                if (overlapping(a, b) && (a.veto || b.veto || a.digits != b.digits)) {
                    keep_[i] = false;
                    keep_[j] = false;
                    ++work_.conflicts;
                }
            }
        }
        blockers_.clear();
        // Knocked-out reads are kept as blockers beside the vetoes, so that a later line cannot
        // join a group across the place where the contradiction was seen.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (!keep_[i]) blockers_.push_back(entries_[i]);
        return true;
    }

    // One read per symbol and line: the better of two duplicates stays in the first one's place.
    bool collect_distinct() {
        distinct_.clear();
        distinct_line_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!keep_[i]) continue;
            const Observation<M>& e = entries_[i];
            bool duplicate = false;
            // Searches backwards because the kept reads of the current line are at the end of the
            // list; the first read of an earlier line ends the search.
            for (std::size_t k = distinct_.size(); k > 0; --k) {
                if (distinct_line_[k - 1] != line_[i]) break;
                if (!pay(budget_, work_)) return false;
                Observation<M>& r = distinct_[k - 1];
                if (r.digits != e.digits || !mostly_overlapping(r, e)) continue;
                duplicate = true;
                const bool better = e.mean_error < r.mean_error;
                // A primary read replaces a secondary one whatever their errors; between two of
                // the same rank the lower error wins and a tie keeps the earlier one. A secondary
                // read does not displace a primary one.
                if ((!e.secondary && (r.secondary || better)) || (e.secondary && r.secondary && better)) r = e;
                break;
            }
            if (!duplicate) {
                distinct_.push_back(e);
                distinct_line_.push_back(line_[i]);
            }
        }
        return true;
    }

    // Closes the groups that a blocker or a contradicting read of the line [first, last) cuts
    // off; false when the budget ran out.
    bool close_groups(std::size_t first, std::size_t last) {
        const double line_offset = distinct_[first].offset;
        for (Group<M>& group : groups_) {
            // Closed groups cost a step too, so the price of a line grows with the number of
            // groups ever opened on the axis.
            if (!pay(budget_, work_)) return false;
            if (!group.open) continue;
            const Observation<M>& g = group.members.back();
            for (const Observation<M>& blocker : blockers_) {
                if (!pay(budget_, work_)) return false;
                // The blocker must lie after the group's last line and no later than the current
                // one. With the group at 0.2 and the current line at 0.4, a blocker at 0.3 or 0.4
                // closes it, while one at 0.2 does not.
                if (g.offset < blocker.offset && blocker.offset <= line_offset && overlapping(g, blocker)) {
                    group.open = false;
                    break;
                }
            }
            for (std::size_t r = first; r < last; ++r) {
                if (!pay(budget_, work_)) return false;
                const Observation<M>& x = distinct_[r];
                // Other digits on the current line close the group only when they cover nearly the
                // same span; a neighbouring symbol that overlaps a little leaves it open.
                if (x.digits != g.digits && mostly_overlapping(g, x)) {
                    group.open = false;
                    break;
                }
            }
        }
        return true;
    }

    // Finds for every read of the line the open groups it continues; false when matching had to
    // stop because the association is truncated.
    bool match(std::size_t first, std::size_t last) {
        // Only groups that existed before this line are offered, so two reads of one line cannot
        // join each other. Both tables are filled completely before assign() looks at them.
        const std::size_t group_count = groups_.size();
        candidates_.assign(last - first, {});
        claims_.assign(group_count, 0);
        for (std::size_t r = first; r < last; ++r) {
            const Observation<M>& x = distinct_[r];
            for (std::size_t gi = 0; gi < group_count; ++gi) {
                if (!pay(budget_, work_)) return false;
                const Group<M>& group = groups_[gi];
                if (group.open) {
                    const Observation<M>& g = group.members.back();
                    // The cheap tests come first because the continuity test samples the image and
                    // spends budget on its probes.
                    if (g.digits == x.digits && mostly_overlapping(g, x) &&
                        connected_budget<M>(image_, transform_, g, x, work_, &budget_, cache_)) {
                        candidates_[r - first].push_back(gi);
                        ++claims_[gi];
                    }
                }
                // A probe that could not be paid for also reads as a broken link. Stopping here
                // keeps such a refusal from being taken for a real gap and starting a new group.
                if (work_.association_truncated != 0) return false;
            }
        }
        return true;
    }

    void assign(std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            const std::vector<std::size_t>& found = candidates_[r - first];
            // A read joins only when it matches one group and no other read of the line claims
            // that group. A read matching two groups, or two reads matching one, start groups of
            // their own, as does a read with no match. The older groups stay open.
            if (found.size() == 1 && claims_[found.front()] == 1) {
                groups_[found.front()].members.push_back(distinct_[r]);
            } else {
                // Groups are referred to by index because this append may move the list's storage.
                groups_.push_back(Group<M>{{distinct_[r]}, true});
            }
        }
    }

    void grow_groups() {
        groups_.clear();
        std::size_t first = 0;
        while (first < distinct_.size()) {
            std::size_t last = first + 1;
            while (last < distinct_.size() && distinct_line_[last] == distinct_line_[first]) ++last;
            // Closing comes before matching so that a group cut off by this line cannot take a
            // read from it. When the budget ends in either step, the reads of this line and of
            // later ones stay out of the groups.
            if (!close_groups(first, last)) return;
            if (!match(first, last)) return;
            assign(first, last);
            first = last;
        }
    }

    bool accepted(const Group<M>& group) {
        const std::vector<Observation<M>>& m = group.members;
        const std::size_t firm = static_cast<std::size_t>(
            std::count_if(m.begin(), m.end(), [](const Observation<M>& o) { return !o.secondary; }));
        // Needs two primary reads, or four reads of whatever rank. Three reads with one primary
        // fail, four secondary ones pass, and a single read fails, so what follows sees at least
        // two members.
        const bool weak = m.size() < 4 && firm < 2;
        if (weak) return false;
        const double span = m.back().offset - m.front().offset;
        // The limit sits a millionth below 0.15 so that rounding does not reject a span of just
        // that size.
        if (!pixel_span_rule_) return !(span < 0.149999);

        const std::optional<double> across = across_height(transform_, axis_);
        if (!across) return false;
        double required = 1.0;
        // Without a clean member the group must span one module width, held between 2 and 12
        // pixels and estimated from its first read. A 95-module read 380 pixels long gives 4
        // pixels.
        if (std::none_of(m.begin(), m.end(), [](const Observation<M>& o) { return clean(o); })) {
            const Observation<M>& g1 = m.front();
            const auto a = point(transform_, axis_, g1.start, g1.offset);
            const auto b = point(transform_, axis_, g1.end, g1.offset);
            if (!a || !b) return false;
            required = std::clamp(pixel_distance(*a, *b) / symbol_modules<M>(g1.digits[0]), 2.0, 12.0);
        }
        // Turns the pixel demand into a share of the height: 4 pixels of 200 need a span of 0.02,
        // less a small tolerance. The floor of one pixel keeps a collapsed height from blowing up
        // the quotient.
        return !(span < required / std::fmax(*across, 1.0) - 1e-6);
    }

    // The one-line track of a rejected group's best lone-worthy read, unless another read or a
    // veto close by across contradicts it.
    void lone_track(const Group<M>& group, std::vector<Track>& tracks) {
        const Observation<M>* chosen = nullptr;
        // The lowest error wins, and the earlier member on a tie.
        for (const Observation<M>& o : group.members)
            if (lone_worthy(o) && (chosen == nullptr || o.mean_error < chosen->mean_error)) chosen = &o;
        if (chosen == nullptr) return;
        const std::optional<double> across = across_height(transform_, axis_);
        if (!across) return;
        // Goes through the original reads rather than the cleared ones, so vetoes, knocked-out
        // reads and merged duplicates can still contradict the choice.
        for (const Observation<M>& o : input_) {
            if (o.axis != axis_) continue;
            if (!o.veto && o.digits == chosen->digits) continue;
            // The offset gap is measured in pixels: at a height of 200, a gap of 0.008 is 1.6
            // pixels and counts, one of 0.02 is 4 pixels and does not.
            if (!(*across * std::fabs(o.offset - chosen->offset) <= 2.0)) continue;
            if (!mostly_overlapping(o, *chosen)) continue;
            ++work_.conflicts;
            return;
        }
        // Half a pixel to each side gives the single line an area, since a track needs a strictly
        // convex quadrilateral. A height of 200 pixels gives 0.0025.
        const double h = 0.5 / std::fmax(*across, 1.0);
        const Observation<M>& c = *chosen;
        const std::optional<Track> track = track_from_corners(
            transform_, axis_,
            {{{c.start, c.offset - h}, {c.end, c.offset - h}, {c.end, c.offset + h}, {c.start, c.offset + h}}}, 1,
            c.digits);
        if (track) tracks.push_back(*track);
    }

    // Judges the groups in the order they were opened, closed ones included. An accepted group
    // whose corners do not form a track is dropped without a one-line attempt.
    void finish(std::vector<Track>& tracks) {
        for (const Group<M>& group : groups_) {
            const std::vector<Observation<M>>& m = group.members;
            if (accepted(group)) {
                const Observation<M>& g1 = m.front();
                const Observation<M>& gk = m.back();
                // The outline comes from the first and last members alone, with corners listed
                // around the border; the members between them count only towards the support.
                const std::optional<Track> track = track_from_corners(
                    transform_, axis_,
                    {{{g1.start, g1.offset}, {g1.end, g1.offset}, {gk.end, gk.offset}, {gk.start, gk.offset}}},
                    m.size(), g1.digits);
                if (track) tracks.push_back(*track);
            } else if (single_line_tracks_) {
                lone_track(group, tracks);
            }
        }
    }

    const sampling::ImageView& image_;
    const sampling::Transform& transform_;
    // The caller's reads of both axes with their offsets unrounded; entries_ holds the rounded
    // copies for the current axis.
    std::span<const Observation<M>> input_;
    Work<M>& work_;
    Budget& budget_;
    DensityCache& cache_;
    const bool pixel_span_rule_;
    const bool single_line_tracks_;

    std::uint64_t axis_ = 0;
    std::vector<Observation<M>> entries_;
    // Line number of the entry at the same index in entries_; it must be rebuilt whenever that
    // list changes.
    std::vector<std::size_t> line_;
    std::vector<bool> keep_;
    std::vector<Observation<M>> blockers_;
    std::vector<Observation<M>> distinct_;
    // Runs parallel to distinct_, so the two must be extended together. Replacing a duplicate
    // leaves it valid because both reads are on the same line.
    std::vector<std::size_t> distinct_line_;
    std::vector<Group<M>> groups_;
    // For each read of the current line, the indices into groups_ of the groups it could continue.
    std::vector<std::vector<std::size_t>> candidates_;
    // For each group, how many reads of the current line could continue it.
    std::vector<std::uint32_t> claims_;
};

template <Mode M>
std::vector<Track> associate(const sampling::ImageView& image, const sampling::Transform& transform,
                             std::span<const Observation<M>> observations, Work<M>& work, bool pixel_span_rule,
                             Budget& budget, bool single_line_tracks) {
    std::vector<Track> tracks;
    // One cache serves both axes of a call, which works because the axis is part of the probe key.
    DensityCache cache;
    AxisAssociation<M> association(image, transform, observations, work, budget, cache, pixel_span_rule,
                                   single_line_tracks);
    // Stopping early leaves the tracks already found on axis 0 in the result.
    for (std::uint64_t axis = 0; axis < 2; ++axis)
        if (!association.run(axis, tracks)) break;
    return tracks;
}

// Whether p lies inside the polygon or within 1e-6 of its border.
bool inside(const Quad& polygon, const Point& p) {
    double lowest = 0;
    double highest = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point& from = polygon[(i + 3) % 4];
        const Point& to = polygon[i];
        // The sign tells on which side of an edge the point lies. A point inside a convex polygon
        // is on the same side of all four, so clear values of both signs mean outside, whichever
        // way the corners run. For the unit square, (2, 0.5) gives both 0.5 and -1.
        const double cross = (to.x - from.x) * (p.y - from.y) - (to.y - from.y) * (p.x - from.x);
        if (i == 0 || cross < lowest) lowest = cross;
        if (i == 0 || cross > highest) highest = cross;
    }
    return !(highest > 1e-6 && lowest < -1e-6);
}

// Distance to the endless line through the segment, not to the segment itself. The caller passes
// the segment's length and must have ruled out zero, as it is the divisor.
double line_distance(const PixelSegment& line, const Point& p, double length) {
    const double cross =
        (line.to.x - line.from.x) * (p.y - line.from.y) - (line.to.y - line.from.y) * (p.x - line.from.x);
    return std::fabs(cross) / length;
}

}  // namespace

template <Mode M>
std::vector<Observation<M>> observations_for_axis(std::span<const Observation<M>> observations,
                                                  std::uint64_t axis) {
    std::vector<Observation<M>> out;
    for (const Observation<M>& o : observations) {
        if (o.axis != axis) continue;
        out.push_back(o);
        // Offsets that differ only by arithmetic noise become identical: 0.1 + 0.2 and 0.3 both
        // end up as 0.3, so their reads land on one line.
        out.back().offset = std::round(o.offset * 1e12) / 1e12;
    }
    return out;
}

template <Mode M>
    requires(!M.invalid_consensus)
std::vector<Track> assemble_many_budget_options(const sampling::ImageView& image,
                                                const sampling::Transform& transform,
                                                std::span<const Observation<M>> observations, Work<M>& work,
                                                bool pixel_span_rule, Budget& budget, bool single_line_tracks) {
    return associate<M>(image, transform, observations, work, pixel_span_rule, budget, single_line_tracks);
}

template <Mode M>
    requires(M.invalid_consensus)
std::optional<PixelSegment> invalid_interval(const sampling::Transform& transform, const Track& track,
                                             const Observation<M>& observation) {
    // Axis and digits are compared first, which spares the mapping for reads that cannot belong to
    // the track.
    if (observation.axis != track.axis || observation.digits != track.digits) return std::nullopt;
    const auto from = point(transform, observation.axis, observation.start, observation.offset);
    const auto to = point(transform, observation.axis, observation.end, observation.offset);
    if (!from || !to) return std::nullopt;
    if (!inside(track.polygon, *from) || !inside(track.polygon, *to)) return std::nullopt;
    return PixelSegment{*from, *to};
}

template <Mode M>
    requires(M.invalid_consensus)
bool invalid_track_spaced(const sampling::Transform& transform, const Track& track,
                          std::span<const Observation<M>> observations, Budget& budget, Work<M>& work) {
    // Support is the number of reads grouped into the track, so one with two or fewer is turned
    // down before a step is paid.
    if (track.support <= 2) return false;
    struct Line {
        PixelSegment segment;
        double offset;
    };
    std::vector<Line> lines;
    for (const Observation<M>& o : observations) {
        if (!pay(budget, work)) return false;
        if (const auto segment = invalid_interval<M>(transform, track, o)) lines.push_back({*segment, o.offset});
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return total_order_less(a.offset, b.offset); });
    std::vector<PixelSegment> spaced;
    for (const Line& line : lines) {
        bool apart = true;
        for (const PixelSegment& other : spaced) {
            if (!pay(budget, work)) return false;
            // An accepted segment without length has no direction to measure from, so it counts as
            // too close to every later line.
            const double length = pixel_distance(other.from, other.to);
            if (!(length > 0.0) || line_distance(other, line.segment.from, length) < 0.999999 ||
                line_distance(other, line.segment.to, length) < 0.999999) {
                apart = false;
                break;
            }
        }
        // Lines are taken greedily in offset order. Parallel lines at 0, 0.6, 1.2 and 2.4 pixels
        // keep the first, skip the second and reach three with the last.
        if (!apart) continue;
        spaced.push_back(line.segment);
        if (spaced.size() == 3) return true;
    }
    return false;
}

template <Mode M>
    requires(M.invalid_consensus)
std::vector<Track> assemble_many_budget_inner(const sampling::ImageView& image,
                                              const sampling::Transform& transform,
                                              std::span<const Observation<M>> observations, Work<M>& work,
                                              bool pixel_span_rule, Budget& budget, bool single_line_tracks) {
    const bool any_invalid =
        std::any_of(observations.begin(), observations.end(), [](const Observation<M>& o) { return o.invalid; });
    if (!any_invalid)
        return associate<M>(image, transform, observations, work, pixel_span_rule, budget, single_line_tracks);

    // The invalid reads vote among themselves; their copies carry no flag that could start a
    // second consensus.
    std::vector<Observation<M>> invalid;
    std::vector<Observation<M>> ordinary;
    for (const Observation<M>& o : observations) {
        if (o.invalid) {
            invalid.push_back(o);
            invalid.back().invalid = false;
            // With the veto left on, the copy would be turned into a blocker and could not vote in
            // a group.
            invalid.back().veto = false;
        } else {
            ordinary.push_back(o);
        }
    }
    // One-line tracks are switched off because their support of one could not pass the spacing
    // test. The vote spends the same budget, leaving less for the ordinary reads.
    const std::vector<Track> voted =
        associate<M>(image, transform, std::span<const Observation<M>>(invalid), work, pixel_span_rule, budget,
                     kGroupTracksOnly);
    std::vector<Track> consensus;
    for (const Track& track : voted)
        if (invalid_track_spaced<M>(transform, track, invalid, budget, work)) consensus.push_back(track);

    // Without a consensus the invalid reads are simply left out; they neither form tracks nor
    // block any.
    if (!consensus.empty()) {
        for (const Observation<M>& o : invalid) {
            bool out_of_budget = false;
            for (const Track& track : consensus) {
                if (!pay(budget, work)) {
                    out_of_budget = true;
                    break;
                }
                if (invalid_interval<M>(transform, track, o)) {
                    ordinary.push_back(o);
                    ordinary.back().veto = true;
                    ++work.invalid_consensus_blocks;
                    // One covering track is enough, so a read is added as a veto and counted once
                    // even where tracks overlap.
                    break;
                }
            }
            // Vetoes added before a shortage stay in force for the last pass.
            if (out_of_budget || work.association_truncated != 0) break;
        }
    }
    // The vetoes were appended out of order, which does no harm because each axis is sorted again.
    // If the truncation flag is already set, match() gives up at its first comparison, so groups
    // stay at one read.
    return associate<M>(image, transform, std::span<const Observation<M>>(ordinary), work, pixel_span_rule, budget,
                        single_line_tracks);
}

#define BRONTIVE_AXIS_INSTANCES(MODE)                                                      \
    template std::vector<Observation<MODE>> observations_for_axis<MODE>(                   \
        std::span<const Observation<MODE>>, std::uint64_t);

// The template bodies are in a source file, so other sources can link only to the modes
// instantiated here and below. The constrained functions are listed by hand because a mode that
// fails their condition cannot be instantiated.
BRONTIVE_EACH_MODE(BRONTIVE_AXIS_INSTANCES)

#undef BRONTIVE_AXIS_INSTANCES

// `assemble_budgeted` picks one of the two by the core's invalid consensus: the plain options for
// the cores without it (low, medium), the consensus for those with it (high, very_high).
#define BRONTIVE_OPTIONS_INSTANCES(MODE)                                                                      \
    template std::vector<Track> assemble_many_budget_options<MODE>(                                           \
        const sampling::ImageView&, const sampling::Transform&, std::span<const Observation<MODE>>, Work<MODE>&, \
        bool, Budget&, bool);

BRONTIVE_OPTIONS_INSTANCES(kLow)
BRONTIVE_OPTIONS_INSTANCES(kMedium)

#undef BRONTIVE_OPTIONS_INSTANCES

#define BRONTIVE_CONSENSUS_INSTANCES(MODE)                                                                    \
    template std::vector<Track> assemble_many_budget_inner<MODE>(                                             \
        const sampling::ImageView&, const sampling::Transform&, std::span<const Observation<MODE>>, Work<MODE>&, \
        bool, Budget&, bool);                                                                                 \
    template std::optional<PixelSegment> invalid_interval<MODE>(const sampling::Transform&, const Track&,     \
                                                                const Observation<MODE>&);                    \
    template bool invalid_track_spaced<MODE>(const sampling::Transform&, const Track&,                        \
                                             std::span<const Observation<MODE>>, Budget&, Work<MODE>&);

BRONTIVE_CONSENSUS_INSTANCES(kHigh)
BRONTIVE_CONSENSUS_INSTANCES(kVeryHigh)

#undef BRONTIVE_CONSENSUS_INSTANCES

}  // namespace brontive::candidate_scanner::association
