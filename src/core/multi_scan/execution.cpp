// The multi-line scan of the detection cores: initial lines, ten discovery sweeps, claims, (in
// low and medium) an initial association to judge how many barcodes the frame holds, retry plans
// swept in turns over the candidates, confirmation lines beside the reads, the final association
// and the recoveries of small symbols no line could read.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/candidate_scanner/budgeted_association.h"
#include "core/candidate_scanner/sampling.h"
#include "core/candidate_scanner/scan.h"
#include "core/lowres/recover.h"
#include "core/modes.h"
#include "core/multi_scan/claims.h"
#include "core/multi_scan/plan.h"
#include "core/multi_scan/policy.h"
#include "core/subpixel/recovery/recover.h"
#include "support/numeric.h"

namespace brontive::multi_scan {

// Answers true as soon as the tracks seen so far cannot all be one barcode. A track is stored just
// when it matches the ones already kept, so the stored entries share one set of digits and overlap
// or nearly touch. State carries over between calls, so one object must judge one frame.
bool MultipleInitial::add(const candidate_scanner::Track& track) {
    const Quad::Bounds b = track.polygon.bounds();
    const Entry e{track.digits, b.min_x, b.min_y, b.max_x, b.max_y};
    for (std::size_t i = 0; i < count_; ++i) {
        const Entry& o = entries_[i];
        // Differing digits settle it at once, wherever the two boxes lie.
        if (o.digits != e.digits) return true;
        // With equal digits, two boxes count as separate when a gap of more than 2 pixels parts
        // them on either axis. A box ending at x = 100 and another starting at 102 are still one
        // barcode (102 < 102 fails); one starting at 103 makes two.
        if (o.x1 + 2 < e.x0 || e.x1 + 2 < o.x0 || o.y1 + 2 < e.y0 || e.y1 + 2 < o.y0) return true;
    }
    // A full table cannot take the track for later comparisons, so the answer falls to "several",
    // the side that grants more retries in choose_limits.
    if (count_ == entries_.size()) return true;
    entries_[count_++] = e;
    return false;
}

// Starts from a fresh MultipleInitial, so earlier calls have no influence. The search stops at the
// first true, and an empty list gives false.
bool multiple_initial(std::span<const candidate_scanner::Track> tracks) {
    MultipleInitial m;
    return std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return m.add(t); });
}

namespace {

using candidate_scanner::Candidate;
using candidate_scanner::Mode;
using candidate_scanner::Work;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Discovery sweeps whose lines the early claims cut.
constexpr bool cut_by_early_claims(std::uint64_t sweep) {
    // Offsets come in pairs of sweeps, one per axis, so the excluded numbers are offsets 0.3
    // (sweeps 2 and 3) and 0.7 (6 and 7). Those lines run whole even through claimed areas;
    // offsets 0.1, 0.5 and 0.9 are cut.
    return sweep != 2 && sweep != 3 && sweep != 6 && sweep != 7;
}

// The counters and allowances are unsigned, so a plain subtraction below zero would wrap to a huge
// number of retries.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

double distance(const candidate_scanner::LinePoint& a, const candidate_scanner::LinePoint& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Corners are compared index by index, so a quad with the same outline but another starting corner
// does not match. The negated test also turns down NaN coordinates, for which both comparisons are
// false.
bool within_pixel_of_frame(const Quad& q, const sampling::ImageView& image) {
    const Quad frame = Quad::full_frame(image.width, image.height);
    for (std::size_t i = 0; i < 4; ++i)
        if (!(std::fabs(q[i].x - frame[i].x) <= 1.0 && std::fabs(q[i].y - frame[i].y) <= 1.0)) return false;
    return true;
}

// The stricter form of the test above: the tolerance is the spacing of doubles just above 1, so at
// coordinates of 2 and more it amounts to equality. Choose_limits uses it to tell the whole-frame
// candidate from real regions.
bool exactly_frame(const Quad& q, const sampling::ImageView& image) {
    if (image.width - 1 > 0xFFFFFFFFull || image.height - 1 > 0xFFFFFFFFull) return false;
    const Quad frame = Quad::full_frame(image.width, image.height);
    for (std::size_t i = 0; i < 4; ++i)
        if (!(std::fabs(q[i].x - frame[i].x) <= 2.220446049250313e-16 &&
              std::fabs(q[i].y - frame[i].y) <= 2.220446049250313e-16))
            return false;
    return true;
}

// Retries that planned_segments holds back from the first plan, so that the confirmation sweep,
// which runs under the same cap, has some left. A limit of 192 keeps 16, 64 keeps 8 and 16 keeps
// 4; limits below 16 or above 256 keep none.
std::uint64_t reserve_for(std::uint64_t limit) {
    if (limit >= 129 && limit <= 256) return 16;
    if (limit >= 24 && limit <= 128) return 8;
    if (limit >= 16 && limit <= 23) return 4;
    return 0;
}

// Segments are given in the coordinates of one transform, so the two are stored together and later
// stages reuse that transform instead of building it again.
template <Mode M>
struct PlanEntry {
    sampling::Transform transform;
    plan::Plan segments;
};

}  // namespace

}  // namespace brontive::multi_scan

