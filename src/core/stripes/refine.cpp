/*
 * Builds the final proposal list in a fixed sequence: extend, bridge, turn, cap. One growing list,
 * `kept`, carries the proposals through, and its order acts as priority, because bridging and
 * turning look only at its first 24 entries and the final cap cuts its tail. Corners 0 to 1 of a
 * quad give its axis and corners 0 to 3 its height, so each step that makes a quad must keep that
 * corner order. Additions lost to the side-list bounds gather in one counter that feeds the drop
 * total.
 */
#include "core/stripes/refine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "core/modes.h"
#include "core/stripes/band_angle.h"
#include "core/stripes/raster.h"
#include "support/numeric.h"

namespace brontive::stripes::refinement {

namespace {

constexpr std::size_t kTried = 24;       // proposals offered to the source extension, bridged, turned
constexpr std::size_t kSideList = 8;     // additions kept from each side list
constexpr std::size_t kFitted = 128;     // groups the fitter looks at
constexpr std::size_t kKept = 24;        // proposals in the result
constexpr double kBridgeAngle = 0.17453292519943295;        // 10 degrees
// The slack keeps a turn of ten degrees from failing through rounding when its angle is recomputed
// from the corners.
constexpr double kReplaceAngle = 0.17453292520043295;       // 10 degrees and 1e-12
constexpr double kMinTurn = 0.008726646259971648;           // 0.5 degrees
constexpr double kMaxTurn = 0.5235987755982988;             // 30 degrees

double length_of(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

double axis_angle(const Quad& q) { return std::atan2(q[1].y - q[0].y, q[1].x - q[0].x); }

struct Range {
    double lo, hi;
};

// Both ranges start at corner 0 rather than at zero, so a quad far from the origin does not get a
// range stretched to it.
std::pair<Range, Range> extents(const Frame& f, const Quad& q) {
    Range u{f.along(q[0].x, q[0].y), f.along(q[0].x, q[0].y)}, v{f.across(q[0].x, q[0].y), f.across(q[0].x, q[0].y)};
    for (const Point& p : q.corners) {
        u.lo = std::min(u.lo, f.along(p.x, p.y));
        u.hi = std::max(u.hi, f.along(p.x, p.y));
        v.lo = std::min(v.lo, f.across(p.x, p.y));
        v.hi = std::max(v.hi, f.across(p.x, p.y));
    }
    return {u, v};
}

// A joint proposal over two collinear neighbours with a short gap between them, or nothing.
std::optional<Envelope> bridge(const Envelope& a, const Envelope& b, double max_gap) {
    // The first proposal's axis defines the frame for both, so the joint quad takes that axis and
    // the second proposal's tilt only widens its box.
    const double angle = axis_angle(a.quad);
    if (axis_difference(angle, axis_angle(b.quad)) > kBridgeAngle) return std::nullopt;
    const Frame f = Frame::of(angle);
    const auto [ua, va] = extents(f, a.quad);
    const auto [ub, vb] = extents(f, b.quad);
    // At most one difference is positive, the one facing the gap. Ranges 0..100 and 112..200 give
    // -200 and 12, so the gap is 12; overlapping or touching ranges give no positive value and are
    // refused.
    const double gap = std::max(ua.lo - ub.hi, ub.lo - ua.hi);
    if (!(gap > 0 && gap <= max_gap)) return std::nullopt;
    const double ha = va.hi - va.lo, hb = vb.hi - vb.lo;
    // Heights 30 and 40 give 0.75 and pass. Two zero heights give 0/0, a NaN, which the negated
    // comparison also refuses.
    if (!(std::min(ha, hb) / std::max(ha, hb) >= 0.65)) return std::nullopt;
    // The shared across range is measured against the smaller height: for heights 30 and 40 it
    // must reach 24, so neighbours shifted sideways do not join.
    if (!(std::min(va.hi, vb.hi) - std::max(va.lo, vb.lo) >= 0.8 * std::min(ha, hb))) return std::nullopt;
    const double u0 = std::min(ua.lo, ub.lo), u1 = std::max(ua.hi, ub.hi);
    const double v0 = std::min(va.lo, vb.lo), v1 = std::max(va.hi, vb.hi);
    return Envelope{Quad{{f.point(u0, v0), f.point(u1, v0), f.point(u1, v1), f.point(u0, v1)}},
                    std::min(a.score, b.score)};
}

struct Tensor {
    double sxx = 0, sxy = 0, syy = 0;
    std::uint64_t count = 0;
};

// Gradient structure tensor of the source pixels under a proposal, on a 64 x 32 grid.
template <bool Squared>
Tensor source_tensor(const sampling::ImageView& image, const Quad& q) {
    // Samples span the parallelogram of the two edges leaving corner 0; corner 2 is not read.
    // Half-step offsets put each sample in the middle of its grid cell.
    const Point e1{q[1].x - q[0].x, q[1].y - q[0].y};
    const Point e3{q[3].x - q[0].x, q[3].y - q[0].y};
    const double xmax = static_cast<double>(image.width) - 1.0;
    const double ymax = static_cast<double>(image.height) - 1.0;
    Tensor t;
    for (int i = 0; i < 32; ++i) {
        const double fi = (i + 0.5) / 32.0;
        for (int j = 0; j < 64; ++j) {
            const double fj = (j + 0.5) / 64.0;
            const double fx = std::floor(q[0].x + e1.x * fj + e3.x * fi);
            const double fy = std::floor(q[0].y + e1.y * fj + e3.y * fi);
            // The central differences read one pixel to each side, so border pixels are left out;
            // in an image 3 wide only column 1 qualifies. The test also comes before the
            // conversion to unsigned, which a negative or NaN coordinate must not reach.
            if (!(fx >= 1 && fx < xmax && fy >= 1 && fy < ymax)) continue;
            const auto x = static_cast<std::uint64_t>(fx);
            const auto y = static_cast<std::uint64_t>(fy);
            const double gx = source_gray(image, x + 1, y) - source_gray(image, x - 1, y);
            const double gy = source_gray(image, x, y + 1) - source_gray(image, x, y - 1);
            if constexpr (Squared) {
                // 324 is 18 squared, so both branches apply the same magnitude limit and drop weak
                // gradients before they reach the sums or the count.
                if (gx * gx + gy * gy < 324.0) continue;
            } else {
                if (std::hypot(gx, gy) < 18.0) continue;
            }
            t.sxx += gx * gx;
            t.sxy += gx * gy;
            t.syy += gy * gy;
            ++t.count;
        }
    }
    return t;
}

template <bool Squared>
double coherence(const Tensor& t) {
    const double d = t.sxx - t.syy;
    const double numerator = Squared ? std::sqrt(d * d + 4.0 * t.sxy * t.sxy) : std::hypot(d, 2.0 * t.sxy);
    // The added 1 makes an all-zero tensor give 0 instead of 0/0.
    return numerator / (t.sxx + t.syy + 1.0);
}

// The proposal turned about its centre onto the dominant gradient orientation of the source,
// or nothing when the source disagrees too little, too much or too incoherently.
template <bool Squared>
std::optional<Envelope> turned(const sampling::ImageView& image, const Envelope& p) {
    const Quad& q = p.quad;
    if (!(length_of(q[0], q[1]) >= 76.0 && length_of(q[0], q[3]) >= 12.0)) return std::nullopt;
    const Tensor t = source_tensor<Squared>(image, q);
    // At least 80 of the 2048 grid samples must carry a strong gradient, otherwise the orientation
    // rests on too little.
    if (t.count < 80) return std::nullopt;
    const double kappa = coherence<Squared>(t);
    if (!(kappa >= 0.6)) return std::nullopt;
    const double g = 0.5 * std::atan2(2.0 * t.sxy, t.sxx - t.syy);
    const double a = axis_angle(q);
    // Orientations repeat every pi, so the difference is folded into -pi/2..pi/2 to get the
    // shorter turn. With g = -85 and a = 85 degrees, the shifted difference is -80, fmod leaves
    // it, adding 180 gives 100, and d becomes 10 degrees.
    double r = std::fmod(g - a + std::numbers::pi / 2, std::numbers::pi);
    if (r < 0) r += std::numbers::pi;
    const double d = r - std::numbers::pi / 2;
    if (!(std::fabs(d) >= kMinTurn && std::fabs(d) <= kMaxTurn)) return std::nullopt;
    const Point c{(q[0].x + q[2].x) / 2, (q[0].y + q[2].y) / 2};
    const double cd = std::cos(d), sd = std::sin(d);
    // The coherence replaces the proposal's earlier score, capped at 0.99; the caller compares it
    // with 0.9 to decide on replacement.
    Envelope out{q, std::min(kappa, 0.99)};
    for (Point& corner : out.quad.corners) {
        const double x = corner.x - c.x, y = corner.y - c.y;
        corner = Point{c.x + (x * cd - y * sd), c.y + (x * sd + y * cd)};
    }
    return out;
}

// Appends to a bounded side list; an entry beyond the bound is counted instead.
void add_bounded(std::vector<Envelope>& list, Envelope e, std::uint64_t& beyond) {
    if (list.size() < kSideList)
        list.push_back(std::move(e));
    else
        ++beyond;
}

template <bool Squared>
StripeSet finish_impl(const sampling::ImageView& source, const groups::Groups& groups,
                      proposals::Fitted& fitted, double scale) {
    StripeSet set;
    std::uint64_t beyond = 0;  // additions lost to the bounds of the side lists

    // The pool offered to the source extension; only the leading proposals and the bands of
    // tall groups survive as they are.
    std::vector<Envelope> kept;
    kept.reserve(fitted.leading.size() + fitted.tall_bands.size());
    // Leading proposals go in first and so are the last to be lost to the cap.
    kept.insert(kept.end(), fitted.leading.begin(), fitted.leading.end());
    kept.insert(kept.end(), fitted.tall_bands.begin(), fitted.tall_bands.end());
    std::vector<Envelope> pool = kept;
    pool.insert(pool.end(), fitted.grown.begin(), fitted.grown.end());
    pool.insert(pool.end(), fitted.grown_bands.begin(), fitted.grown_bands.end());

    const std::vector<std::uint64_t> plausible = plausible_sizes(pool);
    std::vector<Envelope> extensions;
    const std::size_t tried = std::min(plausible.size(), kTried);
    for (std::size_t k = 0; k < tried; ++k)
        if (auto e = source_extent(source, pool[plausible[k]])) add_bounded(extensions, std::move(*e), beyond);
    // For a pool of 40 with 30 plausible entries, 24 are tried, 6 count as skipped and 10 as size
    // rejects. Only the skipped ones enter the drop total below.
    set.size_plausible = plausible.size();
    set.extent_candidates = tried;
    set.extent_skipped = plausible.size() - tried;
    set.size_rejects = pool.size() - plausible.size();
    pool = {};

    kept.insert(kept.end(), extensions.begin(), extensions.end());
    kept.insert(kept.end(), fitted.refined_bands.begin(), fitted.refined_bands.end());

    // Bridges between the first proposals; a bridge that an existing proposal already covers
    // adds nothing.
    {
        const std::size_t n = std::min(kept.size(), kTried);
        // Both distances are 16 and 2 raster pixels converted to source pixels: at scale 0.5 they
        // become 32 and 4.
        const double max_gap = 16.0 / scale;
        const double tolerance = 2.0 / scale;
        std::vector<Envelope> bridges;
        // Writing the bound as i + 1 < n avoids the unsigned wraparound that n - 1 would give for
        // an empty list.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                auto b = bridge(kept[i], kept[j], max_gap);
                if (!b) continue;
                bool covered = false;
                for (std::size_t k = 0; k < n && !covered; ++k) covered = contains(kept[k].quad, b->quad, tolerance);
                if (!covered) add_bounded(bridges, std::move(*b), beyond);
            }
        }
        // Bridges are appended only after the loops, so a bridge is never itself bridged.
        kept.insert(kept.end(), bridges.begin(), bridges.end());
    }

