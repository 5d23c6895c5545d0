/*
 * Turns three finder candidates into a decoded symbol by trying candidate module grids until one
 * decodes. attempt_triple turns away implausible triples, orients the rest and hands them to a
 * TripleFit, whose run walks the versions near the estimate. For each version it builds
 * homographies from the finder centres, then the finder outlines, then alignment patterns, and
 * passes them through try_list to try_transform, which samples and decodes. Every homography maps
 * module coordinates to image pixels. The attempt counters, used finders, detections and regions
 * belong to the caller, so one triple's result affects later calls that share them.
 */
#include "multiformat/qr_detect/fit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "multiformat/qr/decode.h"
#include "multiformat/qr/plausibility.h"
#include "multiformat/qr_detect/alignment.h"
#include "multiformat/qr_detect/binary_view.h"
#include "multiformat/qr_detect/curved.h"
#include "multiformat/qr_detect/finder_sets.h"
#include "multiformat/qr_detect/triples.h"
#include "support/numeric.h"

namespace brontive::multiformat::qr_detect {
namespace {

// try_list's four_point: the transform comes from the verified four-finder grid, which alone
// may take the curved recovery.
constexpr bool kFourPointFit = true;
constexpr bool kOtherFit = false;

// Both the failure threshold and the cap of the count: of 49 template modules, 20 wrong ones still
// pass and 21 fail. A returned 21 therefore means 21 or more.
constexpr int kTemplateFailure = 21;
// Shifts in modules, applied to column and row alike, so module 4 is read at 4.5, then 4.3, then
// 4.7. The number of entries is also what try_transform charges to the attempt counter for each
// homography.
constexpr std::array<float, 3> kOffsets = {0.0f, -0.2f, 0.2f};

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(float s, Point a) { return {s * a.x, s * a.y}; }
Point centre(const FinderCandidate& f) { return {f.x, f.y}; }
// Signed area of the parallelogram the two vectors span; it nears zero as they become parallel,
// which is how outline_centres detects unusable diagonals.
float cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
float length(Point a) { return std::hypot(a.x, a.y); }

// The 7 × 7 finder template row by row: light on the ring at Chebyshev radius 2, dark elsewhere.
constexpr std::array<std::uint8_t, 49> kFinderTemplate = [] {
    std::array<std::uint8_t, 49> t{};
    for (int r = -3; r <= 3; ++r) {
        for (int c = -3; c <= 3; ++c) {
            // std::abs is not constexpr in every standard library this builds with.
            const int radius = std::max(r < 0 ? -r : r, c < 0 ? -c : c);
            // Adding 3 moves both coordinates from −3 … 3 to 0 … 6, so r = −2, c = 0 lands at
            // index 10, a light module on the ring.
            t[static_cast<std::size_t>(7 * (r + 3) + c + 3)] = radius == 2 ? 0 : 1;
        }
    }
    return t;
}();

int mismatches_at(const BinaryView& view, Point origin, Point row, Point col) {
    // The sums up to each column's step along a row serve every row.
    std::array<Point, 7> along{};
    for (int c = -3; c <= 3; ++c) along[static_cast<std::size_t>(c + 3)] = origin + static_cast<float>(c) * row;
    // The lambda is generic over the reader, so all three reading paths below share one counting
    // rule and must give the same answer for the same points.
    const auto count = [&](const auto& read) {
        int n = 0;
        for (int r = -3; r <= 3; ++r) {
            const Point down = static_cast<float>(r) * col;
            const std::uint8_t* const expected = kFinderTemplate.data() + 7 * (r + 3);
            for (std::size_t c = 0; c < 7; ++c) n += read(along[c] + down) != expected[c] ? 1 : 0;
            // Whether the count reached the failure mark within a row or at its end, the answer
            // is the mark.
            if (n >= kTemplateFailure) return kTemplateFailure;
        }
        return n;
    };
    // Each coordinate of along[c] + r·col is a rounded sum of terms that grow with c and with r,
    // so it is monotone in both and the four corner points bound every other one. With all
    // four inside the image every point is, and the reads need no bounds tests.
    if (view.width <= kExactSide && view.height <= kExactSide) {
        const ExactSideReads checked{view.pixels.data(), view.width, static_cast<float>(view.width),
                                     static_cast<float>(view.height)};
        const Point up = -3.0f * col, down = 3.0f * col;
        if (checked(along[0] + up) != kOutside && checked(along[6] + up) != kOutside &&
            checked(along[0] + down) != kOutside && checked(along[6] + down) != kOutside) {
            return count([&](Point p) {
                // The casts drop the fraction, so point (12.9, 3.2) reads column 12 of row 3. This
                // unchecked read relies on the corner test just above.
                return view.pixels[static_cast<std::uint64_t>(static_cast<std::int64_t>(p.y)) * view.width +
                                   static_cast<std::uint64_t>(static_cast<std::int64_t>(p.x))];
            });
        }
        return count(checked);
    }
    return with_point_reads(view, count);
}

bool template_passes(const BinaryView& view, Point origin, Point row, Point col) {
    return mismatches_at(view, origin, row, col) < kTemplateFailure;
}

// The finder template through h around module-space centre (cx, cy), with the local steps of h.
bool template_passes_through(const BinaryView& view, const Homography& h, Point module_centre) {
    const Point o = map_point(h, module_centre.x, module_centre.y);
    // The steps are differences between the images of neighbouring module positions. Under
    // perspective they change across the symbol, so they are measured anew at each finder centre
    // instead of being shared.
    const Point row = map_point(h, module_centre.x + 1.0f, module_centre.y) - o;
    const Point col = map_point(h, module_centre.x, module_centre.y + 1.0f) - o;
    return template_passes(view, o, row, col);
}

// Least-squares homography through the normal equations, solved in double precision.
std::optional<Homography> fit_least_squares(std::span<const std::pair<Point, Point>> pairs) {
    // The augmented 8 × 9 system: columns 0 to 7 gather the products of the equation coefficients,
    // column 8 those with the right-hand sides. Starting from zero matters because accumulate only
    // adds.
    double a[8][9] = {};
    auto accumulate = [&](const std::array<double, 8>& row, double rhs) {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) a[i][j] += row[i] * row[j];
            a[i][8] += row[i] * rhs;
        }
    };
    for (const auto& [m, p] : pairs) {
        const double u = m.x, v = m.y, x = p.x, y = p.y;
        // Each pair gives two linear equations, from x = (h0·u + h1·v + h2) / (h6·u + h7·v + 1)
        // and its y counterpart multiplied out, with the ninth coefficient fixed at 1. For example
        // u = 2, v = 3, x = 10 gives the row 2, 3, 1, 0, 0, 0, −20, −30 with right-hand side 10.
        accumulate({u, v, 1, 0, 0, 0, -x * u, -x * v}, x);
        accumulate({0, 0, 0, u, v, 1, -y * u, -y * v}, y);
    }
    for (int c = 0; c < 8; ++c) {
        int pivot = c;
        double best = std::fabs(a[c][c]);
        for (int r = c + 1; r < 8; ++r) {
            if (std::fabs(a[r][c]) >= best) {  // the later row wins a tie
                best = std::fabs(a[r][c]);
                pivot = r;
            }
        }
        // A pivot this small means the points do not determine all eight coefficients. The negated
        // test rejects a NaN pivot as well.
        if (!(best >= 1e-9)) return std::nullopt;
        if (pivot != c) {
            for (int k = 0; k < 9; ++k) std::swap(a[pivot][k], a[c][k]);
        }
        // Copied first, because the loop's first step overwrites a[c][c] with 1. The factor f
        // below is copied for the same reason.
        const double p = a[c][c];
        for (int k = c; k < 9; ++k) a[c][k] /= p;
        // Elimination runs above and below the pivot row, so no back substitution is needed and
        // column 8 ends up holding the solution.
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
        }
    }
    Homography h;
    for (int i = 0; i < 8; ++i) h[i] = static_cast<float>(a[i][8]);
    return h;
}