namespace brontive::candidate_scanner {

namespace {

using namespace multi_scan;

// One execution's working state, which its stages below read and extend in order.
template <Mode M>
struct Run {
    // Reading the optional in a constant expression makes the build fail for a mode that has no
    // execution settings.
    static constexpr Execution X = *M.execution;

    // The scanner and the image are held by reference and must outlive the run; the policy is a
    // copy, because choose_limits lowers its retry limit.
    CandidateScanner<M>& scanner;
    const sampling::ImageView& image;
    ScanPolicy<M> policy;
    // Shared by the associations of all candidates, so what an early candidate spends is missing
    // for later ones.
    association::Budget budget;
    ClaimContext context;
    // Retries spent over all candidates, compared with the frame limit in frame_full. The stages
    // raise it themselves, because the retry helpers below do not.
    std::uint64_t frame_retries = 0;
    std::vector<Candidate<M>> candidates;
    // What the reads before the retries show (chosen limits only): a track of support 2, of 4,
    // and more than one barcode.
    bool weak = false, strong = false, multiple = false;
    // Stays 0 until choose_limits sets it. Since sweep counts up to this value, a sweep run
    // earlier would do nothing.
    std::uint64_t frame_limit = 0;
    // Runs parallel to candidates once plan_retries has sized it. An unset entry means the
    // candidate could not be planned; an entry with no segments means it was planned and then
    // emptied or fully cut.
    std::vector<std::optional<PlanEntry<M>>> plans;

    Run(CandidateScanner<M>& s, const sampling::ImageView& i, const ScanPolicy<M>& given, std::size_t quads)
        : scanner(s), image(i), policy(given), context{{}, given.check_limit, 262144} {
        const FrameBudget shares = frame_budget(policy, quads);
        budget = association::Budget{shares.checks, shares.samples};
    }

    // An unbounded policy is held back just by the limits of the single candidates.
    bool frame_full() const { return !policy.unbounded && frame_retries >= policy.frame_retry_limit; }

    // The candidate's retry cap: its chosen limit, or the frame's in the cores that choose none.
    std::uint64_t cap(const Candidate<M>& c) const {
        // Set in choose_limits and possibly lowered to 128 by midway_check, so callers ask again
        // before each retry instead of keeping the value.
        if constexpr (X.choose_limits)
            return c.work.selected_retry_limit;
        else
            return frame_limit;
    }

    // Takes the two decoding switches from the caller, because discovery turns them off for a
    // candidate that spans the frame. The shorter overload takes them from the policy.
    void retry(const sampling::Transform& transform, const Segment& segment, Candidate<M>& c, bool cascade,
               bool interior) {
        scanner.retry_segment(image, transform, segment, c, cascade, interior, policy.dual_position_modes);
    }
    void retry(const sampling::Transform& transform, const Segment& segment, Candidate<M>& c) {
        retry(transform, segment, c, policy.cascade_decoding, policy.interior_renormalization);
    }

