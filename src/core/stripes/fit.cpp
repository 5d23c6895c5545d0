/*
 * Turns each cell group into an oriented rectangle by measuring it twice. The group's summed
 * tensor gives a first angle, strong edge pixels agreeing with it are collected, and a search over
 * nearby angles finds the one that packs those edges into the sharpest projection profile. The
 * extent of the edges under that refined angle then decides whether the group is rejected, cut
 * into bands, stored as a proposal, or both of the last two. The groups of one call share a
 * profile buffer that each search must leave filled with zeros.
 */
#include "core/stripes/fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "core/modes.h"
#include "core/stripes/bands.h"
#include "core/stripes/raster.h"
#include "support/each_mode.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::stripes::proposals {

namespace {

constexpr double kEdgeMagnitude = 18.0;
constexpr double kEdgeAlignment = 0.85;
// Compared with the weighted count, so sparse sampling with weight 4 reaches it with 20 collected
// points.
constexpr double kMinEdges = 80.0;
constexpr double kMinAlong = 45.0;
constexpr double kMinAcross = 7.0;
// Ratios are the extent along the reading axis divided by the extent across it; extents are in
// raster pixels.
constexpr double kMinRatio = 0.65;
constexpr double kMaxRatio = 30.0;
constexpr double kBandAcross = 24.0;
constexpr double kMaxScore = 0.99;
// The coarse-to-fine search looks at no more points than this.
constexpr std::size_t kCoarsePoints = 2048;

// The two formulas can round differently in the last bits, which can decide a pixel right at the
// magnitude threshold, so each core keeps to its own.
template <Mode M>
double magnitude(double gx, double gy) noexcept {
    if constexpr (M.hypot_coherence) return std::hypot(gx, gy);
    return std::sqrt(gx * gx + gy * gy);
}

// Starts inside out, so the first point added sets all four sides. With no points an extent comes
// out as minus infinity and fails any minimum.
struct Extremes {
    double along_min = std::numeric_limits<double>::infinity();
    double along_max = -std::numeric_limits<double>::infinity();
    double across_min = std::numeric_limits<double>::infinity();
    double across_max = -std::numeric_limits<double>::infinity();