bool quad_finite(const Quad& q) {
    return std::all_of(q.begin(), q.end(), [](float v) { return std::isfinite(v); });
}

// Everything one triple's attempts share.
class TripleFit {
public:
    TripleFit(const BinaryView& view, const Oriented& o, const std::array<FinderCandidate, 3>& triple,
              bool extended, std::vector<FinderCandidate>& used, std::vector<Detection>& detections,
              regions::Regions& regions, FitCounters& counters, const VariantWalk& walk)
        : view_(view), o_(o), triple_(triple), extended_(extended), used_(used),
          detections_(detections), regions_(regions), counters_(counters), walk_(walk),
          support_(std::min({triple[0].hits, triple[1].hits, triple[2].hits})) {}

    TripleOutcome run(float version_estimate);

private:
    // kNext moves on to the next homography or source, kDecoded means the detection is already
    // stored, and kBudget means the sampling limit is spent. The last two end run at once.
    enum class Step { kNext, kDecoded, kBudget };

    Step try_transform(const Homography& h, bool four_point);
    Step try_list(const std::vector<Homography>& list, bool four_point);
    void decoded(const qr::Payload& payload, const Homography& h);
    void offer_region(std::span<const std::uint8_t> matrix, const Quad& quad);

    std::vector<Homography> outline_least_squares(Point row, Point col);
    std::vector<Homography> outline_centres();