    // The candidate's tracks from all its observations, charged to the frame's budget.
    std::vector<Track> associate(Candidate<M>& c, const sampling::Transform& transform, bool single_line_tracks) {
        // Counts go into the candidate's own work, so a truncation here shows up in
        // association_truncated, which the final association and the recoveries test.
        return association::assemble_budgeted<M>(image, transform, std::span<const Observation<M>>(c.observations),
                                                 c.work, association::kPixelSpanRule, budget, single_line_tracks);
    }
};

// A full-length line of the candidate at `offset` across `axis`, from `start` to `end`; nothing
// when its ends cannot be mapped (the candidate then carries a sampling error).
template <Mode M>
std::optional<Segment> full_line(const sampling::Transform& transform, Candidate<M>& c, std::uint64_t axis,
                                 double offset, double start, double end) {
    const auto a = map_line_point(transform, axis, start, offset);
    const auto b = map_line_point(transform, axis, end, offset);
    if (!a || !b) {
        // The flag outlasts this line: phase_rescue later passes over a candidate that carries it.
        c.sampling_error = true;
        return std::nullopt;
    }
    const double length = distance(*a, *b);
    // About one sample per pixel of the mapped line, rounded up and held within the line limits:
    // 300.2 pixels ask for 301 samples. The flag after the count marks a line longer than 4096
    // pixels.
    return Segment{axis, offset, start, end,
                   std::clamp(saturate_cast<std::uint64_t>(std::ceil(length)), kMinLineSamples, kMaxLineSamples),
                   length > 4096, false};
}

// Initial lines: one candidate per quadrilateral, in order.
template <Mode M>
void initial_lines(Run<M>& r, std::span<const Quad> quads) {
    // Each candidate is built with the index of its quad, and the list keeps its size afterwards,
    // so an index into candidates also fits plans and the confirmation lists.
    r.candidates.reserve(quads.size());
    for (std::size_t i = 0; i < quads.size(); ++i)
        r.candidates.push_back(scan_candidate(r.scanner, r.image, core_line_policy<M>(), Run<M>::X.primary_axis_only,
                                              i, r.budget, quads[i]));
}

// Discovery: five offsets on each axis. The early claims, where the core makes them, cut the
// lines of most sweeps to the parts no claim covers.
template <Mode M>
void discover(Run<M>& r, std::span<const Quad> early_claims) {
    constexpr Execution X = Run<M>::X;
    // Sweeps form the outer loop, so when the frame runs out of retries the candidates have been
    // scanned about equally far, rather than the first ones fully and the last not at all.
    for (std::uint64_t sweep = 0; sweep < 10; ++sweep) {
        const std::uint64_t axis = sweep % 2;
        // Integer division gives both axes the same offset in turn: sweeps 0 and 1 scan at 0.1, 4
        // and 5 at 0.5, 8 and 9 at 0.9.
        const double offset = 0.1 + 0.2 * static_cast<double>(sweep / 2);
        for (Candidate<M>& c : r.candidates) {
            bool cascade = r.policy.cascade_decoding;
            bool interior = r.policy.interior_renormalization;
            if constexpr (X.light_full_frame) {
                // A candidate spanning the frame gets its lines without the cascade and interior
                // steps. The others keep those steps but scan axis 1 just when a read there that
                // is no veto exists, which can leave them with five lines instead of ten.
                if (within_pixel_of_frame(c.coverage, r.image)) {
                    cascade = interior = false;
                } else if (axis == 1 && std::none_of(c.observations.begin(), c.observations.end(),
                                                     [](const auto& o) { return o.axis == 1 && !o.veto; })) {
                    continue;
                }
            }
            if constexpr (M.discovery_counters) ++c.work.discovery_requests;
            if (r.frame_full() || c.work.retry_paths >= r.policy.retry_limit) {
                // The line stays counted as pending, which records that a limit and not the plan
                // kept it from being scanned.
                ++c.work.retry_paths_pending;
                continue;
            }
            const auto transform = scan::transform(c.coverage);
            if (!transform) continue;
            const auto line = full_line(*transform, c, axis, offset, kLineFrom, kLineTo);
            if (!line) continue;
            if constexpr (X.early_claims) {
                // The line is counted as pending before it is cut, and each scanned piece takes
                // one off again. The subtraction stops at zero in case there are more pieces than
                // were counted.
                ++c.work.retry_paths_pending;
                const plan::Plan pieces =
                    cut_by_early_claims(sweep)
                        ? verified_coverage::reuse_plan<M>(*transform, plan::Plan{*line}, early_claims, r.context,
                                                           c.work)
                        : plan::Plan{*line};
                for (const Segment& piece : pieces) {
                    // Checked again for each piece, since one cut line can cost several retries
                    // and cross a limit halfway.
                    if (r.frame_full() || c.work.retry_paths >= r.policy.retry_limit) break;
                    c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
                    r.retry(*transform, piece, c, cascade, interior);
                    ++r.frame_retries;
                    // Counts pieces, not whole lines, so claims can move the total away from ten.
                    // The structural skip in plan_retries compares it with exact values.
                    ++c.work.discovery_paths;
                }
            } else {
                r.retry(*transform, *line, c, cascade, interior);
                ++r.frame_retries;
                ++c.work.discovery_paths;
            }
        }
    }
    if constexpr (M.run_count_tracking)
        for (Candidate<M>& c : r.candidates) c.work.initial_scan_done = true;
}

// An association of the reads so far, only to judge how many barcodes the frame holds; its
// tracks are kept only where it finished.
template <Mode M>
std::vector<Track> initial_association(Run<M>& r) {
    std::vector<Track> tracks;
    // With less than this left in either budget the judgement is passed up, so that the final
    // association still has something to spend. Choose_limits then works from the tracks the
    // candidates already hold.
    if (!Run<M>::X.choose_limits || r.budget.checks < 10000 || r.budget.samples < 10000 || r.candidates.empty())
        return tracks;
    // At most a tenth of the policy's limits goes into this trial, and never more than the frame
    // has left. A check limit of 100000 gives 10000, enough for five candidates that use their
    // full 2000.
    std::uint64_t a = std::min(r.policy.check_limit / 10, r.budget.checks);
    std::uint64_t b = std::min(r.policy.sample_limit / 10, r.budget.samples);
    for (Candidate<M>& c : r.candidates) {
        if (a == 0 || b == 0) break;
        // The association is asked for group tracks here, which a single observation cannot form.
        if (c.observations.size() < 2) continue;
        const auto transform = scan::transform(c.coverage);
        if (!transform) continue;
        // A scratch record keeps a truncated trial from marking the candidate itself, which would
        // make the recoveries skip it. The checks and samples used are copied over by hand below.
        Work<M> scratch;
        association::Budget call{std::min<std::uint64_t>(a, 2000), std::min<std::uint64_t>(b, 32768)};
        const association::Budget before = call;
        auto found = association::assemble_budgeted<M>(
            r.image, *transform, std::span<const Observation<M>>(c.observations), scratch, association::kPixelSpanRule, call,
            association::kGroupTracksOnly);
        // The call's budget falls as it is spent, so the difference is the real cost. It is taken
        // from the frame and from this stage's share alike, which keeps the share no larger than
        // the frame's remainder.
        const std::uint64_t ua = before.checks - call.checks;
        const std::uint64_t ub = before.samples - call.samples;
        r.budget.checks -= ua;
        r.budget.samples -= ub;
        a -= ua;
        b -= ub;
        c.work.association_checks += ua;
        c.work.continuity_samples += scratch.continuity_samples;
        if (scratch.association_truncated == 0) tracks.insert(tracks.end(), found.begin(), found.end());
    }
    return tracks;
}

// The frame's retry limit and, in the cores that choose them, each candidate's: few retries for
// a frame that already shows one strong read, many for one that shows several barcodes.
template <Mode M>
void choose_limits(Run<M>& r, std::span<const Track> initial_tracks) {
    constexpr Execution X = Run<M>::X;
    if constexpr (X.choose_limits) {
        // One object looks at the tracks of all candidates and of the trial association, so two
        // barcodes are noticed even when each lies in its own candidate. The same barcode found
        // twice at one place still counts once.
        MultipleInitial m;
        const auto look = [&](const Track& t) {
            r.weak = r.weak || t.support >= 2;
            r.strong = r.strong || t.support >= 4;
            r.multiple = r.multiple || m.add(t);
        };
        for (const Candidate<M>& c : r.candidates)
            for (const Track& t : c.tracks) look(t);
        for (const Track& t : initial_tracks) look(t);
        // Several barcodes outrank a strong read and a strong read outranks a weak one. Two strong
        // reads with different digits give 192, one alone gives 10, and the policy's own limit
        // still caps the result.
        r.frame_limit = std::min(r.multiple ? 192 : r.strong ? 10 : r.weak ? 16 : X.unread_limit, r.policy.retry_limit);
        for (Candidate<M>& c : r.candidates) {
            std::uint64_t limit = r.frame_limit;
            if constexpr (X.guard_limit) {
                // Applies while nothing has been read: a region that is not the exact frame gets
                // up to 512 retries if guard_pass is set and up to 64 if not, within the frame
                // limit.
                if (!r.weak && !r.multiple && !exactly_frame(c.coverage, r.image))
                    limit = std::min<std::uint64_t>(c.work.guard_pass != 0 ? 512 : 64, r.frame_limit);
            } else {
                // One strong barcode was found, so a candidate gets no higher limit than the paths
                // discovery spent on it: with 7 paths the limit is min(10, 7) = 7.
                if (r.strong && !r.multiple) limit = std::min(r.frame_limit, c.work.discovery_paths);
            }
            c.work.selected_retry_limit = limit;
        }
    } else {
        r.frame_limit = r.policy.retry_limit;
    }
    // Phase_rescue and subpixel_fits read the limit from the policy, so it is lowered here to bind
    // them too.
    r.policy.retry_limit = r.frame_limit;
}

// The retry plan of one candidate: scaled to the width its reads support, led by probes where
// that width is unresolved; an error when it cannot be planned.
template <Mode M>
Expected<plan::Plan, sampling::Error> planned_segments(Run<M>& r, Candidate<M>& c,
                                                       const sampling::Transform& transform) {
    constexpr Execution X = Run<M>::X;
    const plan::ScaleWidth hint = plan::supported_scale_width_checked(transform, c, plan::kNoRefine);
    c.work.scale_hint_used = hint.kind == 1 ? 1 : 0;
    // The width is looked up a second time with refinement. A hint that does not survive this is
    // still used, but the planner is told that it is unconfirmed.
    const bool unconfirmed = hint.kind == 1 && plan::supported_scale_width_checked(transform, c, plan::kRefine).kind != 1;
    const std::uint64_t reserve = X.reserve ? reserve_for(X.guard_limit ? r.cap(c) : r.frame_limit) : 0;
    // What the cap leaves after the retries already made and the reserve. A cap of 192 with 10
    // retries made and 16 reserved gives 192 - 10 - 16 = 166.
    const std::uint64_t allowance = saturating_sub(saturating_sub(r.cap(c), c.work.retry_paths), reserve);
    auto planned = plan::scaled_plan_density(transform, allowance, c.work, hint.kind, plan::kHint, unconfirmed, hint.width);
    // An error, a missing hint or a width up to 288 takes the scaled plan as it is; probes are
    // added just for wider hints.
    if (!planned || hint.kind != 1 || hint.width <= 288) return planned;
    auto probes = plan::unresolved_plan(transform, std::span<const Track>(c.tracks), allowance, c.work);
    if (!probes) return unexpected(probes.error());
    // Probes go first and the scaled plan fills what they leave: an allowance of 166 with 20
    // probes keeps at most 146 scaled segments. The sweep may stop early, so this order decides
    // what gets scanned.
    const std::size_t keep = saturating_sub(allowance, probes->size());
    probes->insert(probes->end(), planned->begin(),
                   planned->begin() + static_cast<std::ptrdiff_t>(std::min(keep, planned->size())));
    return std::move(*probes);
}

// Retry plans of every candidate, cut by the first claims; the cores that judge candidates
// empty the plans of those that show nothing worth retrying.
template <Mode M>
void plan_retries(Run<M>& r, std::span<const Quad> claims) {
    constexpr Execution X = Run<M>::X;
    r.plans.resize(r.candidates.size());
    for (std::size_t i = 0; i < r.candidates.size(); ++i) {
        Candidate<M>& c = r.candidates[i];
        const auto transform = scan::transform(c.coverage);
        // Leaves the plan entry unset, and the sweeps, the final association and phase_rescue pass
        // over such a candidate.
        if (!transform) continue;
        auto planned = planned_segments(r, c, *transform);
        if (!planned) {
            c.sampling_error = true;
            continue;
        }
        plan::Plan segments = verified_coverage::reuse_plan<M>(*transform, std::move(*planned), claims, r.context, c.work);
        bool keep = true;
        if constexpr (X.structural_skip) {
            // Needs a discovery that ran its full count of lines, without an accepted path and
            // with no more than 29 runs. One stopped by a limit or shortened by claims has another
            // count and keeps its plan. Phase_rescue takes unread candidates from 30 runs up.
            if ((c.work.discovery_paths == 10 || (X.five_line_discovery && c.work.discovery_paths == 5)) &&
                c.work.accepted_paths == 0 && c.work.max_run_count <= 29) {
                c.work.structural_retry_skipped += segments.size();
                keep = false;
            }
        }
        // The mask has 64 bits and the index wraps, so candidate 64 shares the bit of candidate 0.
        // A candidate outside the strong regions keeps its plan if one of its paths was accepted.
        if constexpr (X.strong_keep)
            keep = keep &&
                   (((r.policy.strong_regions >> (c.candidate_index % 64)) & 1) != 0 || c.work.accepted_paths != 0);
        // The entry stays set with its transform, so the final association can still use the
        // candidate. An empty plan and an unset one are told apart in confirmation_plans.
        if (!keep) segments.clear();
        r.plans[i] = PlanEntry<M>{*transform, std::move(segments)};
    }
}

// After sweeps 31 and 95 of the retry plans: a candidate that now shows one strong barcode needs
// no more than 128 retries.
template <Mode M>
void midway_check(Run<M>& r) {
    for (std::size_t i = 0; i < r.candidates.size(); ++i) {
        Candidate<M>& c = r.candidates[i];
        // A cap of 128 or less has nothing to gain here, and fewer than four reads are too few to
        // look for a track of support 4.
        if (r.cap(c) <= 128 || c.observations.size() < 4 || !r.plans[i]) continue;
        // Each call below is given exactly these amounts, so they must be there in full before the
        // cost is taken off; otherwise the unsigned budget could wrap.
        if (r.budget.checks < 2000 || r.budget.samples < 131072) break;
        Work<M> scratch;
        association::Budget call{2000, 131072};
        const auto tracks = association::assemble_budgeted<M>(
            r.image, r.plans[i]->transform, std::span<const Observation<M>>(c.observations), scratch, association::kPixelSpanRule, call,
            association::kGroupTracksOnly);
        r.budget.checks -= 2000 - call.checks;
        r.budget.samples -= 131072 - call.samples;
        c.work.association_checks += 2000 - call.checks;
        c.work.continuity_samples += scratch.continuity_samples;
        const bool strong_track =
            std::any_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.support >= 4; });
        if constexpr (Run<M>::X.choose_limits) {
            // A truncated association may have missed a second barcode, so it lowers nothing. A
            // full one must show a strong track and no sign of several barcodes.
            if (scratch.association_truncated == 0 && strong_track && !multiple_initial(tracks))
                c.work.selected_retry_limit = 128;
        }
    }
}