    // Turns onto the source gradient: lengthened turns and weaker or wider turns are extra
    // proposals, a confident small turn corrects the proposal in place.
    std::vector<Envelope> extended_turns, turned_copies;
    // The count is taken after the bridges are in, so a bridge is turned too if it falls within
    // the first 24.
    const std::size_t n_turn = std::min(kept.size(), kTried);
    for (std::size_t i = 0; i < n_turn; ++i) {
        auto t = turned<Squared>(source, kept[i]);
        if (!t) continue;
        // Extension is tried before replacement, so a turned quad that can be lengthened becomes
        // an addition and the unturned proposal stays.
        if (auto e = source_extent(source, *t)) {
            extended_turns.push_back(std::move(*e));
        } else if (t->score >= 0.9 && axis_difference(axis_angle(t->quad), axis_angle(kept[i].quad)) <= kReplaceAngle) {
            // Overwriting in place keeps the proposal's position, and with it its priority, and
            // leaves the list length unchanged.
            kept[i] = std::move(*t);
        } else {
            turned_copies.push_back(std::move(*t));
        }
    }
    // Lengthened turns go in ahead of plain copies, so the cap reaches the copies first. Each list
    // gives at most its first eight entries.
    for (auto* list : {&extended_turns, &turned_copies}) {
        const std::size_t take = std::min(list->size(), kSideList);
        kept.insert(kept.end(), list->begin(), list->begin() + static_cast<std::ptrdiff_t>(take));
        beyond += list->size() - take;
    }

