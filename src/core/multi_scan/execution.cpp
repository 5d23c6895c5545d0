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
#include "core/multi_scan/claims.h"
#include "core/multi_scan/plan.h"
#include "core/multi_scan/policy.h"
#include "core/subpixel/recovery/recover.h"
#include "support/numeric.h"

namespace brontive::multi_scan {

bool MultipleInitial::add(const candidate_scanner::Track& track) {
    const Quad::Bounds b = track.polygon.bounds();
    const Entry e{track.digits, b.min_x, b.min_y, b.max_x, b.max_y};
    for (std::size_t i = 0; i < count_; ++i) {
        const Entry& o = entries_[i];
        if (o.digits != e.digits) return true;
        if (o.x1 + 2 < e.x0 || e.x1 + 2 < o.x0 || o.y1 + 2 < e.y0 || e.y1 + 2 < o.y0) return true;
    }
    if (count_ == entries_.size()) return true;
    entries_[count_++] = e;
    return false;
}

bool multiple_initial(std::span<const candidate_scanner::Track> tracks) {
    MultipleInitial m;
    return std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return m.add(t); });
}

namespace {

using candidate_scanner::Candidate;
using candidate_scanner::Mode;
using candidate_scanner::Work;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// What sets the executions of the cores apart. The lower cores judge from a first association
// how much retrying a frame deserves; the higher ones spend their budget on more kinds of lines.
struct Execution {
    // Initial lines on axis 0 unless the quad is the full frame: low halves its initial lines,
    // and only the full frame, of unknown orientation, keeps both axes.
    bool primary_axis_only;
    // Discovery of the full frame without cascade and interior passes, and axis 1 only where an
    // initial line of axis 1 read something: low, which scans the full frame on every image.
    bool light_full_frame;
    bool choose_limits;          // an initial association chooses the frame's and candidates' limits
    std::uint64_t unread_limit;  // frame retry limit when nothing was read
    // Candidate limits by guard_pass, full frame and reads: medium alone, whose voting envelopes
    // carry no stripe evidence, so a guard seen is its sign that a candidate holds a barcode.
    bool guard_limit;
    bool reserve;                // retry plans leave a reserve below the candidate's limit
    // Plans of structurally empty candidates (discovery done, nothing accepted, at most 29 runs)
    // are dropped in low and very_high; medium and high retry them, and their reads keep those.
    bool structural_skip;
    bool five_line_discovery;    // ... also when only five discovery lines ran (light_full_frame)
    bool strong_keep;            // plans are kept for strong regions and candidates with reads
    // Associations after sweeps 31 and 95 may lower a limit: medium alone, as low's limits stay
    // below 128 wherever the checks apply and the higher cores choose no limits to lower.
    bool midway_checks;
    bool emptied_plan_confirms;  // a candidate whose plan was emptied still gets confirmation lines
    bool confirm_skips_vetoes;   // no confirmation lines beside veto spans
    bool early_claims;           // claims before discovery cut half of the discovery lines
    bool phase_rescue;           // half-pixel shifted lines for unread candidates with many runs
    bool subpixel;               // whole-symbol model fits of small exact rectangles
    std::uint64_t recovery_units;  // low-resolution recovery scans per frame
};
constexpr Execution kLowExecution{.primary_axis_only = true,
                                  .light_full_frame = true,
                                  .choose_limits = true,
                                  .unread_limit = 64,
                                  .guard_limit = false,
                                  .reserve = true,
                                  .structural_skip = true,
                                  .five_line_discovery = true,
                                  .strong_keep = false,
                                  .midway_checks = false,
                                  .emptied_plan_confirms = false,
                                  .confirm_skips_vetoes = false,
                                  .early_claims = false,
                                  .phase_rescue = false,
                                  .subpixel = false,
                                  .recovery_units = 0};
constexpr Execution kMediumExecution{.primary_axis_only = false,
                                     .light_full_frame = false,
                                     .choose_limits = true,
                                     .unread_limit = 512,
                                     .guard_limit = true,
                                     .reserve = true,
                                     .structural_skip = false,
                                     .five_line_discovery = false,
                                     .strong_keep = true,
                                     .midway_checks = true,
                                     .emptied_plan_confirms = false,
                                     .confirm_skips_vetoes = false,
                                     .early_claims = false,
                                     .phase_rescue = false,
                                     .subpixel = false,
                                     .recovery_units = 2};
constexpr Execution kHighExecution{.primary_axis_only = false,
                                   .light_full_frame = false,
                                   .choose_limits = false,
                                   .unread_limit = 512,
                                   .guard_limit = false,
                                   .reserve = false,
                                   .structural_skip = false,
                                   .five_line_discovery = false,
                                   .strong_keep = true,
                                   .midway_checks = false,
                                   .emptied_plan_confirms = true,
                                   .confirm_skips_vetoes = true,
                                   .early_claims = false,
                                   .phase_rescue = false,
                                   .subpixel = false,
                                   .recovery_units = 4};
constexpr Execution kVeryHighExecution{.primary_axis_only = false,
                                       .light_full_frame = false,
                                       .choose_limits = false,
                                       .unread_limit = 512,
                                       .guard_limit = false,
                                       .reserve = false,
                                       .structural_skip = true,
                                       .five_line_discovery = false,
                                       .strong_keep = true,
                                       .midway_checks = false,
                                       .emptied_plan_confirms = true,
                                       .confirm_skips_vetoes = true,
                                       .early_claims = true,
                                       .phase_rescue = true,
                                       .subpixel = true,
                                       .recovery_units = 6};

template <Mode M>
constexpr Execution execution_of() {
    switch (M.effort) {
        case sampling::Effort::Low: return kLowExecution;
        case sampling::Effort::Medium: return kMediumExecution;
        case sampling::Effort::High: return kHighExecution;
        default: return kVeryHighExecution;
    }
}

// Discovery sweeps whose lines the early claims cut.
constexpr bool cut_by_early_claims(std::uint64_t sweep) {
    return sweep != 2 && sweep != 3 && sweep != 6 && sweep != 7;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

double distance(const candidate_scanner::LinePoint& a, const candidate_scanner::LinePoint& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

bool within_pixel_of_frame(const Quad& q, const sampling::ImageView& image) {
    const Quad frame = Quad::full_frame(image.width, image.height);
    for (std::size_t i = 0; i < 4; ++i)
        if (!(std::fabs(q[i].x - frame[i].x) <= 1.0 && std::fabs(q[i].y - frame[i].y) <= 1.0)) return false;
    return true;
}

bool exactly_frame(const Quad& q, const sampling::ImageView& image) {
    if (image.width - 1 > 0xFFFFFFFFull || image.height - 1 > 0xFFFFFFFFull) return false;
    const Quad frame = Quad::full_frame(image.width, image.height);
    for (std::size_t i = 0; i < 4; ++i)
        if (!(std::fabs(q[i].x - frame[i].x) <= 2.220446049250313e-16 &&
              std::fabs(q[i].y - frame[i].y) <= 2.220446049250313e-16))
            return false;
    return true;
}

std::uint64_t reserve_for(std::uint64_t limit) {
    if (limit >= 129 && limit <= 256) return 16;
    if (limit >= 24 && limit <= 128) return 8;
    if (limit >= 16 && limit <= 23) return 4;
    return 0;
}

template <Mode M>
struct PlanEntry {
    sampling::Transform transform;
    plan::Plan segments;
};

}  // namespace

}  // namespace brontive::multi_scan

namespace brontive::candidate_scanner {

template <Mode M>
Expected<std::vector<Candidate<M>>, sampling::Error> CandidateScanner<M>::execute_policy(
    const sampling::ImageView& image, std::span<const Quad> quads, const multi_scan::ScanPolicy<M>& given) {
    using namespace multi_scan;
    constexpr Execution X = execution_of<M>();
    if (const auto error = validate(given, quads.size())) return unexpected(*error);
    ScanPolicy<M> policy = given;
    const FrameBudget shares = frame_budget(policy, quads.size());
    association::Budget budget{shares.checks, shares.samples};
    std::uint64_t frame_retries = 0;
    ClaimContext context{{}, policy.check_limit, 262144};
    const auto frame_full = [&] { return !policy.unbounded && frame_retries >= policy.frame_retry_limit; };

    std::vector<Candidate<M>> candidates;
    candidates.reserve(quads.size());
    for (std::size_t i = 0; i < quads.size(); ++i)
        candidates.push_back(
            scan_candidate(*this, image, core_line_policy<M>(), X.primary_axis_only, i, budget, quads[i]));

    std::vector<Quad> early_claims;
    if constexpr (X.early_claims) {
        if (policy.check_limit >= 10000 && policy.sample_limit >= 10000)
            early_claims = execution::claims<M>(image, candidates, context);
    }

    // Discovery: five offsets on each axis.
    for (std::uint64_t r = 0; r < 10; ++r) {
        const std::uint64_t axis = r % 2;
        const double offset = 0.1 + 0.2 * static_cast<double>(r / 2);
        for (Candidate<M>& c : candidates) {
            bool cascade = policy.cascade_decoding;
            bool interior = policy.interior_renormalization;
            if constexpr (X.light_full_frame) {
                if (within_pixel_of_frame(c.coverage, image)) {
                    cascade = interior = false;
                } else if (axis == 1 && std::none_of(c.observations.begin(), c.observations.end(),
                                                     [](const auto& o) { return o.axis == 1 && !o.veto; })) {
                    continue;
                }
            }
            if constexpr (M.discovery_counters) ++c.work.discovery_requests;
            if (frame_full() || c.work.retry_paths >= policy.retry_limit) {
                ++c.work.retry_paths_pending;
                continue;
            }
            const auto transform = scan::transform(c.coverage);
            if (!transform) continue;
            const auto a = map_line_point(*transform, axis, kLineFrom, offset);
            const auto b = map_line_point(*transform, axis, kLineTo, offset);
            if (!a || !b) {
                c.sampling_error = true;
                continue;
            }
            const double length = distance(*a, *b);
            const Segment line{axis, offset, kLineFrom, kLineTo,
                               std::clamp(saturate_cast<std::uint64_t>(std::ceil(length)), kMinLineSamples,
                                          kMaxLineSamples),
                               length > 4096, false};
            if constexpr (X.early_claims) {
                ++c.work.retry_paths_pending;
                const plan::Plan pieces =
                    cut_by_early_claims(r)
                        ? verified_coverage::reuse_plan<M>(*transform, plan::Plan{line}, early_claims, context, c.work)
                        : plan::Plan{line};
                for (const Segment& piece : pieces) {
                    if (frame_full() || c.work.retry_paths >= policy.retry_limit) break;
                    c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
                    retry_segment(image, *transform, piece, c, cascade, interior, policy.dual_position_modes);
                    ++frame_retries;
                    ++c.work.discovery_paths;
                }
            } else {
                retry_segment(image, *transform, line, c, cascade, interior, policy.dual_position_modes);
                ++frame_retries;
                ++c.work.discovery_paths;
            }
        }
    }
    if constexpr (M.run_count_tracking)
        for (Candidate<M>& c : candidates) c.work.initial_scan_done = true;

    const std::vector<Quad> first_claims = execution::claims<M>(image, candidates, context);

    // An association of the reads so far, only to judge how many barcodes the frame holds.
    std::vector<Track> initial_tracks;
    if (X.choose_limits && budget.checks >= 10000 && budget.samples >= 10000 && !candidates.empty()) {
        std::uint64_t a = std::min(policy.check_limit / 10, budget.checks);
        std::uint64_t b = std::min(policy.sample_limit / 10, budget.samples);
        for (Candidate<M>& c : candidates) {
            if (a == 0 || b == 0) break;
            if (c.observations.size() < 2) continue;
            const auto transform = scan::transform(c.coverage);
            if (!transform) continue;
            Work<M> scratch;
            association::Budget call{std::min<std::uint64_t>(a, 2000), std::min<std::uint64_t>(b, 32768)};
            const association::Budget before = call;
            auto tracks = association::assemble_budgeted<M>(image, *transform,
                                                                    std::span<const Observation<M>>(c.observations),
                                                                    scratch, true, call, false);
            const std::uint64_t ua = before.checks - call.checks;
            const std::uint64_t ub = before.samples - call.samples;
            budget.checks -= ua;
            budget.samples -= ub;
            a -= ua;
            b -= ub;
            c.work.association_checks += ua;
            c.work.continuity_samples += scratch.continuity_samples;
            if (scratch.association_truncated == 0) initial_tracks.insert(initial_tracks.end(), tracks.begin(), tracks.end());
        }
    }

    bool weak = false, strong = false, multiple = false;
    if constexpr (X.choose_limits) {
        MultipleInitial m;
        const auto look = [&](const Track& t) {
            weak = weak || t.support >= 2;
            strong = strong || t.support >= 4;
            multiple = multiple || m.add(t);
        };
        for (const Candidate<M>& c : candidates)
            for (const Track& t : c.tracks) look(t);
        for (const Track& t : initial_tracks) look(t);
    }
    const std::uint64_t frame_limit =
        X.choose_limits ? std::min(multiple ? 192 : strong ? 10 : weak ? 16 : X.unread_limit, policy.retry_limit)
                        : policy.retry_limit;
    if constexpr (X.choose_limits) {
        for (Candidate<M>& c : candidates) {
            std::uint64_t limit = frame_limit;
            if constexpr (X.guard_limit) {
                if (!weak && !multiple && !exactly_frame(c.coverage, image))
                    limit = std::min<std::uint64_t>(c.work.guard_pass != 0 ? 512 : 64, frame_limit);
            } else {
                if (strong && !multiple) limit = std::min(frame_limit, c.work.discovery_paths);
            }
            c.work.selected_retry_limit = limit;
        }
    }
    policy.retry_limit = frame_limit;
    // The candidate's retry cap: its chosen limit, or the frame's in the cores that choose none.
    const auto cap = [&](const Candidate<M>& c) {
        if constexpr (X.choose_limits)
            return c.work.selected_retry_limit;
        else
            return frame_limit;
    };

    // Retry plans.
    std::vector<std::optional<PlanEntry<M>>> plans(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate<M>& c = candidates[i];
        const auto transform = scan::transform(c.coverage);
        if (!transform) continue;
        const plan::ScaleWidth hint = plan::supported_scale_width_checked(*transform, c, false);
        c.work.scale_hint_used = hint.kind == 1 ? 1 : 0;
        const bool unconfirmed = hint.kind == 1 && plan::supported_scale_width_checked(*transform, c, true).kind != 1;
        const std::uint64_t reserve = X.reserve ? reserve_for(X.guard_limit ? cap(c) : frame_limit) : 0;
        const std::uint64_t allowance = saturating_sub(saturating_sub(cap(c), c.work.retry_paths), reserve);
        auto planned = plan::scaled_plan_density(*transform, allowance, c.work, hint.kind, true, unconfirmed, hint.width);
        if (planned && hint.kind == 1 && hint.width > 288) {
            auto probes = plan::unresolved_plan(*transform, std::span<const Track>(c.tracks), allowance, c.work);
            if (!probes) {
                planned = unexpected(probes.error());
            } else {
                const std::size_t keep = saturating_sub(allowance, probes->size());
                probes->insert(probes->end(), planned->begin(),
                               planned->begin() + static_cast<std::ptrdiff_t>(std::min(keep, planned->size())));
                planned = std::move(*probes);
            }
        }
        if (!planned) {
            c.sampling_error = true;
            continue;
        }
        plan::Plan segments = verified_coverage::reuse_plan<M>(*transform, std::move(*planned), first_claims, context, c.work);
        bool keep = true;
        if constexpr (X.structural_skip) {
            if ((c.work.discovery_paths == 10 || (X.five_line_discovery && c.work.discovery_paths == 5)) &&
                c.work.accepted_paths == 0 && c.work.max_run_count <= 29) {
                c.work.structural_retry_skipped += segments.size();
                keep = false;
            }
        }
        if constexpr (X.strong_keep)
            keep = keep &&
                   (((policy.strong_regions >> (c.candidate_index % 64)) & 1) != 0 || c.work.accepted_paths != 0);
        if (!keep) segments.clear();
        plans[i] = PlanEntry<M>{*transform, std::move(segments)};
    }

    // Segment k of every candidate, then segment k + 1, so a frame limit cuts every plan alike.
    const auto sweep = [&](const std::vector<std::optional<PlanEntry<M>>>& lists, bool midway) {
        for (std::uint64_t k = 0; k < frame_limit; ++k) {
            if (frame_full()) return;
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                if (frame_full()) return;
                Candidate<M>& c = candidates[i];
                const auto& entry = lists[i];
                if (!entry || entry->segments.size() <= k || c.work.retry_paths >= cap(c)) continue;
                ++frame_retries;
                c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
                retry_segment(image, entry->transform, entry->segments[k], c, policy.cascade_decoding,
                              policy.interior_renormalization, policy.dual_position_modes);
            }
            if (!midway || !X.midway_checks || weak || multiple || (k != 31 && k != 95)) continue;
            // A candidate that now shows one strong barcode needs no more than 128 retries.
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                Candidate<M>& c = candidates[i];
                if (cap(c) <= 128 || c.observations.size() < 4 || !plans[i]) continue;
                if (budget.checks < 2000 || budget.samples < 131072) break;
                Work<M> scratch;
                association::Budget call{2000, 131072};
                const auto tracks = association::assemble_budgeted<M>(
                    image, plans[i]->transform, std::span<const Observation<M>>(c.observations), scratch, true, call,
                    false);
                budget.checks -= 2000 - call.checks;
                budget.samples -= 131072 - call.samples;
                c.work.association_checks += 2000 - call.checks;
                c.work.continuity_samples += scratch.continuity_samples;
                const bool strong_track =
                    std::any_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.support >= 4; });
                if constexpr (X.choose_limits) {
                    if (scratch.association_truncated == 0 && strong_track && !multiple_initial(tracks))
                        c.work.selected_retry_limit = 128;
                }
            }
        }
    };
    sweep(plans, true);

    const std::vector<Quad> second_claims = execution::claims<M>(image, candidates, context);

    // Confirmation lines one and two pixels beside each read.
    std::vector<std::optional<PlanEntry<M>>> confirmations(candidates.size());
    std::uint64_t running = budget.checks;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate<M>& c = candidates[i];
        // In low and medium a candidate whose plan was emptied is done with retries, confirmation
        // lines included.
        if (!plans[i] || (!X.emptied_plan_confirms && plans[i]->segments.empty())) continue;
        const std::uint64_t n = c.observations.size() + 64;
        const std::uint64_t cost = n > 0xFFFFFFFFull ? kMax : n * n;
        if (running < cost) continue;
        running -= cost;
        const sampling::Transform& transform = plans[i]->transform;
        std::vector<Observation<M>> sorted = c.observations;
        if constexpr (X.confirm_skips_vetoes) std::erase_if(sorted, [](const Observation<M>& o) { return o.veto; });
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return total_order_less(a.mean_error, b.mean_error);
        });
        plan::Plan lines;
        bool capped = false;
        for (const Observation<M>& o : sorted) {
            const auto from = map_line_point(transform, o.axis, o.start, o.offset);
            const auto to = map_line_point(transform, o.axis, o.end, o.offset);
            const auto m0 = map_line_point(transform, o.axis, 0.5, 0.0);
            const auto m1 = map_line_point(transform, o.axis, 0.5, 1.0);
            if (!from || !to || !m0 || !m1) continue;
            const double m = distance(*m0, *m1);
            const double span = o.end - o.start;
            if (!(m >= 1) || !(span > 0)) continue;
            const double start = o.start - 0.15 * span;
            const double end = o.end + 0.15 * span;
            const double wanted = 1.3 * distance(*from, *to);
            const std::uint64_t samples =
                std::clamp(saturate_cast<std::uint64_t>(std::ceil(wanted)), kMinLineSamples, kMaxLineSamples);
            const double tolerance = 0.1 * span;
            for (const double shift : {-1.0 / m, 1.0 / m, -2.0 / m, 2.0 / m}) {
                const double offset = o.offset + shift;
                if (!(offset >= 0 && offset <= 1)) continue;
                const bool listed = std::any_of(lines.begin(), lines.end(), [&](const Segment& s) {
                    return s.axis == o.axis && m * std::fabs(s.offset - offset) < 0.5 &&
                           std::fabs(s.start - start) < tolerance && std::fabs(s.end - end) < tolerance;
                });
                if (listed) continue;
                if (lines.size() >= 64) {
                    ++c.work.sampling_plan_capped;
                    capped = true;
                    break;
                }
                lines.push_back(Segment{o.axis, offset, start, end, samples, wanted > 4096, false});
            }
            if (capped || lines.size() >= 64) break;
        }
        c.work.retry_paths_pending += lines.size();
        confirmations[i] =
            PlanEntry<M>{transform, verified_coverage::reuse_plan<M>(transform, std::move(lines), second_claims, context, c.work)};
    }
    sweep(confirmations, false);

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate<M>& c = candidates[i];
        if (!plans[i] || c.work.retry_paths == 0) continue;
        auto tracks = association::assemble_budgeted<M>(image, plans[i]->transform,
                                                        std::span<const Observation<M>>(c.observations), c.work, true,
                                                        budget, policy.single_line_tracks);
        if (c.work.association_truncated != 0 && !c.tracks.empty()) {
            c.work.retained_initial_detections = c.tracks.size();
        } else {
            c.tracks = std::move(tracks);
        }
    }

    if constexpr (X.phase_rescue) {
        // Unread candidates with many runs: the lines again, half a pixel earlier and later.
        for (std::size_t i = 0; i < candidates.size() && i < plans.size(); ++i) {
            Candidate<M>& c = candidates[i];
            if (c.sampling_error || c.work.association_truncated != 0 || !c.tracks.empty() ||
                c.work.max_run_count < 30 || !plans[i])
                continue;
            const sampling::Transform& t = plans[i]->transform;
            const std::uint64_t before = c.work.phase_rescue_paths;
            for (std::uint64_t axis = 0; axis < 2; ++axis) {
                const auto m0 = map_line_point(t, axis, 0.0, 0.5);
                const auto m1 = map_line_point(t, axis, 1.0, 0.5);
                if (!m0 || !m1) continue;
                const double length = distance(*m0, *m1);
                if (!(length >= 76 && length <= 384)) continue;
                c.work.retry_paths_pending += 10;
                for (const double offset : {0.1, 0.3, 0.5, 0.7, 0.9}) {
                    for (const double shift : {-0.5 / length, 0.5 / length}) {
                        if (frame_full() || c.work.retry_paths >= policy.retry_limit) continue;
                        const double start = kLineFrom + shift;
                        const double end = kLineTo + shift;
                        const auto a = map_line_point(t, axis, start, offset);
                        const auto b = map_line_point(t, axis, end, offset);
                        if (!a || !b) {
                            c.sampling_error = true;
                            continue;
                        }
                        const double d = distance(*a, *b);
                        const Segment line{axis, offset, start, end,
                                           std::clamp(saturate_cast<std::uint64_t>(std::ceil(d)), kMinLineSamples,
                                                      kMaxLineSamples),
                                           d > 4096, false};
                        ++frame_retries;
                        c.work.retry_paths_pending = saturating_sub(c.work.retry_paths_pending, 1);
                        ++c.work.phase_rescue_paths;
                        retry_segment(image, t, line, c, policy.cascade_decoding, policy.interior_renormalization,
                                      policy.dual_position_modes);
                    }
                }
            }
            if (c.work.phase_rescue_paths != before)
                c.tracks = association::assemble_budgeted<M>(image, t, std::span<const Observation<M>>(c.observations),
                                                             c.work, true, budget, policy.single_line_tracks);
        }
    }

    if constexpr (X.subpixel) {
        // Small exact rectangles of strong regions: whole-symbol model fits, 64 units a frame.
        std::uint64_t allowance =
            policy.unbounded ? 64 : std::min<std::uint64_t>(saturating_sub(policy.frame_retry_limit, frame_retries), 64);
        for (Candidate<M>& c : candidates) {
            if (c.work.association_truncated != 0) continue;
            if (((policy.strong_regions >> (c.candidate_index % 64)) & 1) == 0) continue;
            std::uint64_t units = std::min(saturating_sub(policy.retry_limit, c.work.retry_paths), allowance);
            const std::uint64_t before = units;
            const std::size_t observations = c.observations.size();
            subpixel::recover(image, c, units);
            allowance -= before - units;
            frame_retries += before - units;
            if (c.observations.size() == observations) continue;
            if (const auto t = scan::transform(c.coverage))
                c.tracks = association::assemble_budgeted<M>(image, *t, std::span<const Observation<M>>(c.observations),
                                                             c.work, true, budget, false);
        }
    }

    if constexpr (X.recovery_units > 0) {
        // Small symbols no line could read get a whole-symbol fit, a few per frame.
        std::uint64_t allowance = X.recovery_units;
        for (Candidate<M>& c : candidates) {
            if (c.work.association_truncated != 0) continue;
            const std::uint64_t bit = std::uint64_t{1} << (c.candidate_index % 64);
            if (((policy.strong_regions | policy.shaped_regions) & bit) == 0) continue;
            std::uint64_t units = allowance;
            if (!policy.unbounded)
                units = std::min({saturating_sub(frame_limit, c.work.retry_paths),
                                  saturating_sub(policy.frame_retry_limit, frame_retries), allowance});
            const std::uint64_t before = units;
            lowres::recover(image, c, units, budget);
            allowance -= before - units;
            frame_retries += before - units;
        }
    }
    return candidates;
}

template Expected<std::vector<Candidate<kLow>>, sampling::Error> CandidateScanner<kLow>::execute_policy(
    const sampling::ImageView&, std::span<const Quad>, const multi_scan::ScanPolicy<kLow>&);
template Expected<std::vector<Candidate<kMedium>>, sampling::Error> CandidateScanner<kMedium>::execute_policy(
    const sampling::ImageView&, std::span<const Quad>, const multi_scan::ScanPolicy<kMedium>&);
template Expected<std::vector<Candidate<kHigh>>, sampling::Error> CandidateScanner<kHigh>::execute_policy(
    const sampling::ImageView&, std::span<const Quad>, const multi_scan::ScanPolicy<kHigh>&);
template Expected<std::vector<Candidate<kVeryHigh>>, sampling::Error> CandidateScanner<kVeryHigh>::execute_policy(
    const sampling::ImageView&, std::span<const Quad>, const multi_scan::ScanPolicy<kVeryHigh>&);

}  // namespace brontive::candidate_scanner