// Segment k of every candidate, then segment k + 1, so a frame limit cuts every plan alike.
constexpr bool kMidway = true;
constexpr bool kLastSweep = false;

// The lists must be as long as candidates, since both are read with the same index. The frame
// limit is tested before each candidate and the candidate's cap before each segment, so a cap
// lowered by midway_check takes effect in the next round.
template <Mode M>
void sweep(Run<M>& r, const std::vector<std::optional<PlanEntry<M>>>& lists, bool midway) {
    for (std::uint64_t k = 0; k < r.frame_limit; ++k) {
        if (r.frame_full()) return;
        for (std::size_t i = 0; i < r.candidates.size(); ++i) {
            if (r.frame_full()) return;
            Candidate<M>& c = r.candidates[i];
            const auto& entry = lists[i];
            // A candidate with a missing or finished plan, or at its cap, is passed over while the
            // others go on.
            if (!entry || entry->segments.size() <= k || c.work.retry_paths >= r.cap(c)) continue;
            ++r.frame_retries;
            c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
            r.retry(entry->transform, entry->segments[k], c);
        }
        // k counts from 0, so the checks come after 32 and 96 rounds. They are left out when the
        // frame showed a track before the retries, because its limit was chosen from that already.
        if (!midway || !Run<M>::X.midway_checks || r.weak || r.multiple || (k != 31 && k != 95)) continue;
        midway_check(r);
    }
}