    // These members are references, so the view, orientation, triple and the caller's collections
    // must outlive the object; attempt_triple uses it only within its own scope.
    const BinaryView& view_;
    const Oriented& o_;
    const std::array<FinderCandidate, 3>& triple_;
    bool extended_;
    std::vector<FinderCandidate>& used_;
    std::vector<Detection>& detections_;
    regions::Regions& regions_;
    FitCounters& counters_;
    const VariantWalk& walk_;
    // The weakest finder's hit count, reported with the detection and with regions that did not
    // decode.
    std::uint64_t support_;
    // Symbol side in modules for the version being tried. run sets it before calling any helper,
    // since the outline builders, try_transform and decoded all read it.
    std::uint64_t dim_ = 0;
    // Whether some grid for the current version has matched all three finder templates. It is
    // cleared per version and set by the centre check or by either outline builder.
    bool verified_ = false;
};

// A finder is 7 modules wide, so its centre lies 3.5 modules inside the symbol's edges: side 25
// gives (3.5, 3.5), (21.5, 3.5) and (3.5, 21.5). The order top left, top right, bottom left must
// match the finder arrays in both outline builders.
std::array<Point, 3> module_centres(std::uint64_t dim) {
    const float far = static_cast<float>(dim) - 3.5f;
    return {Point{3.5f, 3.5f}, Point{far, 3.5f}, Point{3.5f, far}};
}

TripleOutcome TripleFit::run(float version_estimate) {
    const Point tl = centre(o_.top_left), tr = centre(o_.top_right), bl = centre(o_.bottom_left);
    const std::array<const FinderCandidate*, 3> finders = {&triple_[0], &triple_[1], &triple_[2]};
    for (const int v : versions_to_try(version_estimate)) {
        dim_ = 4 * static_cast<std::uint64_t>(v) + 17;
        verified_ = false;
        // Finder centres lie dim − 7 modules apart. At version 2 the side is 25 and the span 18,
        // so centres 90 pixels apart give a step of 5 pixels per module.
        const float span = static_cast<float>(dim_ - 7);
        const Point r_step{(tr.x - tl.x) / span, (tr.y - tl.y) / span};
        const Point d_step{(bl.x - tl.x) / span, (bl.y - tl.y) / span};

        const bool grid_ok = std::all_of(finders.begin(), finders.end(), [&](const FinderCandidate* f) {
            return template_passes(view_, centre(*f), r_step, d_step);
        });

        const float far = static_cast<float>(dim_) - 3.5f;
        if (grid_ok) {
            verified_ = true;
            // No finder marks the bottom right, so the fourth point completes the parallelogram of
            // the other three. The resulting grid is affine and models no perspective.
            const auto h = homography({Point{3.5f, 3.5f}, Point{far, 3.5f}, Point{far, far}, Point{3.5f, far}},
                                      {tl, tr, tr + bl - tl, bl});
            if (!h) continue;
            const Step s = try_list({*h}, kFourPointFit);
            if (s == Step::kDecoded) return TripleOutcome::kDecoded;
            if (s == Step::kBudget) return TripleOutcome::kBudgetExhausted;
        }
        // The second list is built only when the first brought no decode. Both builders may set
        // verified_, so they have to run before the alignment condition below.
        for (int kind = 1; kind <= 2; ++kind) {
            const auto list = kind == 1 ? outline_least_squares(r_step, d_step) : outline_centres();
            const Step s = try_list(list, kOtherFit);
            if (s == Step::kDecoded) return TripleOutcome::kDecoded;
            if (s == Step::kBudget) return TripleOutcome::kBudgetExhausted;
        }
        // Version 1 has no alignment pattern. The walk decides whether the plain centre grid
        // itself must have passed, or whether a grid verified from outlines is enough.
        if (v < 2 || !(walk_.alignment_needs_centre_check ? grid_ok : verified_)) continue;
        // The alignment centre sits 3 modules inward from the completed parallelogram corner on
        // both axes: for side 25, at 18.5 instead of 21.5, which is the value of `inner`.
        const Point predicted = tr + bl - tl - 3.0f * (r_step + d_step);
        std::vector<Homography> list;
        const float inner = static_cast<float>(dim_) - 6.5f;
        for (const Point& a : alignment(view_.pixels, view_.width, view_.height, predicted, r_step, d_step)) {
            const auto h = homography({Point{3.5f, 3.5f}, Point{far, 3.5f}, Point{inner, inner}, Point{3.5f, far}},
                                      {tl, tr, a, bl});
            if (h) list.push_back(*h);
        }
        const Step s = try_list(list, kOtherFit);
        if (s == Step::kDecoded) return TripleOutcome::kDecoded;
        if (s == Step::kBudget) return TripleOutcome::kBudgetExhausted;
    }
    return TripleOutcome::kNotDecoded;
}