    void add(const Frame& frame, double x, double y) noexcept {
        const double a = frame.along(x, y);
        const double c = frame.across(x, y);
        // Inline, with libm's exact results: the box is taken over every edge point.
        along_min = exact_fmin(along_min, a);
        along_max = exact_fmax(along_max, a);
        across_min = exact_fmin(across_min, c);
        across_max = exact_fmax(across_max, c);
    }
};

// The cell-corner box of a group, for the decisions that have no edge points to measure.
Extremes corner_extremes(std::span<const std::uint64_t> cells, std::uint64_t columns, const Frame& frame) {
    // Corners are not clipped to the raster, so the box of a cell cut off by the right or bottom
    // edge can reach past it. The column count must not be zero when there are cells.
    Extremes out;
    for (const std::uint64_t index : cells) {
        const double x = static_cast<double>(kCellSize * (index % columns));
        const double y = static_cast<double>(kCellSize * (index / columns));
        const double side = static_cast<double>(kCellSize);
        out.add(frame, x, y);
        out.add(frame, x + side, y);
        out.add(frame, x, y + side);
        out.add(frame, x + side, y + side);
    }
    return out;
}

// The sum of squares of the half-pixel projection profile of `points` (every `step`-th one)
// under one candidate angle. `profile` is all zeros on entry and on return.
double projection_score(std::span<const EdgePoint> points, std::size_t step, double diagonal, const AngleStep& s,
                        std::span<float> profile) {
    const std::size_t bins = profile.size();
    // The touched range starts empty, with lo above hi; if no point lands in the profile, the
    // summing loop does not run and the score is 0.
    std::size_t lo = bins;
    std::size_t hi = 0;
    for (std::size_t i = 0; i < points.size(); i += step) {
        const EdgePoint& p = points[i];
        // Adding the diagonal keeps the position non-negative for points inside the raster, and
        // doubling it gives half-pixel bins. With a diagonal of 500 and a projection of -120.3, q
        // is 759.4: bin 759 takes 0.6 of the magnitude and bin 760 takes 0.4.
        const double q = 2.0 * (diagonal + p.x * s.cos + p.y * s.sin);
        const double b = std::floor(q);
        // Written as a negation so that a NaN position is skipped as well.
        if (!(b >= 0.0)) continue;
        const std::size_t bin = saturate_cast<std::size_t>(b);
        // The point also writes to the next bin, so that one has to exist too.
        if (bin + 1 >= bins) continue;
        const double f = q - b;
        profile[bin] = static_cast<float>(static_cast<double>(profile[bin]) + p.magnitude * (1.0 - f));
        profile[bin + 1] = static_cast<float>(static_cast<double>(profile[bin + 1]) + p.magnitude * f);
        lo = std::min(lo, bin);
        hi = std::max(hi, bin + 2);
    }
    double score = 0.0;
    // Squaring rewards concentration: 20 in one bin scores 400, while 10 in each of two bins
    // scores 200. Clearing only the touched range restores the zeros the next candidate relies on
    // without walking the whole profile.
    for (std::size_t k = lo; k < hi; ++k) {
        score += static_cast<double>(profile[k]) * static_cast<double>(profile[k]);
        profile[k] = 0.0f;
    }
    return score;
}

// Declared ahead because the fitting below calls it, while its definition needs helpers that come
// later.
template <Mode M>
double projection_angle_in(std::span<const EdgePoint> points, std::uint64_t width, std::uint64_t height,
                           double theta0, std::vector<float>& scratch);

template <Mode M>
Fitted fit_groups(const sampling::ImageView& image, const Detector& detector, const groups::Groups& groups,
                  const GroupObserver* observer) {
    Fitted fitted;
    std::vector<Envelope> private_bands;
    // Lives outside the loop so that it is allocated once and reused; all groups share one raster
    // size, so its needed length does not change between them.
    std::vector<float> profiles;
    const std::uint64_t columns = detector.cell_columns();
    const double weight = static_cast<double>(edge_weight<M>(detector));
    const std::size_t count = std::min<std::size_t>(groups.groups.size(), kFittedGroups);

    for (std::size_t g = 0; g < count; ++g) {
        const groups::CellList& cells = groups.groups[g];
        // The tensor serves twice: its angle starts the search, and its components later give the
        // score.
        const Tensor tensor = cells_tensor(detector, cells);
        const double initial = tensor.angle();
        // Edges are chosen against the initial angle and are not collected again once the angle
        // has been refined.
        const std::vector<EdgePoint> points = collect_edges<M>(cells, detector, initial);
        const auto edges = static_cast<std::uint64_t>(points.size());

        GroupDecision decision;
        decision.group = g;
        decision.cells = cells.size();
        decision.edges = edges;
        decision.initial_angle = initial;

        // Too few edges make the projection search pointless, so the group ends here. The
        // cell-corner box is computed only for an observer, since nothing else uses it.
        if (static_cast<double>(edges) * weight < kMinEdges) {
            if (observer != nullptr) {
                const Extremes box = corner_extremes(cells, columns, Frame::of(initial));
                decision.reason = kReasonFewEdges;
                decision.refined_angle = initial;
                decision.along_min = box.along_min;
                decision.along_max = box.along_max;
                decision.across_min = box.across_min;
                decision.across_max = box.across_max;
                (*observer)(decision);
            }
            continue;
        }

        const double theta = projection_angle_in<M>(points, detector.width, detector.height, initial, profiles);
        const Frame frame = Frame::of(theta);
        Extremes box;
        // The box takes in every collected point, even in a core whose angle search looked at only
        // a part of them.
        for (const EdgePoint& p : points) box.add(frame, p.x, p.y);
        const double along = box.along_max - box.along_min;
        const double across = box.across_max - box.across_min;
        // The minimum across extent also protects the division below from zero.
        const bool measured = along >= kMinAlong && across >= kMinAcross;
        // For example, 120 along by 40 across gives 3 and is accepted, 50 by 100 gives 0.5 and is
        // tall, and 300 by 8 gives 37.5 and is flat.
        const double ratio = measured ? along / across : 0.0;
        const bool accepted = measured && ratio >= kMinRatio && ratio <= kMaxRatio;
        const bool tall = measured && ratio < kMinRatio;

        if (observer != nullptr) {
            // The order matters for the reported reason: a group that fails both minimums is
            // called narrow. What reaches the last branch has passed the minimums and lies above
            // the largest ratio.
            if (!(along >= kMinAlong)) decision.reason = kReasonNarrow;
            else if (!(across >= kMinAcross)) decision.reason = kReasonShort;
            else if (tall) decision.reason = kReasonTall;
            else if (accepted) decision.reason = kReasonAccepted;
            else decision.reason = kReasonFlat;
            decision.refined_angle = theta;
            decision.along_min = box.along_min;
            decision.along_max = box.along_max;
            decision.across_min = box.across_min;
            decision.across_max = box.across_max;
            (*observer)(decision);
        }
        if (!measured) continue;

        const bool leading = g < groups.primary;
        const double score = std::fmin(coherence<M>(tensor.sxx, tensor.sxy, tensor.syy), kMaxScore);
        // Tall groups are too wide across to be proposals themselves, but leading ones still get
        // their bands; tall grown groups are dropped. A tall group is at least 45 along with a
        // ratio below 0.65, so it is over 69 across and the band minimum really sifts only
        // accepted groups.
        if (across >= kBandAcross && (accepted || (leading && tall))) {
            const Parent parent{image,         points,    theta,  frame.cos, frame.sin, across, box.across_min,
                                score,         weight,    detector, leading,  leading && tall};
            // The parent borrows this iteration's point list, so nothing may hold on to it after
            // the call.
            append_bands<M>(parent, fitted, private_bands);
        }
        if (!accepted) continue;

        // One pixel added at each end of the reading axis; the bar ends trimmed by up to a pixel.
        const double trim = std::fmin(0.05 * across, 1.0);
        // The corners run around the rectangle in order, not in pairs of opposite sides. The trim
        // is 5 percent of the across extent up to one pixel: 0.35 at the minimum extent of 7, and
        // 1 from 20 upwards, so the trimmed height stays positive.
        const std::array<Point, 4> frame_corners{
            Point{box.along_min - 1.0, box.across_min + trim}, Point{box.along_max + 1.0, box.across_min + trim},
            Point{box.along_max + 1.0, box.across_max - trim}, Point{box.along_min - 1.0, box.across_max - trim}};
        // Each corner is turned from the group's frame back to raster coordinates and then scaled
        // to the source image, which is why both sizes are passed.
        Envelope proposal;
        for (std::size_t k = 0; k < 4; ++k)
            proposal.quad[k] = to_source(frame.point(frame_corners[k].x, frame_corners[k].y), image.width,
                                         image.height, detector.width, detector.height);
        proposal.score = score;
        (leading ? fitted.leading : fitted.grown).push_back(proposal);
    }

    // Appended only after the loop, so these bands follow the leading groups' own proposals
    // instead of being mixed in between them.
    fitted.leading.insert(fitted.leading.end(), private_bands.begin(), private_bands.end());
    return fitted;
}

}  // namespace

