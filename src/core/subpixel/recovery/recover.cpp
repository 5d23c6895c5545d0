/*
 * Tries the pixel model on a candidate without tracks, once along each side of its quadrilateral.
 * Each pass runs the model over a fixed set of gammas and blurs, then repeats the first successful
 * setting on two separate parts of the height. Only digits that survive all of this, and that no
 * earlier observation on the axis contradicts, are added to the candidate. All fits draw on one
 * shared budget, checked once before a pass starts.
 */
#include "core/subpixel/recovery/recover.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/modes.h"
#include "core/subpixel/model/model.h"

namespace brontive::subpixel {

namespace {

namespace cs = candidate_scanner;
using Candidate = cs::Candidate<cs::kVeryHigh>;
using Observation = cs::Observation<cs::kVeryHigh>;

// The length limits correspond to 0.3 and 1.2 pixels per module over 95 modules.
constexpr double kMinLength = 28.5;
constexpr double kMaxLength = 114;
constexpr double kMinHeight = 12;
constexpr double kMaxHeight = 160;
constexpr double kCornerTolerance = 0.05;
constexpr double kMaxWindow = 16384;
constexpr std::uint64_t kMinRuns = 4;

Point minus(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }
Point along(Point from, Point to, double t) { return Point{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)}; }

struct Setting {
    double gamma;
    double sigma;
    bool use_sequence;
};

model::FitParams params(const Setting& s) {
    model::FitParams p;
    p.ridge = 0.001;
    p.step = 1;
    p.residual_limit = 0.0009;
    p.estimate_background = true;
    p.step_along_bars = false;
    p.gamma = s.gamma;
    p.sigma = s.sigma;
    p.use_sequence = s.use_sequence;
    return p;
}

std::optional<model::Digits> fit(const sampling::ImageView& image, const Quad& quad, const Setting& s,
                                 Candidate& candidate, std::uint64_t& budget) {
    // Unsigned and not checked here: the caller must have made sure that units are left, or the
    // budget would wrap around.
    --budget;
    ++candidate.work.run_decoder_calls;
    ++candidate.work.retry_paths;
    return model::reconstruct_model(image, quad, params(s));
}

// One pass with p0 -> p1 along the symbol.
void pass(const sampling::ImageView& image, Candidate& candidate, const Quad& p, std::uint64_t axis,
          std::uint64_t& budget) {
    if (!fits_model_window(p)) return;
    // Asks for the full price up front, so a pass cannot stop halfway with some settings untested.
    // The skipped pass is counted as pending.
    if (budget < kPassUnits) {
        ++candidate.work.retry_paths_pending;
        return;
    }

    constexpr std::array<double, 3> kGammas{1.0, 0.45, 2.2};
    // The gamma of 0 is only a placeholder that the loop overwrites. Three gammas times five
    // variants make the fifteen fits.
    constexpr std::array<Setting, 5> kVariants{Setting{0, 0.0, false}, Setting{0, 0.0, true}, Setting{0, 0.15, true},
                                               Setting{0, 0.3, true}, Setting{0, 0.5, true}};
    std::optional<model::Digits> reference;
    Setting chosen{};
    bool disagreement = false;
    for (double gamma : kGammas) {
        for (Setting s : kVariants) {
            s.gamma = gamma;
            const auto digits = fit(image, p, s, candidate, budget);
            if (!digits) continue;
            if (!reference) {
                // The first setting that reads is kept for the confirmations. Later readings can
                // only agree or raise a conflict.
                reference = digits;
                chosen = s;
            } else if (*digits != *reference) {
                disagreement = true;
            }
        }
    }
    if (disagreement) {
        ++candidate.work.conflicts;
        return;
    }
    if (!reference) return;

    // The parts cover 0 to 45 % and 55 to 100 % of the height. On a 40-pixel height that is 0 to
    // 18 and 22 to 40, so they share no area.
    const Quad upper{{p[0], p[1], along(p[1], p[2], 0.45), along(p[0], p[3], 0.45)}};
    const Quad lower{{along(p[0], p[3], 0.55), along(p[1], p[2], 0.55), p[2], p[3]}};
    const auto top = fit(image, upper, chosen, candidate, budget);
    const auto bottom = fit(image, lower, chosen, candidate, budget);
    // A part that reads nothing fails here too, since an empty result differs from the reference.
    if (top != reference || bottom != reference) return;

    // Evidence on the other axis is ignored, but a single veto, invalid line or different number
    // on this one blocks the result.
    const bool vetoed = std::any_of(candidate.observations.begin(), candidate.observations.end(), [&](const Observation& o) {
        return o.axis == axis && (o.veto || o.invalid || o.digits != *reference);
    });
    if (vetoed) {
        ++candidate.work.conflicts;
        return;
    }
    // The centres of the two confirming parts, symmetric about the middle of the quad.
    for (double offset : {0.225, 0.775}) {
        Observation o = cs::line_observation<cs::kVeryHigh>(axis, offset, 0.0, 1.0);
        o.mean_error = 0.1f;
        o.margin = 0.0f;
        o.digits = *reference;
        candidate.observations.push_back(o);
    }
    candidate.work.accepted_paths += 2;
}

}  // namespace

bool fits_model_window(const Quad& p) noexcept {
    for (const Point& c : p.corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    const Point len = minus(p[1], p[0]);
    const Point hgt = minus(p[3], p[0]);
    const double l = std::hypot(len.x, len.y);
    const double h = std::hypot(hgt.x, hgt.y);
    if (!(l >= kMinLength && l <= kMaxLength && h >= kMinHeight && h <= kMaxHeight)) return false;
    // The cross product must be positive, as the model finds its pixels only when p3 lies on that
    // side of the symbol axis.
    if (!(len.x * hgt.y - len.y * hgt.x > 0)) return false;
    // Divided by the length, the dot product is the lean of the height side in pixels, the same
    // unit as the tolerance.
    if (!(std::fabs(len.x * hgt.x + len.y * hgt.y) / l <= kCornerTolerance)) return false;
    const Point far = minus(p[2], p[1]);
    if (!(std::hypot(far.x - hgt.x, far.y - hgt.y) <= kCornerTolerance)) return false;
    // Follows the model's quiet-zone margin on both sides. A level 57 by 40 quad gets 2 * (6 + 2)
    // = 16 and covers 73 * 56 = 4088 pixels.
    const double margin = 2 * (10 * l / 95 + 2);
    double lo_x = p[0].x, hi_x = p[0].x, lo_y = p[0].y, hi_y = p[0].y;
    for (const Point& c : p.corners) {
        lo_x = std::min(lo_x, c.x);
        hi_x = std::max(hi_x, c.x);
        lo_y = std::min(lo_y, c.y);
        hi_y = std::max(hi_y, c.y);
    }
    return (hi_x - lo_x + margin) * (hi_y - lo_y + margin) <= kMaxWindow;
}

void recover(const sampling::ImageView& image, Candidate& candidate, std::uint64_t& budget) {
    if (candidate.sampling_error || !candidate.tracks.empty() || candidate.work.max_run_count < kMinRuns) return;
    const Quad& q = candidate.coverage;
    pass(image, candidate, q, 0, budget);
    // Starting one corner later swaps length and height but keeps the turning direction. This pass
    // gets only the units the first one left.
    pass(image, candidate, Quad{{q[1], q[2], q[3], q[0]}}, 1, budget);
}

}  // namespace brontive::subpixel