// Fits one homography to twelve point pairs, the four outline corners of each dark centre, and
// keeps it only if the template matches at all three finders. A missing outline, an unsolvable fit
// or a failed template gives an empty list and leaves verified_ unchanged.
std::vector<Homography> TripleFit::outline_least_squares(Point row, Point col) {
    std::vector<Homography> out;
    const std::array<const FinderCandidate*, 3> f = {&o_.top_left, &o_.top_right, &o_.bottom_left};
    if (!f[0]->outline || !f[1]->outline || !f[2]->outline) return out;
    const auto centres = module_centres(dim_);
    // Corners of the 3 × 3 dark centre relative to its middle, in modules. They serve twice:
    // scaled by the steps to predict pixels, and unscaled as module coordinates.
    constexpr std::array<float, 4> sx = {-1.5f, 1.5f, 1.5f, -1.5f};
    constexpr std::array<float, 4> sy = {-1.5f, -1.5f, 1.5f, 1.5f};
    std::vector<std::pair<Point, Point>> pairs;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& q = *f[i]->outline;
        const Point fc = centre(*f[i]);
        std::array<Point, 4> predicted;
        for (std::size_t k = 0; k < 4; ++k) predicted[k] = fc + sx[k] * row + sy[k] * col;
        std::size_t best_rotation = 0;
        float best = 0.0f;
        // The outline may start at a different corner than the prediction, so the four cyclic
        // shifts are compared by summed squared distance; shift 1 pairs q[1] with predicted[0].
        // The direction around the quadrilateral is never reversed.
        for (std::size_t rot = 0; rot < 4; ++rot) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) {
                const Point d = q[(k + rot) % 4] - predicted[k];
                sum += d.x * d.x + d.y * d.y;
            }
            if (rot == 0 || total_order_less(sum, best)) {  // the first rotation keeps a tie
                best = sum;
                best_rotation = rot;
            }
        }
        for (std::size_t k = 0; k < 4; ++k) {
            pairs.push_back({Point{centres[i].x + sx[k], centres[i].y + sy[k]}, q[(k + best_rotation) % 4]});
        }
    }
    const auto h = fit_least_squares(pairs);
    if (!h) return out;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!template_passes_through(view_, *h, centres[i])) return out;
    }
    out.push_back(*h);
    verified_ = true;
    return out;
}