    // The size must be recorded before the resize, since the overflow is computed from it: 30
    // proposals leave 24 and count 6 as dropped.
    set.proposals_before_cap = kept.size();
    if (kept.size() > kKept) kept.resize(kKept);
    set.proposals = std::move(kept);

    const std::uint64_t group_count = groups.groups.size();
    set.groups_found = groups.found;
    set.groups_considered = groups.considered;
    set.groups_merged = groups.merged;
    set.merge_comparisons = groups.comparisons;
    set.groups_fitted = std::min<std::uint64_t>(group_count, kFitted);
    set.groups_unfitted = group_count - set.groups_fitted;
    set.band_refinements = fitted.band_refinements;
    set.band_refinements_skipped = fitted.band_refinements_skipped;
    // The sizes are unsigned, so the subtraction is made only when the count exceeds the cap.
    const std::uint64_t over_cap = set.proposals_before_cap > kKept ? set.proposals_before_cap - kKept : 0;
    set.dropped = set.band_refinements_skipped + set.groups_unfitted + set.extent_skipped + beyond + over_cap;
    // More than 64 groups found marks the result as truncated even when nothing was counted as
    // dropped.
    set.truncated = set.groups_found > 64 || set.dropped > 0 || groups.capped;
    return set;
}

}  // namespace

