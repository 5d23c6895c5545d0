/*
 * Decodes a QR symbol from two finder patterns alone. recover ranks the leftover finders by
 * template mismatches, then walks pairs of similar pitch and, for versions near the one their
 * distance suggests, places the absent corner as part of a square. Each placement gives a
 * homography, tried first as it stands and then after a least-squares refit on eight outline
 * corners. try_transform screens the header, samples the grid and decodes it plain and mirrored.
 * One Pairing carries the attempt budget through the whole call, and the used list grows on the
 * way, which rules out later pairs.
 */
#include "multiformat/qr_detect/partial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "multiformat/qr/decode.h"
#include "multiformat/qr/plausibility.h"
#include "multiformat/qr_detect/binary_view.h"
#include "multiformat/qr_detect/finder_sets.h"
#include "multiformat/qr_detect/fit.h"
#include "support/numeric.h"

namespace brontive::multiformat::qr_detect::partial {
namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(float s, Point a) { return {s * a.x, s * a.y}; }

// Nearest version first, because all pairs share one attempt budget. An estimate of 5 is tried as
// 5, 4, 6, 3, 7, 2, 8.
constexpr int kVersionOffsets[7] = {0, -1, 1, -2, 2, -3, 3};

// Least-squares homography of module-space → image pairs, normalised by dim and by the larger
// image side for a well-conditioned system.
std::optional<Homography> least_squares(const std::vector<std::pair<Point, Point>>& pairs,
                                        std::uint64_t dim, std::uint64_t width,
                                        std::uint64_t height) {
    const double nd = static_cast<double>(dim);
    const double ns = static_cast<double>(std::max(width, height));
    std::array<std::array<double, 9>, 8> m{};  // normal equations with the right-hand side
    for (const auto& [module, pixel] : pairs) {
        const double u = module.x / nd, v = module.y / nd;
        const double x = pixel.x / ns, y = pixel.y / ns;
        // Comes from x = (s0·u + s1·v + s2) / (s6·u + s7·v + 1), multiplied out by the denominator
        // to make it linear; ry does the same for y.
        const std::array<double, 8> rx = {u, v, 1, 0, 0, 0, -x * u, -x * v};
        const std::array<double, 8> ry = {0, 0, 0, u, v, 1, -y * u, -y * v};
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) m[i][j] += rx[i] * rx[j] + ry[i] * ry[j];
            m[i][8] += rx[i] * x + ry[i] * y;
        }
    }
    // Gauss-Jordan elimination clears each column above and below its pivot, so column 8 ends up
    // as the solution without back-substitution.
    for (int col = 0; col < 8; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 8; ++r) {
            if (std::fabs(m[r][col]) >= std::fabs(m[pivot][col])) pivot = r;
        }
        // Negated so that a NaN pivot fails too. A pivot this small means the points do not fix a
        // transform, for example when they all lie on one line.
        if (!(std::fabs(m[pivot][col]) >= 1e-11)) return std::nullopt;
        std::swap(m[pivot], m[col]);
        // Copied first, because the loop turns m[col][col] into 1 while later elements still need
        // the old value; f below is copied for the same reason.
        const double div = m[col][col];
        for (double& e : m[col]) e /= div;
        for (int r = 0; r < 8; ++r) {
            if (r == col) continue;
            const double f = m[r][col];
            if (f == 0.0) continue;
            for (int k = 0; k < 9; ++k) m[r][k] -= f * m[col][k];
        }
    }
    std::array<float, 8> s{};
    for (int i = 0; i < 8; ++i) s[i] = static_cast<float>(m[i][8]);
    const float fs = static_cast<float>(std::max(width, height));
    const float fd = static_cast<float>(dim);
    // Undoes the normalisation: with dim 21 and a larger image side of 210, a solved s[0] of 0.5
    // becomes 5.
    Homography h = {s[0] * fs / fd, s[1] * fs / fd, s[2] * fs, s[3] * fs / fd,
                    s[4] * fs / fd, s[5] * fs, s[6] / fd, s[7] / fd};
    for (const float c : h) {
        if (!std::isfinite(c)) return std::nullopt;
    }
    return h;
}

// Work of one call: the attempt budget and the outputs.
struct Pairing {
    const BinaryView& view;
    std::vector<Detection>& detections;
    std::vector<FinderCandidate>& used;
    regions::Regions& regions;
    HeaderOutside header_outside;
    std::uint32_t attempts = 0;
};

enum class Outcome { kNone, kDecoded, kExhausted };