// Replaces each finder centre by the crossing of its outline's diagonals, which perspective
// preserves as the image of the square's centre, and lays an affine grid through the three
// crossings. As with the least-squares fit, failure gives an empty list.
std::vector<Homography> TripleFit::outline_centres() {
    std::vector<Homography> out;
    const std::array<const FinderCandidate*, 3> f = {&o_.top_left, &o_.top_right, &o_.bottom_left};
    std::array<Point, 3> mid;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!f[i]->outline) return out;
        const auto& q = *f[i]->outline;
        const Point d1 = q[2] - q[0], d2 = q[3] - q[1];
        const float den = cross(d1, d2);
        if (!(std::fabs(den) >= 1e-6f)) return out;
        // Solves q[0] + t·d1 = q[1] + s·d2 for t; the cross product with d2 removes s. For corners
        // (0, 0), (4, 0), (4, 4), (0, 4) this is 16 / 32 = 0.5, so the crossing is (2, 2). A t
        // outside 0 … 1 puts the crossing off the first diagonal.
        const float t = cross(q[1] - q[0], d2) / den;
        if (!(t >= 0.0f && t <= 1.0f)) return out;
        mid[i] = q[0] + t * d1;
        // A crossing more than 1.2 modules from the scanned centre is taken as a sign that the
        // outline does not belong to this finder's dark centre.
        if (!(length(mid[i] - centre(*f[i])) <= 1.2f * f[i]->module)) return out;
    }
    const float span = static_cast<float>(dim_ - 7);
    const Point r{(mid[1].x - mid[0].x) / span, (mid[1].y - mid[0].y) / span};
    const Point d{(mid[2].x - mid[0].x) / span, (mid[2].y - mid[0].y) / span};
    // Module coordinate (0, 0) is the symbol's outer corner, 3.5 steps back from the top-left
    // finder centre along both axes.
    const Point origin = mid[0] - 3.5f * (r + d);
    const Homography h = {r.x, d.x, origin.x, r.y, d.y, origin.y, 0.0f, 0.0f};
    const auto centres = module_centres(dim_);
    for (const Point& c : centres) {
        if (!template_passes_through(view_, h, c)) return out;
    }
    out.push_back(h);
    verified_ = true;
    return out;
}

// Stops at the first result other than kNext. An empty list yields kNext, so a builder that found
// nothing simply lets run continue.
TripleFit::Step TripleFit::try_list(const std::vector<Homography>& list, bool four_point) {
    for (const Homography& h : list) {
        const Step s = try_transform(h, four_point);
        if (s != Step::kNext) return s;
    }
    return Step::kNext;
}

TripleFit::Step TripleFit::try_transform(const Homography& h, bool four_point) {
    const std::uint64_t first = counters_.attempts;
    // All three offsets are charged up front, even those skipped later. With 9 attempts before,
    // the counter becomes 12 and the samples are numbered 10, 11 and 12; a decode at 10 sets it
    // back to 10 only if the walk returns unused attempts.
    counters_.attempts += kOffsets.size();
    const Quad quad = symbol_quad(h, dim_);
    for (std::size_t i = 0; i < kOffsets.size(); ++i) {
        const std::uint64_t number = first + i + 1;
        if (number > kMaxSamplingAttempts) return Step::kBudget;
        auto success = [&](const qr::Payload& p) {
            if (walk_.decode_returns_unused_attempts) counters_.attempts = number;
            decoded(p, h);
            return Step::kDecoded;
        };
        // Curved recovery runs at most once per homography, before the first plain sample. When
        // its own limit is reached, only a flag is set and plain sampling goes on.
        if (four_point && i == 0 && extended_ && dim_ >= 25) {
            if (counters_.bent >= kMaxBentRecoveries) {
                counters_.curved_budget = true;
            } else {
                ++counters_.bent;
                if (auto p = curved::recover(view_.pixels, view_.width, view_.height, dim_, h)) return success(*p);
            }
        }
        const float offset = kOffsets[i];
        const bool plausible = with_point_reads(view_, [&](const auto& read) {
            return qr::plausible_image_header(dim_, [&](std::uint64_t x, std::uint64_t y) {
                const float u = static_cast<float>(x) + 0.5f + offset;
                const float w = static_cast<float>(y) + 0.5f + offset;
                return read(map_point(h, u, w));
            });
        });
        // The header is tested on single point reads first; a grid that fails moves to the next
        // offset without sampling the full matrix.
        if (!plausible) continue;
        const auto matrix = sample(view_.pixels, view_.width, view_.height, dim_, h, offset);
        if (!matrix) continue;
        if (auto p = qr::decode_matrix(*matrix, dim_)) return success(*p);
        offer_region(*matrix, quad);
        // Swapping rows and columns undoes a mirror image: the top-left finder stays and the other
        // two trade places. Each orientation that fails to decode is still offered as a region.
        const auto mirrored = transpose_modules(*matrix, dim_);
        if (auto p = qr::decode_matrix(mirrored, dim_)) return success(*p);
        offer_region(mirrored, quad);
    }
    return Step::kNext;
}