// Returns positions rather than copies, in pool order, because that order decides which proposals
// get the limited extension tries. Both ends of each size range are included.
std::vector<std::uint64_t> plausible_sizes(const std::vector<Envelope>& pool) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const Quad& q = pool[i].quad;
        const double l = length_of(q[0], q[1]), h = length_of(q[0], q[3]);
        if (l >= kExtentMinLength && l <= kExtentMaxLength && h >= kExtentMinHeight && h <= kExtentMaxHeight) out.push_back(i);
    }
    return out;
}

bool contains(const Quad& container, const Quad& inner, double tolerance) {
    // Twice the signed area by the shoelace sum. Its sign gives the winding, so the side test
    // works for corners listed in either direction.
    double area2 = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const Point& a = container[k];
        const Point& b = container[(k + 1) % 4];
        area2 += a.x * b.y - a.y * b.x;
    }
    if (!(std::fabs(area2) >= 1e-6)) return false;
    const double sign = area2 > 0 ? 1.0 : -1.0;
    for (std::size_t k = 0; k < 4; ++k) {
        const Point& a = container[k];
        const Point& b = container[(k + 1) % 4];
        const double edge = length_of(a, b);
        if (!(edge >= 1e-6)) return false;
        for (const Point& m : inner.corners) {
            // The cross product equals the edge length times the signed distance from the edge
            // line, negative outside. Scaling the tolerance by the edge avoids a division: for an
            // edge of 50 and a tolerance of 2, values below -100 fail.
            const double side = sign * ((m.y - a.y) * (b.x - a.x) - (m.x - a.x) * (b.y - a.y));
            if (side < -tolerance * edge) return false;
        }
    }
    return true;
}

template <Mode M>
StripeSet finish(const sampling::ImageView& source, groups::Groups groups, proposals::Fitted fitted, double scale) {
    return finish_impl<M.extent_squared_magnitude>(source, groups, fitted, scale);
}

// The template body lives in this source file, so each mode that callers use needs its
// instantiation here or linking fails.
template StripeSet finish<kLow>(const sampling::ImageView&, groups::Groups, proposals::Fitted, double);
template StripeSet finish<kMedium>(const sampling::ImageView&, groups::Groups, proposals::Fitted, double);
template StripeSet finish<kHigh>(const sampling::ImageView&, groups::Groups, proposals::Fitted, double);
template StripeSet finish<kVeryHigh>(const sampling::ImageView&, groups::Groups, proposals::Fitted, double);

}  // namespace brontive::stripes::refinement