// Confirmation lines one and two pixels beside each read of one candidate, best reads first,
// at most 64.
template <Mode M>
plan::Plan confirmation_lines(const sampling::Transform& transform, Candidate<M>& c) {
    // Works on a copy, so the candidate's own observations keep the order in which they were read.
    std::vector<Observation<M>> sorted = c.observations;
    if constexpr (Run<M>::X.confirm_skips_vetoes) std::erase_if(sorted, [](const Observation<M>& o) { return o.veto; });
    // Reads with equal error keep their scan order, and the total order gives NaN errors a fixed
    // place, so the same input yields the same lines.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return total_order_less(a.mean_error, b.mean_error); });
    plan::Plan lines;
    bool capped = false;
    for (const Observation<M>& o : sorted) {
        const auto from = map_line_point(transform, o.axis, o.start, o.offset);
        const auto to = map_line_point(transform, o.axis, o.end, o.offset);
        const auto m0 = map_line_point(transform, o.axis, 0.5, 0.0);
        const auto m1 = map_line_point(transform, o.axis, 0.5, 1.0);
        if (!from || !to || !m0 || !m1) continue;
        // Length in pixels across the scan direction, measured at the middle of the region. It
        // turns pixels into offsets: with m = 200, one pixel is 0.005.
        const double m = distance(*m0, *m1);
        const double span = o.end - o.start;
        // Written as negations so that NaN is turned down as well. Below one pixel, the shift 1 /
        // m would be larger than the whole offset range.
        if (!(m >= 1) || !(span > 0)) continue;
        // The line reaches 15% past the read at both ends, hence the factor 1.3 for its samples. A
        // read from 0.2 to 0.6 has span 0.4 and gives a line from 0.14 to 0.66.
        const double start = o.start - 0.15 * span;
        const double end = o.end + 0.15 * span;
        const double wanted = 1.3 * distance(*from, *to);
        const std::uint64_t samples =
            std::clamp(saturate_cast<std::uint64_t>(std::ceil(wanted)), kMinLineSamples, kMaxLineSamples);
        const double tolerance = 0.1 * span;
        // Nearest neighbours first, on both sides, so if the list fills up here the lines two
        // pixels away are the ones lost.
        for (const double shift : {-1.0 / m, 1.0 / m, -2.0 / m, 2.0 / m}) {
            const double offset = o.offset + shift;
            if (!(offset >= 0 && offset <= 1)) continue;
            // Reads on neighbouring lines ask for the same places. A line counts as listed when it
            // lies on the same axis within half a pixel and both ends agree within a tenth of the
            // span.
            const bool listed = std::any_of(lines.begin(), lines.end(), [&](const Segment& s) {
                return s.axis == o.axis && m * std::fabs(s.offset - offset) < 0.5 &&
                       std::fabs(s.start - start) < tolerance && std::fabs(s.end - end) < tolerance;
            });
            if (listed) continue;
            // The cap is counted just when a further new line is turned away. If the list reaches
            // 64 with the last shift of a read, the test after this loop ends the work without
            // counting it.
            if (lines.size() >= 64) {
                ++c.work.sampling_plan_capped;
                capped = true;
                break;
            }
            lines.push_back(Segment{o.axis, offset, start, end, samples, wanted > 4096, false});
        }
        if (capped || lines.size() >= 64) break;
    }
    return lines;
}