// An attempt counts even when the header screen rejects it at once. The 129th call is the first to
// return kExhausted, which ends the whole search, while kNone only moves on to the next transform.
Outcome try_transform(Pairing& w, const Homography& t, std::uint64_t dim,
                      const FinderCandidate& f1, const FinderCandidate& f2) {
    if (++w.attempts > kMaxAttempts) return Outcome::kExhausted;
    const BinaryView& view = w.view;
    auto at = [&](std::uint64_t x, std::uint64_t y) -> std::uint8_t {
        return view.read(map_point(t, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
    };
    auto read = [&](std::uint64_t x, std::uint64_t y) -> std::uint8_t {
        const std::uint8_t b = at(x, y);
        return b == kOutside ? 0 : b;
    };
    auto header_read = [&](std::uint64_t x, std::uint64_t y) -> std::uint8_t {
        const std::uint8_t b = at(x, y);
        return b == kOutside && w.header_outside == HeaderOutside::kLight ? 0 : b;
    };
    // Screening first avoids the full sampling, which for version 40 reads 177 × 177 = 31,329
    // modules.
    if (!qr::plausible_image_header(dim, header_read)) return Outcome::kNone;
    std::vector<std::uint8_t> matrix(dim * dim);
    for (std::uint64_t r = 0; r < dim; ++r) {
        for (std::uint64_t c = 0; c < dim; ++c) matrix[r * dim + c] = read(c, r);
    }
    const Quad quad = symbol_quad(t, dim);
    const std::uint64_t support = std::min(f1.hits, f2.hits);
    std::optional<qr::Payload> payload;
    // The second pass swaps rows and columns to read a mirrored symbol. The quad stays the same,
    // since it follows from the transform and not from the matrix.
    for (int pass = 0; pass < 2 && !payload; ++pass) {
        if (pass == 1) matrix = transpose_modules(matrix, dim);
        payload = qr::decode_matrix(matrix, dim);
        if (!payload) {
            if (const auto score = qr::localization_score(matrix, dim)) {
                w.regions.add("QRCode", quad, support, *score);
            }
        }
    }
    if (!payload) return Outcome::kNone;
    // A payload whose corners map to infinity or NaN is dropped before anything reaches used or
    // detections.
    if (!std::all_of(quad.begin(), quad.end(), [](float v) { return std::isfinite(v); })) {
        return Outcome::kNone;
    }
    w.used.push_back(f1);
    w.used.push_back(f2);
    Detection d = qr::to_detection("QRCode", std::move(*payload), quad, support);
    d.reader_initialization = false;  // the QR recoveries never report it
    w.detections.push_back(std::move(d));
    return Outcome::kDecoded;
}

// The correspondences of one finder's centre outline with its predicted corners under h.
void add_outline_pairs(const FinderCandidate& f, Point z, const Homography& h,
                       std::vector<std::pair<Point, Point>>& pairs) {
    const std::array<Point, 4> module = {z + Point{-1.5f, -1.5f}, z + Point{1.5f, -1.5f},
                                         z + Point{1.5f, 1.5f}, z + Point{-1.5f, 1.5f}};
    Corners predicted{};
    for (int k = 0; k < 4; ++k) predicted[k] = map_point(h, module[k].x, module[k].y);
    const auto& q = *f.outline;
    // The outline's direction need not match the prediction, so both senses are measured and the
    // closer one seeds the final corner ordering.
    auto best = corner_assignment_error(kForwardSense, 0, q, predicted);
    const auto reverse = corner_assignment_error(kReversedSense, 0, q, predicted);
    if (total_order_less(reverse.error, best.error)) best = reverse;
    best = best_corner_order(q, predicted, best);
    for (int k = 0; k < 4; ++k) pairs.emplace_back(module[k], best.corners[k]);
}

}  // namespace

// A core with sides of 30 pixels has a perimeter of 120 and so a pitch of 10 pixels per module.
// The 0 for a missing outline makes the ratio in recover 0, infinite or NaN, and each of these
// excludes the pair.
float pitch(const FinderCandidate& candidate) {
    if (!candidate.outline) return 0.0f;
    const auto& o = *candidate.outline;
    float perimeter = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const Point d = o[(k + 1) % 4] - o[k];
        perimeter += std::hypot(d.x, d.y);
    }
    return perimeter / 12.0f;
}

// The outline's starting corner and sense do not matter here, because the template looks the same
// after quarter turns and reflections.
std::uint32_t finder_errors(std::span<const std::uint8_t> image, std::uint64_t width,
                            std::uint64_t height, const FinderCandidate& candidate) {
    const auto view = BinaryView::make(image, width, height);
    if (!view || !candidate.outline) return 49;
    const auto h = homography({Point{-1.5f, -1.5f}, Point{1.5f, -1.5f}, Point{1.5f, 1.5f},
                               Point{-1.5f, 1.5f}},
                              *candidate.outline);
    if (!h) return 49;
    std::uint32_t errors = 0;
    for (int r = -3; r <= 3; ++r) {
        for (int c = -3; c <= 3; ++c) {
            const std::uint8_t b = view->read(map_point(*h, static_cast<float>(c), static_cast<float>(r)));
            // A point outside the image thus matches the light ring but counts against the dark
            // modules.
            const bool dark = b != kOutside && (b & 1u);
            const bool expect_dark = std::max(std::abs(r), std::abs(c)) != 2;
            if (dark != expect_dark) ++errors;
        }
    }
    return errors;
}