std::array<AngleStep, 21> angle_steps(double theta0) {
    std::array<AngleStep, 21> steps{};
    for (int k = -10; k <= 10; ++k) {
        // Index 10 holds theta0 itself, and k = 4 lies 2 degrees above it. Sine and cosine are
        // computed once per candidate here, not once per point.
        const double angle = theta0 + static_cast<double>(k) * std::numbers::pi / 360.0;
        steps[static_cast<std::size_t>(k + 10)] = AngleStep{angle, std::cos(angle), std::sin(angle)};
    }
    return steps;
}

template <Mode M>
std::vector<EdgePoint> collect_edges(std::span<const std::uint64_t> cells, const Detector& detector, double theta) {
    std::vector<EdgePoint> points;
    const std::uint64_t w = detector.width;
    const std::uint64_t h = detector.height;
    const std::uint64_t plane = w * h;
    // A raster under 3 pixels on a side has no pixel inside its border. Together with the plane
    // size check this makes the reads below stay in range, and it keeps h - 1 and w - 1 from
    // wrapping.
    if (w < 3 || h < 3 || detector.gradient_x.size() < plane || detector.gradient_y.size() < plane) return points;
    const std::uint64_t columns = detector.cell_columns();
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const bool sparse = edge_weight<M>(detector) != 1;
    // Read through plain pointers: the stores of the growing list cannot move them.
    const float* gradient_x = detector.gradient_x.data();
    const float* gradient_y = detector.gradient_y.data();

    // Expects a pixel inside the raster; the loops below do the clipping.
    auto visit = [&](std::uint64_t x, std::uint64_t y) {
        const std::uint64_t at = y * w + x;
        const double gx = gradient_x[at];
        const double gy = gradient_y[at];
        // Cheap rejection first; it never refuses a pixel the full test keeps.
        if (std::fabs(gx) + std::fabs(gy) <= kEdgeMagnitude) return;
        // The sum test alone lets too much through: gradients of 10 and 10 sum to 20, but their
        // magnitude is 14.1 and fails here.
        const double g = magnitude<M>(gx, gy);
        // The absolute value accepts dark-to-light and light-to-dark edges alike, so both sides of
        // a bar count.
        const double p = std::fabs(gx * c + gy * s);
        // Comparing the projection with a share of the magnitude tests the angle without computing
        // one. Points are stored at pixel centres, and the magnitude is kept as their weight in
        // the profiles.
        if (g > kEdgeMagnitude && p > kEdgeAlignment * g)
            points.push_back(EdgePoint{static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5, g});
    };

    for (const std::uint64_t index : cells) {
        // Checked before the index is used, so a bad group stops here instead of reading outside
        // the gradient planes.
        ensure(index < detector.cells.size(), "stripe group cell outside the grid");
        const std::uint64_t x0 = kCellSize * (index % columns);
        const std::uint64_t y0 = kCellSize * (index / columns);
        // The clamps leave out the first and last row and column and also shorten cells that the
        // raster edge cuts off.
        const std::uint64_t y_from = std::max<std::uint64_t>(y0, 1);
        const std::uint64_t y_to = std::min(h - 1, y0 + kCellSize);
        const std::uint64_t x_from = std::max<std::uint64_t>(x0, 1);
        const std::uint64_t x_to = std::min(w - 1, x0 + kCellSize);
        for (std::uint64_t y = y_from; y < y_to; ++y) {
            if (sparse) {
                for (const std::uint64_t offset : sparse_offsets(y)) {
                    const std::uint64_t x = x0 + offset;
                    // The offsets are relative to the cell and know nothing of the raster edge, so
                    // each position is checked on its own.
                    if (x >= 1 && x < w - 1) visit(x, y);
                }
            } else {
                for (std::uint64_t x = x_from; x < x_to; ++x) visit(x, y);
            }
        }
    }
    return points;
}