// The confirmation plans of the candidates the check budget pays for, cut by the second claims.
template <Mode M>
std::vector<std::optional<PlanEntry<M>>> confirmation_plans(Run<M>& r, std::span<const Quad> claims) {
    std::vector<std::optional<PlanEntry<M>>> confirmations(r.candidates.size());
    // A local estimate: it shares out the checks the final association may need, while the frame's
    // budget itself is left untouched.
    std::uint64_t running = r.budget.checks;
    for (std::size_t i = 0; i < r.candidates.size(); ++i) {
        Candidate<M>& c = r.candidates[i];
        // In low and medium a candidate whose plan was emptied is done with retries, confirmation
        // lines included.
        if (!r.plans[i] || (!Run<M>::X.emptied_plan_confirms && r.plans[i]->segments.empty())) continue;
        // The cost is taken as the square of the reads, with 64 added for the confirmation lines.
        // A candidate with 36 reads has n = 100 and costs 10000 checks.
        const std::uint64_t n = c.observations.size() + 64;
        // Past this bound n * n would wrap in 64 bits and look cheap, so the largest value stands
        // in for it.
        const std::uint64_t cost = n > 0xFFFFFFFFull ? kMax : n * n;
        // Goes on instead of stopping, because a later candidate with fewer reads may still be
        // affordable.
        if (running < cost) continue;
        running -= cost;
        const sampling::Transform& transform = r.plans[i]->transform;
        plan::Plan lines = confirmation_lines(transform, c);
        c.work.retry_paths_pending += lines.size();
        confirmations[i] =
            PlanEntry<M>{transform, verified_coverage::reuse_plan<M>(transform, std::move(lines), claims, r.context, c.work)};
    }
    return confirmations;
}