bool recover(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t height,
             const std::vector<FinderCandidate>& candidates, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, regions::Regions& regions,
             HeaderOutside header_outside) {
    const auto view = BinaryView::make(image, width, height);
    if (!view) return false;
    const auto eligible = unused_finders(candidates, used);
    if (eligible.size() < 2) return false;

    struct Entry {
        FinderCandidate finder;
        std::uint32_t errors;
    };
    std::vector<Entry> list;
    list.reserve(eligible.size());
    for (const FinderCandidate& f : eligible) {
        list.push_back({f, finder_errors(image, width, height, f)});
    }
    // Cleanest finders first, then the better supported; this decides both who survives the cut to
    // 12 and which pairs reach the budget first.
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        if (a.errors != b.errors) return a.errors < b.errors;
        return a.finder.hits > b.finder.hits;
    });
    bool truncated = false;
    if (list.size() > kMaxPairedFinders) {
        list.resize(kMaxPairedFinders);
        truncated = true;
    }

    Pairing work{*view, detections, used, regions, header_outside};
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            const FinderCandidate& f1 = list[i].finder;
            const FinderCandidate& f2 = list[j].finder;
            // Checked again for each pair because used grows when one decodes. f1 and f2 refer to
            // list, which no longer changes, so appending to used cannot invalidate them.
            if (near_used_finder(f1, used) || near_used_finder(f2, used)) continue;
            const float p1 = pitch(f1), p2 = pitch(f2);
            const float ratio = p1 / p2;
            if (!(ratio >= 0.6f && ratio <= 1.7f)) continue;
            const float p = (p1 + p2) / 2.0f;
            const float d = std::hypot(f1.x - f2.x, f1.y - f2.y);
            // Adjacent finder centres are at least 21 − 7 = 14 modules apart, in version 1; a
            // limit of 10 leaves room for an imprecise pitch.
            if (!(d >= 10.0f * p)) continue;

            bool pair_done = false;
            for (const int delta : kVersionOffsets) {
                // k / 2 picks the arrangement (top edge, left edge or diagonal) and odd k swaps
                // the two finders' roles.
                for (int k = 0; k < 6 && !pair_done; ++k) {
                    const FinderCandidate& pf = k % 2 == 0 ? f1 : f2;
                    const FinderCandidate& qf = k % 2 == 0 ? f2 : f1;
                    const Point P{pf.x, pf.y}, Q{qf.x, qf.y};
                    // The vector from P to Q after a quarter turn, clockwise on screen as y points
                    // down, with its length kept.
                    const Point n{-(Q.y - P.y), Q.x - P.x};
                    const int m = k / 2;
                    Point tl, tr, bl;
                    float factor = 1.0f;
                    if (m == 0) {
                        tl = P, tr = Q, bl = P + n;
                    } else if (m == 1) {
                        tl = P, tr = P - n, bl = Q;
                    } else {
                        // On the diagonal, the missing top-left centre lies half a diagonal from
                        // the midpoint, and the side is the distance divided by √2.
                        tl = 0.5f * (P + Q) + 0.5f * n, tr = P, bl = Q;
                        factor = 1.4142135f;
                    }
                    // Finder centres are dim − 7 modules apart and dim is 4v + 17. With d = 180
                    // and p = 10, an edge gives 18 + 7 = 25 modules and version 2; as a diagonal,
                    // it gives about 19.7 and rounds to version 1.
                    const float e = std::round((d / factor / p + 7.0f - 17.0f) * 0.25f);
                    const std::int64_t v = saturate_cast<std::int64_t>(e) + delta;
                    if (v < 1 || v > 40) continue;
                    const std::uint64_t dim = 4 * static_cast<std::uint64_t>(v) + 17;
                    const float fd = static_cast<float>(dim);
                    const Point ztl{3.5f, 3.5f}, ztr{fd - 3.5f, 3.5f}, zbl{3.5f, fd - 3.5f};
                    const auto h = homography({ztl, ztr, Point{fd - 3.5f, fd - 3.5f}, zbl},
                                              {tl, tr, tr + bl - tl, bl});
                    if (!h) continue;
                    // The module-space centres of pf and qf; they must agree with how tl, tr and
                    // bl were assigned above.
                    const Point zp = m == 2 ? ztr : ztl;
                    const Point zq = m == 0 ? ztr : zbl;
                    std::vector<std::pair<Point, Point>> pairs;
                    add_outline_pairs(pf, zp, *h, pairs);
                    add_outline_pairs(qf, zq, *h, pairs);
                    const auto refined = least_squares(pairs, dim, width, height);

                    // The first pass can only express a square seen straight on; the refit can
                    // also take up perspective shown by the two outlines.
                    for (int pass = 0; pass < 2 && !pair_done; ++pass) {
                        if (pass == 1 && !refined) break;
                        const Outcome o = try_transform(work, pass == 0 ? *h : *refined, dim, f1, f2);
                        if (o == Outcome::kExhausted) return true;
                        pair_done = o == Outcome::kDecoded;
                    }
                }
                if (pair_done) break;
            }
        }
    }
    return truncated;
}

}  // namespace brontive::multiformat::qr_detect::partial