namespace {

// The scores of all 21 candidates in one walk over the points, each candidate in a profile of
// its own within `profiles` (all zeros on entry and on return, `bins` floats apart). Every
// profile takes the points in the same order and with the same arithmetic as projection_score's
// walk for that candidate alone; side by side, the candidates' updates do not wait on one
// another, where one alone waits on the bin its last point touched.
std::array<double, 21> projection_scores(std::span<const EdgePoint> points, double diagonal,
                                         const std::array<AngleStep, 21>& steps, std::size_t bins,
                                         float* profiles) {
    constexpr std::size_t kCandidates = 21;
    std::array<double, kCandidates> cos_of{};
    std::array<double, kCandidates> sin_of{};
    for (std::size_t k = 0; k < kCandidates; ++k) {
        cos_of[k] = steps[k].cos;
        sin_of[k] = steps[k].sin;
    }
    std::array<std::size_t, kCandidates> lo{};
    // With lo at the end and hi at 0, a candidate that no point reaches sums nothing and scores 0.
    lo.fill(bins);
    std::array<std::size_t, kCandidates> hi{};
    // floor(q) >= 0 exactly when q >= 0, and floor(q) + 1 >= bins exactly when q >= bins - 1; in
    // between, truncation is the floor.
    const double limit = static_cast<double>(bins - 1);
    std::array<double, kCandidates> q{};
    for (const EdgePoint& p : points) {
        // The positions of all candidates are computed before any profile is touched, which keeps
        // this loop free of branches and stores to the profiles.
        for (std::size_t k = 0; k < kCandidates; ++k) q[k] = 2.0 * (diagonal + p.x * cos_of[k] + p.y * sin_of[k]);
        for (std::size_t k = 0; k < kCandidates; ++k) {
            const double v = q[k];
            // Also refuses NaN, and it has to precede the cast, because converting a value the
            // integer cannot hold is undefined.
            if (!(v >= 0.0) || !(v < limit)) continue;
            const auto whole = static_cast<std::int64_t>(v);
            const auto bin = static_cast<std::size_t>(whole);
            const double f = v - static_cast<double>(whole);
            // Since v is below bins - 1, bin + 1 is still inside this candidate's own stretch and
            // never spills into the next one's.
            float* profile = profiles + k * bins;
            profile[bin] = static_cast<float>(static_cast<double>(profile[bin]) + p.magnitude * (1.0 - f));
            profile[bin + 1] = static_cast<float>(static_cast<double>(profile[bin + 1]) + p.magnitude * f);
            lo[k] = std::min(lo[k], bin);
            hi[k] = std::max(hi[k], bin + 2);
        }
    }
    std::array<double, kCandidates> scores{};
    for (std::size_t k = 0; k < kCandidates; ++k) {
        float* profile = profiles + k * bins;
        double score = 0.0;
        for (std::size_t b = lo[k]; b < hi[k]; ++b) {
            score += static_cast<double>(profile[b]) * static_cast<double>(profile[b]);
            profile[b] = 0.0f;
        }
        scores[k] = score;
    }
    return scores;
}

// projection_angle with the profiles kept in `scratch` (all zeros whatever its size, grown as
// needed), so that the groups of one fit share them.
template <Mode M>
double projection_angle_in(std::span<const EdgePoint> points, std::uint64_t width, std::uint64_t height,
                           double theta0, std::vector<float>& scratch) {
    const double diagonal = std::hypot(static_cast<double>(width), static_cast<double>(height));
    // Positions reach at most four times the diagonal, and the 8 extra bins leave room for the
    // second bin of a split point. A 768 by 576 raster has a diagonal of 960 and so gets 3848
    // bins.
    const std::size_t bins = saturate_cast<std::size_t>(std::ceil(4.0 * diagonal)) + 8;
    const std::array<AngleStep, 21> steps = angle_steps(theta0);
    const AngleStep* best = &steps[10];
    double best_score = -std::numeric_limits<double>::infinity();
    int best_k = 0;

    if constexpr (M.coarse_projection) {
        // Growing is enough, because the old part was zeroed by the search before and the new part
        // is filled with zeros here.
        if (scratch.size() < bins) scratch.resize(bins, 0.0f);
        std::span<float> profile(scratch.data(), bins);
        // Rounded up so the limit holds: 5000 points give a stride of 3 and 1667 points looked at.
        // The lower bound of 1 covers an empty list.
        const std::size_t stride = std::max<std::size_t>((points.size() + kCoarsePoints - 1) / kCoarsePoints, 1);
        auto try_offset = [&](int k) {
            // The final neighbour step can ask for 11 or -11 when the best candidate is at an end
            // of the range.
            if (k < -10 || k > 10) return;
            const AngleStep& step = steps[static_cast<std::size_t>(k + 10)];
            const double score = projection_score(points, stride, diagonal, step, profile);
            // The comparison is strict, so of equal scores the candidate tried first stays.
            if (score > best_score) {
                best_score = score;
                best = &step;
                best_k = k;
            }
        };
        // The first round covers two degrees either side in one-degree steps; only a winner at its
        // end extends the search that way. If 4 wins, 6, 8 and 10 follow, and if 8 then wins, 7
        // and 9 finish the search.
        for (const int k : {-4, -2, 0, 2, 4}) try_offset(k);
        if (best_k == 4) {
            for (const int k : {6, 8, 10}) try_offset(k);
        } else if (best_k == -4) {
            for (const int k : {-10, -8, -6}) try_offset(k);
        }
        // Fixed before the neighbours are tried, because a try can change best_k. If 7 beat 8,
        // best_k + 1 would be 8 again and 9 would be missed.
        const int centre = best_k;
        try_offset(centre - 1);
        try_offset(centre + 1);
    } else {
        // One profile per candidate, end to end: 21 times 3848 bins makes 80808 floats for the
        // raster above.
        if (scratch.size() < steps.size() * bins) scratch.resize(steps.size() * bins, 0.0f);
        const std::array<double, 21> scores = projection_scores(points, diagonal, steps, bins, scratch.data());
        // Walking upwards with a strict comparison makes the smallest offset win a tie.
        for (int k = -10; k <= 10; ++k) {
            const std::size_t at = static_cast<std::size_t>(k + 10);
            if (scores[at] > best_score) {
                best_score = scores[at];
                best = &steps[at];
                best_k = k;
            }
        }
    }
    return best->angle;
}

}  // namespace

