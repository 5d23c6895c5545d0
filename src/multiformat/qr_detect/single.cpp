/*
 * Reads a whole QR symbol from one finder by assuming that finder sits at the symbol's top-right
 * corner. recover() walks the candidates and derives several quadrilaterals from each, passing
 * them in turn to recover_geometry() until one decodes. That function turns a quadrilateral into
 * module steps, reads the version block to learn the symbol's size and samples through
 * decode_transform(), with refit() as the projective second chance. Counters and the truncated
 * flag are passed by reference through all of these, so the limits apply to the work as a whole
 * and not to one candidate. Finders of a decoded symbol go into the used list, which later
 * candidates are checked against.
 */
#include "multiformat/qr_detect/single.h"

#include <algorithm>
#include <cmath>

#include "multiformat/geometry/hull.h"
#include "multiformat/geometry/outline.h"
#include "multiformat/qr/decode.h"
#include "multiformat/qr/plausibility.h"
#include "multiformat/qr/tables.h"
#include "multiformat/qr_detect/alignment.h"
#include "multiformat/qr_detect/binary_view.h"
#include "multiformat/qr_detect/finder_sets.h"
#include "multiformat/qr_detect/fit.h"
#include "multiformat/qr_detect/ring.h"
#include "support/numeric.h"

namespace brontive::multiformat::qr_detect::single {
namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(float s, Point a) { return {s * a.x, s * a.y}; }
Point operator/(Point a, float s) { return {a.x / s, a.y / s}; }

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool finite_quad(const Quad& q) {
    return std::all_of(q.begin(), q.end(), [](float v) { return std::isfinite(v); });
}

// The affine frame of a finder placed at the symbol's top-right corner.
Homography affine(Point a, Point b, Point c, std::uint64_t dim) {
    // The centre of a top-right finder lies at module coordinates (dim - 3.5, 3.5), for example
    // (41.5, 3.5) when dim is 45. The translation terms below are c minus that many steps, so the
    // frame maps this point exactly onto c and module (0, 0) onto the symbol's corner.
    const float right = static_cast<float>(dim) - 3.5f;
    return {a.x, b.x, c.x - a.x * right - 3.5f * b.x,
            a.y, b.y, c.y - a.y * right - 3.5f * b.y,
            0.0f, 0.0f};
}

// The 18 modules of the version block beside a top-right finder, as offsets (column, row)
// from the finder centre; bit 0 is the least significant.
Point version_offset(int bit) {
    // Bit 0 lies at (-7, -3) and bit 17 at (-5, 2): three columns by six rows, counted along the
    // rows first. Seen from the finder centre in module dim - 4, these are columns dim - 11 to dim
    // - 9 and rows 0 to 5.
    return {static_cast<float>(bit % 3 - 7), static_cast<float>(bit / 3 - 3)};
}

// Sampling shifts in modules, added to the column and the row alike. The unshifted position comes
// first, so the shifted ones are tried only when it has not led to a decode.
constexpr float kOffsets[3] = {0.0f, -0.2f, 0.2f};

// The steps are in image pixels, so c + x * a + y * b is the point x columns and y rows away from
// the finder centre. affine() moves the origin of the same frame to the symbol's corner.
struct Frame {
    Point a;  // one module along a symbol row
    Point b;  // one module down the symbol
    Point c;  // finder centre
};

// Three alignment patterns found around their affine predictions give a projective refit.
std::optional<Decoded> refit(const BinaryView& view, std::uint64_t support, const Frame& f,
                             std::uint32_t version, std::uint64_t dim, Counters& counters,
                             bool& truncated) {
    const auto positions = qr::alignment_positions(version);
    if (positions.size() < 2) return std::nullopt;
    // Half a module is added to reach the module's centre. In version 7 the second coordinate is
    // 22, so p is 22.5 and the three patterns are expected at (22.5, 6.5), (22.5, 38.5) and (38.5,
    // 38.5).
    const float p = static_cast<float>(static_cast<std::uint16_t>(positions[1])) + 0.5f;
    const float d = static_cast<float>(dim);
    const Homography frame = affine(f.a, f.b, f.c, dim);
    const Point modules[3] = {{p, 6.5f}, {p, d - 6.5f}, {d - 6.5f, d - 6.5f}};
    std::vector<Point> found[3];
    for (int k = 0; k < 3; ++k) {
        found[k] = alignment(view.pixels, view.width, view.height,
                             map_point(frame, modules[k].x, modules[k].y), f.a, f.b);
        // Two hits per pattern bound the combinations to 2 * 2 * 2 = 8 fits, and with three
        // offsets to 24 decode attempts. If one pattern has no hit, the loops below build no fit
        // and the function returns nothing.
        if (found[k].size() > 2) found[k].resize(2);
    }
    std::vector<Homography> fits;
    for (const Point& a : found[0]) {
        for (const Point& b : found[1]) {
            for (const Point& c : found[2]) {
                // Four point pairs fix a projective transform: the finder centre, which is kept
                // from the affine frame, and one found position for each alignment pattern.
                // Combinations that give no transform are skipped.
                if (auto h = homography({Point{d - 3.5f, 3.5f}, modules[0], modules[1], modules[2]},
                                        {f.c, a, b, c})) {
                    fits.push_back(*h);
                }
            }
        }
    }
    // The offset is the outer loop, so each fit is tried unshifted before any fit is tried with a
    // shift.
    for (const float offset : kOffsets) {
        for (const Homography& h : fits) {
            if (auto decoded = decode_transform(view.pixels, view.width, view.height, support, dim,
                                                h, offset, counters, truncated)) {
                return decoded;
            }
            if (counters.decodes >= kMaxDecodeAttempts) return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::uint32_t version_word(std::uint32_t version) noexcept {
    if (version < 7 || version > 40) return 0;
    // Long division in GF(2): the version is shifted up by twelve places and the generator 0x1F25
    // is cancelled from bit 17 down to bit 12, which leaves a 12-bit remainder. For version 7,
    // 0x7000 xor 0x7C94 leaves 0x0C94, so the word is 0x7C94.
    std::uint32_t rem = version << 12;
    for (int bit = 17; bit >= 12; --bit) {
        if (rem & (1u << bit)) rem ^= 0x1F25u << (bit - 12);
    }
    return (version << 12) | rem;
}

std::optional<std::uint32_t> version_of_word(std::uint32_t bits) noexcept {
    // The match is exact, so a single misread module rejects the block; the caller then retries at
    // another offset. The top six bits of a word are the version itself, so no two versions share
    // a word and an all-light block, read as 0, matches none.
    for (std::uint32_t v = 7; v <= 40; ++v) {
        if (version_word(v) == bits) return v;
    }
    return std::nullopt;
}

std::optional<Decoded> decode_transform(std::span<const std::uint8_t> image, std::uint64_t width,
                                        std::uint64_t height, std::uint64_t support,
                                        std::uint64_t dim, const Homography& transform,
                                        float offset, Counters& counters, bool& truncated) {
    if (counters.decodes >= kMaxDecodeAttempts) {
        truncated = true;
        return std::nullopt;
    }
    // Counted before sampling, so a transform that cannot be sampled uses up an attempt as well.
    ++counters.decodes;
    const auto matrix = sample(image, width, height, dim, transform, offset);
    if (!matrix) return std::nullopt;
    auto payload = qr::decode_matrix(*matrix, dim);
    // A symbol seen in mirror image has its rows and columns exchanged, so the transposed matrix
    // is tried within the same attempt.
    if (!payload) payload = qr::decode_matrix(transpose_modules(*matrix, dim), dim);
    if (!payload) return std::nullopt;

    // The outline and the finder centres below come from the transform alone. The sampling offset
    // does not move them, whichever of the two matrices decoded.
    const Quad polygon = symbol_quad(transform, dim);
    // A refit can put the line at infinity inside the symbol's border; such a frame is no
    // reading to report.
    if (!finite_quad(polygon)) return std::nullopt;
    Decoded out;
    out.detection = qr::to_detection("QRCode", std::move(*payload), polygon, support);
    out.detection.reader_initialization = false;  // the QR recoveries never report it
    const float far = static_cast<float>(dim) - 3.5f;
    out.finders = {map_point(transform, 3.5f, 3.5f), map_point(transform, far, 3.5f),
                   map_point(transform, 3.5f, far)};
    return out;
}

std::optional<Decoded> recover_geometry(std::span<const std::uint8_t> image, std::uint64_t width,
                                        std::uint64_t height, std::uint64_t support,
                                        const std::array<Point, 4>& quad, float span,
                                        Counters& counters, bool& truncated, bool refine) {
    const auto view = BinaryView::make(image, width, height);
    if (!view) return std::nullopt;
    // Four starting corners times two senses give eight hypotheses for which corner of the finder
    // is its top-left one and which way its rows run.
    for (std::size_t g = 0; g < 4; ++g) {
        for (int sense = 0; sense < 2; ++sense) {
            const Point h = quad[g];
            const Point l = quad[(g + 2) % 4];
            const Point u = quad[(g + (sense == 0 ? 1 : 3)) % 4];
            const Point w = quad[(g + (sense == 0 ? 3 : 1)) % 4];
            Frame f;
            // Each step is the mean of two opposite sides divided by the span. With span 7 and
            // sides of 70 and 70 pixels, a is 140 / 14 = 10 pixels long. The centre is the
            // corners' mean and so is the same for all eight hypotheses.
            f.a = ((u - h) + (l - w)) / (2.0f * span);
            f.b = ((w - h) + (l - u)) / (2.0f * span);
            f.c = (h + u + l + w) / 4.0f;
            bool refitted = false;
            for (const float o : kOffsets) {
                std::uint32_t bits = 0;
                bool readable = true;
                for (int j = 0; j < 18 && readable; ++j) {
                    const Point m = version_offset(j);
                    // The block is read in the finder's own frame because the symbol's size is not
                    // known yet. The offset o is the one used below for the header test and the
                    // decode, so all three sample the same shifted grid.
                    const auto at = view->index(f.c + (o + m.x) * f.a + (o + m.y) * f.b);
                    if (!at) {
                        readable = false;
                    } else if (view->pixels[*at] & 1u) {
                        bits |= 1u << j;
                    }
                }
                if (!readable) continue;
                const auto version = version_of_word(bits);
                if (!version) continue;
                // Version 7 gives 45 modules a side, and each further version adds four.
                const std::uint64_t dim = 4u * *version + 17u;
                const Homography frame = affine(f.a, f.b, f.c, dim);
                const auto sampler = [&](std::uint64_t x, std::uint64_t y) {
                    return view->read(map_point(frame, static_cast<float>(x) + 0.5f + o,
                                                static_cast<float>(y) + 0.5f + o));
                };
                // This test comes before decode_transform(), so a hypothesis that fails it costs
                // no decode attempt.
                if (!qr::plausible_image_header(dim, sampler)) continue;
                if (auto decoded = decode_transform(image, width, height, support, dim, frame, o,
                                                    counters, truncated)) {
                    return decoded;
                }
                if (counters.decodes >= kMaxDecodeAttempts) return std::nullopt;
                // The refit searches from the unshifted frame, so repeating it at another offset
                // would search around the same predictions. The flag is reset for each hypothesis.
                if (!refine || refitted) continue;
                refitted = true;
                // When the refits are used up, the remaining offsets and hypotheses still get
                // their affine attempts.
                if (counters.refits >= kMaxRefits) {
                    truncated = true;
                    continue;
                }
                ++counters.refits;
                if (auto decoded = refit(*view, support, f, *version, dim, counters, truncated)) {
                    return decoded;
                }
                if (counters.decodes >= kMaxDecodeAttempts) return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

bool recover(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t height,
             const std::vector<FinderCandidate>& candidates, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, Counters& counters, const VariantWalk& walk) {
    bool truncated = false;
    const auto view = BinaryView::make(image, width, height);
    if (!view) return false;
    auto exhausted = [&] { return counters.decodes >= kMaxDecodeAttempts; };

    for (const FinderCandidate& candidate : candidates) {
        if (near_used_finder(candidate, used)) continue;
        if (!candidate.outline) {
            if (walk.single_check_after_every_finder && exhausted()) break;
            continue;
        }
        const auto& outline = *candidate.outline;
        const std::uint64_t support = candidate.hits;

        std::optional<Decoded> decoded = recover_geometry(image, width, height, support, outline,
                                                          3.0f, counters, truncated, kNoRefit);
        if (!decoded) {
            if (exhausted()) break;
            // Opposite sides of the centre outline are added: two sides of three modules each, so
            // a sixth of the sum is one module step.
            const Point r6 = ((outline[1] - outline[0]) + (outline[2] - outline[3])) / 6.0f;
            const Point d6 = ((outline[2] - outline[1]) + (outline[3] - outline[0])) / 6.0f;
            const Point c = (outline[0] + outline[1] + outline[2] + outline[3]) / 4.0f;
            if (const auto square = ring::ring_square_quad(image, width, height, c, r6, d6)) {
                decoded = recover_geometry(image, width, height, support, *square, 7.0f, counters,
                                           truncated, kRefit);
                if (!decoded && exhausted()) break;
            }
            if (!decoded) {
                // The outer ring as a dark component of its own, probed on its four sides.
                const float n = std::fmax(std::hypot(r6.x, r6.y), std::hypot(d6.x, d6.y));
                // The search box reaches five modules plus a margin from the centre and is clipped
                // to the image. With n = 4 pixels, m is 23.
                const float m = std::ceil(5.0f * n + 3.0f);
                component_geometry::Box box;
                box.x0 = saturate_cast<std::uint64_t>(std::fmax(c.x - m, 0.0f));
                box.x1 = saturate_cast<std::uint64_t>(
                    std::fmin(c.x + m + 1.0f, static_cast<float>(width)));
                box.y0 = saturate_cast<std::uint64_t>(std::fmax(c.y - m, 0.0f));
                box.y1 = saturate_cast<std::uint64_t>(
                    std::fmin(c.y + m + 1.0f, static_cast<float>(height)));
                // An ideal ring covers 7 * 7 - 5 * 5 = 24 square modules, which these limits
                // bracket. With n = 4 that is 384 pixels, between 192 and 640.
                const component_geometry::AreaLimits limits{12.0f * n * n, 40.0f * n * n};
                // The ring runs from 2.5 to 3.5 modules from the centre, so three modules out is
                // the middle of its stroke on each side.
                const Point probes[4] = {c - 3.0f * d6, c + 3.0f * r6, c + 3.0f * d6,
                                         c - 3.0f * r6};
                bool stop = false;
                for (const Point probe : probes) {
                    const auto at = view->index(probe);
                    if (!at || (view->pixels[*at] & 1u) == 0) continue;
                    const std::uint64_t sx = *at % width, sy = *at / width;
                    const auto points = component_geometry::outline(image, width, sx, sy, box, limits);
                    if (!points) continue;
                    const auto quad = dm_detect::quad(*points);
                    if (!quad) continue;
                    decoded = recover_geometry(image, width, height, support, *quad, 7.0f,
                                               counters, truncated, kRefit);
                    // The break below leaves only the probe loop, so the flag carries the stop on
                    // to the candidate loop. A probe that yields a quadrilateral ends the probing
                    // whether or not it decodes.
                    if (!decoded && exhausted()) stop = true;
                    break;
                }
                if (stop) break;
            }
            if (!decoded) {
                // The centre outline is used again, now with refits allowed. Its affine attempts
                // run again first and count again.
                decoded = recover_geometry(image, width, height, support, outline, 3.0f, counters,
                                           truncated, kRefit);
            }
        }
        if (decoded) {
            detections.push_back(std::move(decoded->detection));
            used.push_back(candidate);
            // Other candidates within two of their own modules of the symbol's finder centres are
            // marked used, so the same symbol is not started again from them. A candidate with
            // 5-pixel modules must lie closer than 10 pixels.
            for (const FinderCandidate& other : candidates) {
                const Point at{other.x, other.y};
                const bool near_symbol_finder =
                    std::any_of(decoded->finders.begin(), decoded->finders.end(),
                                [&](Point f) { return distance(at, f) < 2.0f * other.module; });
                if (near_symbol_finder && !near_used_finder(other, used)) used.push_back(other);
            }
        }
        if (exhausted()) break;
    }
    return truncated;
}

}  // namespace brontive::multiformat::qr_detect::single