void TripleFit::offer_region(std::span<const std::uint8_t> matrix, const Quad& quad) {
    if (const auto score = qr::localization_score(matrix, dim_)) {
        regions_.add("QRCode", quad, support_, *score);
    }
}

void TripleFit::decoded(const qr::Payload& payload, const Homography& h) {
    Detection d = qr::to_detection("QRCode", qr::Payload(payload), symbol_quad(h, dim_), support_);
    d.reader_initialization = false;  // triple fits never report it
    if (!quad_finite(d.polygon)) {
        // A projective fit can put the line at infinity between the module centres and the
        // symbol's outer corners; the finder centres still bound the symbol affinely.
        const Point tl = centre(o_.top_left), tr = centre(o_.top_right), bl = centre(o_.bottom_left);
        const float span = static_cast<float>(dim_ - 7);
        const Point r{(tr.x - tl.x) / span, (tr.y - tl.y) / span};
        const Point c{(bl.x - tl.x) / span, (bl.y - tl.y) / span};
        // Each corner lies 3.5 modules outward from its finder centre, in symbol_quad's order.
        // With the top-left centre at (35, 35) and steps of 10 pixels along the axes, the first
        // corner is (0, 0).
        const Point corners[4] = {tl - 3.5f * r - 3.5f * c, tr + 3.5f * r - 3.5f * c,
                                  tr + bl - tl + 3.5f * r + 3.5f * c, bl - 3.5f * r + 3.5f * c};
        for (int k = 0; k < 4; ++k) {
            d.polygon[2 * k] = corners[k].x;
            d.polygon[2 * k + 1] = corners[k].y;
        }
    }
    detections_.push_back(std::move(d));
    // Recording all three finders makes attempt_triple refuse later triples that contain a
    // candidate near one of them.
    for (const FinderCandidate& f : triple_) used_.push_back(f);
}

}  // namespace

std::vector<std::uint8_t> transpose_modules(std::span<const std::uint8_t> matrix, std::uint64_t dim) {
    std::vector<std::uint8_t> out(matrix.begin(), matrix.end());
    // Dividing avoids the overflow that dim * dim could have. A matrix that is not dim × dim comes
    // back unchanged.
    if (dim == 0 || matrix.size() / dim != dim || matrix.size() % dim != 0) return out;
    for (std::uint64_t r = 0; r < dim; ++r) {
        for (std::uint64_t c = 0; c < dim; ++c) out[c * dim + r] = matrix[r * dim + c];
    }
    return out;
}

int finder_template_mismatches(std::span<const std::uint8_t> image, std::uint64_t width,
                               std::uint64_t height, Point origin, Point row_step,
                               Point column_step) {
    const auto view = BinaryView::make(image, width, height);
    // An image that gives no view reports the failure mark, so callers see it as a template that
    // does not match.
    if (!view) return kTemplateFailure;
    return mismatches_at(*view, origin, row_step, column_step);
}

Quad symbol_quad(const Homography& h, std::uint64_t dim) {
    const float n = static_cast<float>(dim);
    // Maps the symbol's outer corners, not the finder centres, clockwise from the top left in
    // module space. The results may be non-finite; decoded checks for that.
    const Point corners[4] = {map_point(h, 0.0f, 0.0f), map_point(h, n, 0.0f), map_point(h, n, n),
                              map_point(h, 0.0f, n)};
    Quad q;
    for (int k = 0; k < 4; ++k) {
        q[2 * k] = corners[k].x;
        q[2 * k + 1] = corners[k].y;
    }
    return q;
}