template <Mode M>
double projection_angle(std::span<const EdgePoint> points, std::uint64_t width, std::uint64_t height, double theta0) {
    // A lone call pays for its own buffer but gives the same angle as the shared one, since both
    // start from zeros.
    std::vector<float> scratch;
    return projection_angle_in<M>(points, width, height, theta0, scratch);
}

template <Mode M>
Fitted fit(const sampling::ImageView& image, const Detector& detector, const groups::Groups& groups) {
    return fit_groups<M>(image, detector, groups, nullptr);
}

template <Mode M>
Fitted fit(const sampling::ImageView& image, const Detector& detector, const groups::Groups& groups,
           const GroupObserver& observer) {
    // An empty std::function throws when called, so it is turned into a null pointer, which the
    // fitting tests before each report.
    return fit_groups<M>(image, detector, groups, observer ? &observer : nullptr);
}

// These templates are defined here but declared in the header, so each mode needs its
// instantiations in this file for callers elsewhere to link.
#define BRONTIVE_STRIPES_FIT(MODE)                                                                          \
    template Fitted fit<MODE>(const sampling::ImageView&, const Detector&, const groups::Groups&);          \
    template Fitted fit<MODE>(const sampling::ImageView&, const Detector&, const groups::Groups&,           \
                              const GroupObserver&);                                                        \
    template std::vector<EdgePoint> collect_edges<MODE>(std::span<const std::uint64_t>, const Detector&, double); \
    template double projection_angle<MODE>(std::span<const EdgePoint>, std::uint64_t, std::uint64_t, double);
BRONTIVE_EACH_MODE(BRONTIVE_STRIPES_FIT)
#undef BRONTIVE_STRIPES_FIT

}  // namespace brontive::stripes::proposals