// The final association of every retried candidate; a truncated one keeps the tracks it had.
template <Mode M>
void final_association(Run<M>& r) {
    for (std::size_t i = 0; i < r.candidates.size(); ++i) {
        Candidate<M>& c = r.candidates[i];
        // Without any retry there are no new reads from the plans, so the tracks the candidate has
        // are kept.
        if (!r.plans[i] || c.work.retry_paths == 0) continue;
        auto tracks = r.associate(c, r.plans[i]->transform, r.policy.single_line_tracks);
        // Earlier tracks win over a truncated result, but a candidate that had none takes whatever
        // the truncated association found.
        if (c.work.association_truncated != 0 && !c.tracks.empty()) {
            c.work.retained_initial_detections = c.tracks.size();
        } else {
            c.tracks = std::move(tracks);
        }
    }
}

// Unread candidates with many runs: the discovery lines again, half a pixel earlier and later.
template <Mode M>
void phase_rescue(Run<M>& r) {
    for (std::size_t i = 0; i < r.candidates.size() && i < r.plans.size(); ++i) {
        Candidate<M>& c = r.candidates[i];
        // Limited to candidates whose association finished without a track, so an existing read is
        // not replaced. The plan is needed for its transform.
        if (c.sampling_error || c.work.association_truncated != 0 || !c.tracks.empty() || c.work.max_run_count < 30 ||
            !r.plans[i])
            continue;
        const sampling::Transform& t = r.plans[i]->transform;
        const std::uint64_t before = c.work.phase_rescue_paths;
        for (std::uint64_t axis = 0; axis < 2; ++axis) {
            const auto m0 = map_line_point(t, axis, 0.0, 0.5);
            const auto m1 = map_line_point(t, axis, 1.0, 0.5);
            if (!m0 || !m1) continue;
            const double length = distance(*m0, *m1);
            // Length is the region's extent in pixels along the scan direction at mid height; an
            // axis outside this range is left out, and the other one is still tried.
            if (!(length >= 76 && length <= 384)) continue;
            // Five offsets with two shifts each. Lines held back by a limit below stay in this
            // count.
            c.work.retry_paths_pending += 10;
            for (const double offset : {0.1, 0.3, 0.5, 0.7, 0.9}) {
                // Half a pixel as a fraction of the line: 0.0025 at a length of 200. Start and end
                // move together, so the samples fall between the earlier ones while the line keeps
                // its length.
                for (const double shift : {-0.5 / length, 0.5 / length}) {
                    if (r.frame_full() || c.work.retry_paths >= r.policy.retry_limit) continue;
                    const auto line = full_line(t, c, axis, offset, kLineFrom + shift, kLineTo + shift);
                    if (!line) continue;
                    ++r.frame_retries;
                    c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
                    ++c.work.phase_rescue_paths;
                    r.retry(t, *line, c);
                }
            }
        }
        // Associates again from all observations, old and new, and just when a line was scanned,
        // so an idle rescue costs no budget.
        if (c.work.phase_rescue_paths != before) c.tracks = r.associate(c, t, r.policy.single_line_tracks);
    }
}

// Small exact rectangles of strong regions: whole-symbol model fits, 64 units a frame.
template <Mode M>
void subpixel_fits(Run<M>& r) {
    const ScanPolicy<M>& policy = r.policy;
    std::uint64_t allowance =
        policy.unbounded ? 64 : std::min<std::uint64_t>(saturating_sub(policy.frame_retry_limit, r.frame_retries), 64);
    for (Candidate<M>& c : r.candidates) {
        if (c.work.association_truncated != 0) continue;
        if (((policy.strong_regions >> (c.candidate_index % 64)) & 1) == 0) continue;
        // Bound by the candidate's remaining retries and by what the frame has left for fits: a
        // limit of 192 with 150 retries made leaves 42, even if the allowance is still 64.
        std::uint64_t units = std::min(saturating_sub(policy.retry_limit, c.work.retry_paths), allowance);
        const std::uint64_t before = units;
        const std::size_t observations = c.observations.size();
        // Lowers units by what it spends. The difference is charged to the allowance and to the
        // frame's retries, so later candidates and lowres_recoveries see less.
        subpixel::recover(r.image, c, units);
        allowance -= before - units;
        r.frame_retries += before - units;
        // No new observation means the same input for an association, so its cost is saved and the
        // tracks stay.
        if (c.observations.size() == observations) continue;
        if (const auto t = scan::transform(c.coverage)) c.tracks = r.associate(c, *t, association::kGroupTracksOnly);
    }
}