std::optional<TripleGeometry> triple_geometry(const FinderCandidate& top_left,
                                              const FinderCandidate& top_right,
                                              const FinderCandidate& bottom_left) {
    const Point tl = centre(top_left), tr = centre(top_right), bl = centre(bottom_left);
    const Point leg1 = tr - tl, leg2 = bl - tl;
    const float l1 = length(leg1), l2 = length(leg2);
    const float ratio = l1 / l2;
    // Coinciding centres are caught here as well: a zero leg makes the ratio 0, infinite or NaN,
    // and none of these lies in the range.
    if (!(ratio >= 0.4f && ratio <= 2.5f)) return std::nullopt;
    const float cosine = std::fabs(leg1.x * leg2.x + leg1.y * leg2.y) / (l1 * l2);
    // A cosine of 0.55 allows the legs to meet at roughly 57 to 123 degrees.
    if (!(cosine <= 0.55f)) return std::nullopt;
    // The finders measure their modules along image rows and columns; the legs' slant scales
    // that back to the symbol's own module.
    const float module = 0.5f *
                         (std::max(std::fabs(leg1.x), std::fabs(leg1.y)) / l1 +
                          std::max(std::fabs(leg2.x), std::fabs(leg2.y)) / l2) *
                         (top_left.module + top_right.module + bottom_left.module) / 3.0f;
    if (!(l1 >= 10.0f * module && l2 >= 10.0f * module)) return std::nullopt;
    // Leg length in modules plus 7 is the side, and the side is 4 × version + 17. Legs of 180
    // pixels with a module of 10 give (18 + 7 − 17) / 4 = 2. The accepted range is wider than 1 …
    // 40 because versions_to_try also looks two versions either way.
    const float version = ((l1 + l2) / 2.0f / module + 7.0f - 17.0f) / 4.0f;
    if (!(version >= 0.0f && version <= 42.0f)) return std::nullopt;
    return TripleGeometry{module, version};
}

std::vector<int> versions_to_try(float version_estimate) {
    if (std::isnan(version_estimate)) return {};
    const int v = saturate_cast<int>(std::round(version_estimate));
    std::vector<int> out;
    // Nearest versions come first, and those outside 1 … 40 are dropped: an estimate of 1.4 gives
    // 1, 2, 3 and one of 39.6 gives 40, 39, 38.
    for (const int candidate : {v, v - 1, v + 1, v - 2, v + 2}) {
        if (candidate >= 1 && candidate <= 40) out.push_back(candidate);
    }
    return out;
}

TripleOutcome attempt_triple(std::span<const std::uint8_t> image, std::uint64_t width,
                             std::uint64_t height, const std::array<FinderCandidate, 3>& triple,
                             bool extended, std::vector<FinderCandidate>& used,
                             std::vector<Detection>& detections, regions::Regions& regions,
                             FitCounters& counters, const VariantWalk& walk) {
    const auto view = BinaryView::make(image, width, height);
    if (!view) return TripleOutcome::kNotDecoded;
    for (const FinderCandidate& f : triple) {
        if (near_used_finder(f, used)) return TripleOutcome::kNotDecoded;
    }
    const Oriented o = orient(triple[0], triple[1], triple[2]);
    const auto geometry = triple_geometry(o.top_left, o.top_right, o.bottom_left);
    if (!geometry) return TripleOutcome::kNotDecoded;
    const float module = geometry->module;
    // The midpoint between the top-right and bottom-left finders approximates the symbol's centre.
    // A triple whose midpoint lies less than 6 modules from an existing detection's centre is
    // refused, at module 5 within 30 pixels, so one symbol is not reported twice.
    const Point middle = 0.5f * (centre(o.top_right) + centre(o.bottom_left));
    for (const Detection& d : detections) {
        const Point c{(d.polygon[0] + d.polygon[2] + d.polygon[4] + d.polygon[6]) / 4.0f,
                      (d.polygon[1] + d.polygon[3] + d.polygon[5] + d.polygon[7]) / 4.0f};
        const Point gap = c - middle;
        if (gap.x * gap.x + gap.y * gap.y < 36.0f * module * module) return TripleOutcome::kNotDecoded;
    }
    TripleFit fit(*view, o, triple, extended, used, detections, regions, counters, walk);
    return fit.run(geometry->version);
}

}  // namespace brontive::multiformat::qr_detect