// Small symbols no line could read get a whole-symbol fit, a few per frame.
template <Mode M>
void lowres_recoveries(Run<M>& r) {
    const ScanPolicy<M>& policy = r.policy;
    std::uint64_t allowance = Run<M>::X.recovery_units;
    for (Candidate<M>& c : r.candidates) {
        if (c.work.association_truncated != 0) continue;
        // The shift is taken modulo 64 to stay within the mask, so candidates 64 apart share their
        // region flags.
        const std::uint64_t bit = std::uint64_t{1} << (c.candidate_index % 64);
        if (((policy.strong_regions | policy.shaped_regions) & bit) == 0) continue;
        std::uint64_t units = allowance;
        // An unbounded policy leaves just the fixed units per frame; otherwise the candidate's and
        // the frame's remaining retries bound the fit as well.
        if (!policy.unbounded)
            units = std::min({saturating_sub(r.frame_limit, c.work.retry_paths),
                              saturating_sub(policy.frame_retry_limit, r.frame_retries), allowance});
        const std::uint64_t before = units;
        // Also draws on the association budget of the frame, so what the earlier associations left
        // limits this step. Unlike subpixel_fits, no association follows here.
        lowres::recover(r.image, c, units, r.budget);
        allowance -= before - units;
        r.frame_retries += before - units;
    }
}

}  // namespace

// The stages depend on their order: discovery feeds the first claims and the limits, the limits
// size the plans, the sweeps add the reads that the final association joins, and the recoveries
// look at its tracks and truncation flag.
template <Mode M>
Expected<std::vector<Candidate<M>>, sampling::Error> CandidateScanner<M>::execute_policy(
    const sampling::ImageView& image, std::span<const Quad> quads, const multi_scan::ScanPolicy<M>& given) {
    constexpr Execution X = Run<M>::X;
    // Comes before the run is built, whose budgets are computed from this policy and the number of
    // quads.
    if (const auto error = validate(given, quads.size())) return unexpected(*error);
    Run<M> r(*this, image, given, quads.size());

    initial_lines(r, quads);
    std::vector<Quad> early_claims;
    if constexpr (X.early_claims) {
        // With smaller limits the early claims stay empty and discovery scans its lines uncut,
        // leaving the claim budget to the later calls.
        if (r.policy.check_limit >= 10000 && r.policy.sample_limit >= 10000)
            early_claims = execution::claims<M>(image, r.candidates, r.context);
    }
    discover(r, early_claims);
    const std::vector<Quad> first_claims = execution::claims<M>(image, r.candidates, r.context);

    choose_limits(r, initial_association(r));
    plan_retries(r, first_claims);
    sweep(r, r.plans, kMidway);

    // Claims are made anew because the retries added reads: they may verify further areas or
    // contradict earlier ones. The shared context carries its cache over, but also the budget
    // already spent.
    const std::vector<Quad> second_claims = execution::claims<M>(image, r.candidates, r.context);
    sweep(r, confirmation_plans(r, second_claims), kLastSweep);
    final_association(r);

    if constexpr (X.phase_rescue) phase_rescue(r);
    if constexpr (X.subpixel) subpixel_fits(r);
    if constexpr (X.recovery_units > 0) lowres_recoveries(r);
    // The list is a member of the run, so without the move it would be copied on return.
    return std::move(r.candidates);
}

// The template's body is in this source file, so each mode used elsewhere needs its instantiation
// here; a new mode without one would fail at link time.
template Expected<std::vector<Candidate<kLow>>, sampling::Error> CandidateScanner<kLow>::execute_policy(
    const sampling::ImageView&, std::span<const Quad>, const multi_scan::ScanPolicy<kLow>&);
template Expected<std::vector<Candidate<kMedium>>, sampling::Error> CandidateScanner<kMedium>::execute_policy(
    const sampling::ImageView&, std::span<const Quad>, const multi_scan::ScanPolicy<kMedium>&);
template Expected<std::vector<Candidate<kHigh>>, sampling::Error> CandidateScanner<kHigh>::execute_policy(
    const sampling::ImageView&, std::span<const Quad>, const multi_scan::ScanPolicy<kHigh>&);
template Expected<std::vector<Candidate<kVeryHigh>>, sampling::Error> CandidateScanner<kVeryHigh>::execute_policy(
    const sampling::ImageView&, std::span<const Quad>, const multi_scan::ScanPolicy<kVeryHigh>&);

}  // namespace brontive::candidate_scanner
