/*
 * Finds Aztec symbols in binarized images and returns those that decode. Up to four binarizations
 * are searched in turn: each pass scans rows for bull's-eye centres, merges and filters them,
 * ranks them by how well a 9 × 9 template fits, and hands the best to Reader. Reader turns a
 * centre into many candidate transforms and tries each as a rune, then as a symbol; large
 * full-size grids that fail to decode may get their corners refined. The passes share the
 * detections, the decode budget and the truncated flag. Candidate transforms have their origin at
 * the bull's-eye centre, so shifted must move it to the top-left corner before a grid is sampled.
 */
#include "multiformat/aztec/detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <unordered_map>

#include "multiformat/aztec/bullseye.h"
#include "multiformat/aztec/decode.h"
#include "multiformat/aztec/decode_ledger.h"
#include "multiformat/binarization/images.h"
#include "multiformat/geometry/hull.h"
#include "multiformat/geometry/outline.h"
#include "support/error.h"
#include "support/numeric.h"

namespace brontive::multiformat::aztec_detect {
namespace {

constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;
// The three caps bound the work per image and per centre. Each list is sorted best first before it
// is cut, and each cut sets truncated, so a caller can tell an exhausted search from a shortened
// one.
constexpr std::size_t kMaxCandidates = 64;
constexpr std::size_t kMaxRotations = 12;
constexpr std::size_t kMaxRefinements = 6;
// Side of the 32-layer full-size symbol; it also sizes the static tables in
// reference_points::grid.
constexpr std::uint64_t kLargestSize = 151;

// std::hypot(dx, dy) < r. The distance is never below |dx| or |dy|, so the far pairs of the
// quadratic searches are settled without computing it.
bool closer_than(float dx, float dy, float r) noexcept {
    // The comparison is strict: a distance equal to r does not count, and a radius of zero or a
    // NaN coordinate matches nothing. merge_centres relies on this when it skips the search for a
    // radius that is not positive.
    return std::fabs(dx) < r && std::fabs(dy) < r && std::hypot(dx, dy) < r;
}

// The 9 × 9 bull's-eye, row by row: dark at even ring distances from the centre module.
constexpr std::array<bool, 81> kBullseyeDark = [] {
    std::array<bool, 81> dark{};
    for (int i = 0; i < 9; ++i) {
        for (int k = 0; k < 9; ++k) {
            // The ring is the larger of the row and column distances from module (4, 4). Row 4,
            // column 1 gives max(0, 3) = 3, a light module; row 0 is ring 4 throughout and so
            // dark.
            const int ring = std::max(i > 4 ? i - 4 : 4 - i, k > 4 ? k - 4 : 4 - k);
            dark[static_cast<std::size_t>(9 * i + k)] = ring % 2 == 0;
        }
    }
    return dark;
}();

// There is no bounds test here: callers must have checked x, y and the length of the image first.
bool pixel_dark(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t x,
                std::uint64_t y) noexcept {
    return image[y * width + x] != 0;
}

// The rotation by the angle whose cosine and sine are given, scaled, centred on (x, y).
Homography similarity(float x, float y, float cos, float sin, float scale) noexcept {
    // The eight values are the two numerator rows and the two projective terms of the denominator,
    // whose constant is taken as 1. Module (0, 0) lands on (x, y), so the result is a centred
    // transform.
    return {scale * cos, -scale * sin, x, scale * sin, scale * cos, y, 0.0f, 0.0f};
}

Homography similarity(float x, float y, float angle, float scale) noexcept {
    return similarity(x, y, std::cos(angle), std::sin(angle), scale);
}

// Where two transforms put the four bull's-eye corner modules lie within tol pixels.
bool same_place(const Homography& a, const Homography& b, float tol) noexcept {
    // Corners are compared by index, so the same square described a quarter turn apart counts as a
    // different place. The negated test makes a NaN distance count as different too.
    static constexpr float kCorners[4][2] = {{-4, -4}, {4, -4}, {4, 4}, {-4, 4}};
    for (const auto& c : kCorners) {
        const auto p = qr_detect::map_point(a, c[0], c[1]);
        const auto q = qr_detect::map_point(b, c[0], c[1]);
        if (!(std::hypot(p.x - q.x, p.y - q.y) <= tol)) return false;
    }
    return true;
}

// Packs x and y alternately, x at even positions; near_detection averages the corners by relying
// on this layout.
Quad polygon_of(const std::array<qr_detect::Point, 4>& corners) noexcept {
    Quad q{};
    for (int i = 0; i < 4; ++i) {
        q[2 * i] = corners[i].x;
        q[2 * i + 1] = corners[i].y;
    }
    return q;
}

// Corners of the n × n grid of a transform whose module origin is the grid's top-left corner.
std::array<qr_detect::Point, 4> grid_corners(const Homography& t, float n) noexcept {
    // The order is top left, top right, bottom right, bottom left in module space. The unit square
    // in refine uses the same order, and the two must stay in step or the homography would twist
    // the grid.
    return {qr_detect::map_point(t, 0, 0), qr_detect::map_point(t, n, 0),
            qr_detect::map_point(t, n, n), qr_detect::map_point(t, 0, n)};
}

// A projective transform can throw a far corner to infinity even when the modules near the centre
// map well, so this is asked before a polygon is built.
bool finite_corners(const std::array<qr_detect::Point, 4>& corners) noexcept {
    for (const auto& p : corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

Detection make_detection(qr::Payload&& payload, const Quad& polygon, std::uint64_t hits) {
    return qr::to_detection("Aztec", std::move(payload), polygon, hits);
}

// A full-size symbol whose mode message was read but whose data did not decode, kept for a second
// try. The transform already has its origin at the grid's top-left corner, k and mirror are the
// orientation under which the mode was read, and error is the reference_error to improve on.
struct Refinement {
    Homography transform{};
    std::uint64_t size = 0;
    unsigned k = 0;
    float error = 0.0f;
    bool mirror = false;
};

// Holds references to the image, the regions, the flag and the ledger, so it must not outlive
// them. The outline cache takes the first width × height pixels, which requires an image at least
// that long; detect_image checks this before it builds a Reader.
struct Reader {
    const BinaryImage& image;
    regions::Regions& regions;
    bool& truncated;
    aztec::DecodeLedger& decodes;
    // A candidate's ring probes at several angles and scales mostly land on the same few blobs.
    component_geometry::OutlineCache outlines{image.pixels.first(image.width * image.height),
                                              image.width};

    // The data of the whole symbol, oriented.
    std::optional<qr::Payload> decode(const std::vector<std::uint8_t>& matrix, std::uint64_t n,
                                      unsigned k, bool mirror) {
        // The grid is turned upright before the ledger sees it, so the same modules reached
        // through another transform and another quarter turn give the same key and are not decoded
        // twice. An empty result can mean a failed decode, a grid known to fail, or a spent
        // budget.
        return decodes.decode(aztec::orient(matrix, n, k, mirror), n, truncated,
                              [n](std::span<const std::uint8_t> grid) {
                                  return aztec::decode_matrix(grid, n);
                              });
    }

    // The template's origin is the corner of its 9 × 9 modules, so the centred transform is moved
    // by half of 9. A result above limit means only that the fit is too poor; the exact count is
    // then not known.
    std::uint64_t templ(const Homography& centred, std::uint64_t limit) const {
        return template_error(image.pixels, image.width, image.height, shifted(centred, 4.5f),
                              limit);
    }

    // A ring with no usable outline and an outline with no usable quadrilateral both come back as
    // an empty list, so callers can simply loop.
    std::vector<Homography> ring(std::uint64_t f, const center_index::Entry& c, float angle,
                                 float module) {
        auto quads = ring_quads(image.pixels, image.width, image.height, f, truncated, c.x, c.y,
                                angle, module, &outlines);
        return quads ? std::move(*quads) : std::vector<Homography>{};
    }

    // Builds the candidate list in the order read tries it: perspective fits from ring outlines,
    // then plain rotations with the fits of ring 2, then rescaled copies. The order matters
    // because read stops at the first success and earlier failures use up the decode budget.
    std::vector<Homography> transforms(const center_index::Entry& c) {
        std::vector<Homography> list;
        // Outlines of the bull's-eye rings.
        for (float degrees : {0.0f, 30.0f, 60.0f}) {
            const float a = degrees * kDegree;
            // c.module was measured along the image axes, where a turned square is cut obliquely
            // and looks wider. Multiplying by the larger of |cos| and |sin| undoes that: 6 pixels
            // measured at 30 degrees become 6 × 0.866 ≈ 5.2.
            const float m = c.module * std::fmax(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
            for (float g : {1.0f, 0.8f, 1.2f}) {
                for (std::uint64_t f : {3u, 5u, 2u}) {
                    for (const Homography& t : ring(f, c, a, m * g)) {
                        // Up to 8 of the 81 template modules may disagree. The fits that pass are
                        // then compared with those already listed, since different probes often
                        // land on the same blob and would otherwise repeat the same sampling work.
                        if (templ(t, 8) > 8) continue;
                        const bool known = std::any_of(list.begin(), list.end(), [&](const auto& e) {
                            return same_place(e, t, 0.3f * m * g);
                        });
                        if (!known) list.push_back(t);
                    }
                }
            }
        }
        // Rotation search against the bull's-eye template.
        struct Rotation {
            std::uint64_t mismatches;
            float angle;
            float module;
        };
        std::vector<Rotation> rotations;
        // The bull's-eye looks the same after a quarter turn, so 0 to 87 degrees is enough; which
        // way is up is settled later by the orientation marks. Thirty angles at three module sizes
        // make 90 template tests per centre.
        for (int degrees = 0; degrees < 90; degrees += 3) {
            const float a = static_cast<float>(degrees) * kDegree;
            const float base =
                c.module * std::fmax(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
            for (float g : {1.0f, 0.9f, 1.1f}) {
                const float ms = base * g;
                const std::uint64_t e = templ(similarity(c.x, c.y, a, ms), 12);
                if (e <= 12) rotations.push_back({e, a, ms});
            }
        }
        // The stable sort keeps ties in search order, smaller angle first and the unscaled module
        // before 0.9 and 1.1, so the cut below picks the same rotations on each run.
        std::stable_sort(rotations.begin(), rotations.end(),
                         [](const Rotation& a, const Rotation& b) { return a.mismatches < b.mismatches; });
        if (rotations.size() > kMaxRotations) {
            truncated = true;
            rotations.resize(kMaxRotations);
        }
        for (const Rotation& r : rotations) {
            // The plain rotation is listed as it is, having passed the template with at most 12
            // mismatches. The ring 2 fits that follow add perspective and are listed without a
            // template test or a search for duplicates.
            list.push_back(similarity(c.x, c.y, r.angle, r.module));
            for (const Homography& t : ring(2, c, r.angle, r.module)) list.push_back(t);
        }
        // Slightly smaller and larger module sizes of everything found so far.
        const std::size_t collected = list.size();
        // A small size error in the bull's-eye grows with distance: 2.5 % off is about 1.9 modules
        // at the edge of a 151-module grid, 75.5 modules from the centre. The length is taken
        // before the loop so that the copies appended here are not scaled again.
        for (float f : {0.975f, 1.025f, 0.95f, 1.05f, 0.92f, 1.08f}) {
            for (std::size_t i = 0; i < collected; ++i) {
                const Homography t = scaled(list[i], f);
                if (templ(t, 8) <= 8) list.push_back(t);
            }
        }
        return list;
    }

    std::optional<std::vector<std::uint8_t>> sample(const Homography& t, std::uint64_t n,
                                                    float offset = 0.0f) const {
        return qr_detect::sample(image.pixels, image.width, image.height, n, t, offset);
    }

    // An 11 × 11 core whose orientation marks and check words pass can still be something else
    // (the bull's-eye of a MaxiCode symbol passes now and then): a real rune reads the same when
    // sampled a little off the module centres, either way.
    bool rune_confirmed(const Homography& t, unsigned k, bool mirror,
                        const qr::Payload& rune) const {
        // Both offset samples must decode under the same turn and mirror and give the same bytes;
        // a failed sample also rejects the rune.
        for (float offset : {-0.12f, 0.12f}) {
            const auto m = sample(t, 11, offset);
            if (!m) return false;
            const auto again = aztec::decode_rune(aztec::orient(*m, 11, k, mirror), 11);
            if (!again || again->bytes != rune.bytes) return false;
        }
        return true;
    }

    // The core is 11 modules wide, so its corner lies 5.5 modules from the centre. Rune decodes do
    // not go through the ledger: they cost no budget, and repeated grids are read again.
    std::optional<Detection> try_rune(const Homography& centred, std::uint64_t hits) const {
        const Homography t = shifted(centred, 5.5f);
        const auto m = sample(t, 11);
        if (!m) return std::nullopt;
        for (bool mirror : {false, true}) {
            for (unsigned k = 0; k < 4; ++k) {
                // orientation_valid tolerates two wrong marks, so more than one turn or mirror can
                // pass; the search therefore goes on when the decode or the confirmation fails.
                if (!aztec::orientation_valid(*m, 11, aztec::kCompactRing, k, mirror)) continue;
                auto p = aztec::decode_rune(aztec::orient(*m, 11, k, mirror), 11);
                if (!p || !rune_confirmed(t, k, mirror, *p)) continue;
                const auto corners = grid_corners(t, 11.0f);
                if (!finite_corners(corners)) continue;
                return make_detection(std::move(*p), polygon_of(corners), hits);
            }
        }
        return std::nullopt;
    }

    std::optional<Detection> try_symbol(const Homography& centred, std::uint64_t hits,
                                        std::vector<Refinement>& refinements) {
        // The mode ring has radius 7 in full-size symbols and 5 in compact ones, so a core of 2 ×
        // 7 + 1 = 15 modules holds either, and one sample serves both readings.
        const auto core = sample(shifted(centred, 7.5f), 15);
        if (!core) return std::nullopt;
        for (bool mirror : {false, true}) {
            for (unsigned k = 0; k < 4; ++k) {
                if (!aztec::orientation_valid(*core, 15, aztec::kCompactRing, k, mirror) &&
                    !aztec::orientation_valid(*core, 15, aztec::kFullRing, k, mirror))
                    continue;
                const auto oriented = aztec::orient(*core, 15, k, mirror);
                for (bool compact : {true, false}) {
                    // A core may yield a mode message under both readings, so each is followed
                    // through to the data. The layer count then fixes the side: 4 compact layers
                    // give 4 × 4 + 11 = 27 modules, and the origin moves by 13.5.
                    const auto mode = aztec::read_mode(oriented, 15, compact);
                    if (!mode) continue;
                    const std::uint64_t n = compact ? aztec::compact_size(mode->layers)
                                                    : aztec::full_size(mode->layers);
                    const Homography t = shifted(centred, static_cast<float>(n) / 2.0f);
                    const auto matrix = sample(t, n);
                    if (!matrix) continue;
                    const auto corners = grid_corners(t, static_cast<float>(n));
                    if (!finite_corners(corners)) continue;
                    const Quad polygon = polygon_of(corners);
                    // The region is recorded before the data is decoded, so a symbol that was
                    // located but could not be read is still reported to regions.
                    regions.add("Aztec", polygon, hits, 1.0f);
                    if (auto p = decode(*matrix, n, k, mirror))
                        return make_detection(std::move(*p), polygon, hits);
                    // Compact symbols have no reference grid. Above a side of 34 the half side is
                    // at least 17, so grid lines also run 16 modules from the centre, far enough
                    // out to guide a correction of the corners. An error of 0.35 or more is taken
                    // as too poor a start.
                    if (!compact && n > 34) {
                        const float e = reference_error(image.pixels, image.width, image.height,
                                                        t, n);
                        if (e < 0.35f) refinements.push_back({t, n, k, e, mirror});
                    }
                }
            }
        }
        return std::nullopt;
    }

    // Moves the four grid corners one coordinate at a time while the reference grid fits
    // better, with ever finer steps.
    std::optional<Detection> refine(const Refinement& r, float module, std::uint64_t hits) {
        // Works by coordinate descent. One pass makes 4 corners × 2 axes × 2 directions = 16
        // trials, and up to three passes at each of four step sizes give at most 192 grid
        // evaluations. With a module of 5 pixels the steps are 4, 2, 1 and 0.5 pixels.
        const float n = static_cast<float>(r.size);
        const std::array<qr_detect::Point, 4> square{{{0, 0}, {n, 0}, {n, n}, {0, n}}};
        auto best = grid_corners(r.transform, n);
        Homography best_t = r.transform;
        float e = r.error;
        for (float factor : {0.8f, 0.4f, 0.2f, 0.1f}) {
            const float step = factor * module;
            for (int pass = 0; pass < 3; ++pass) {
                bool improved = false;
                for (int corner = 0; corner < 4; ++corner) {
                    for (int axis = 0; axis < 2; ++axis) {
                        for (float delta : {-step, step}) {
                            // Each trial starts from the best corners so far, so a move accepted a
                            // moment ago is already part of it.
                            auto trial = best;
                            (axis == 0 ? trial[corner].x : trial[corner].y) += delta;
                            const auto t = qr_detect::homography(square, trial);
                            if (!t) continue;
                            const float e2 = reference_error(image.pixels, image.width,
                                                             image.height, *t, r.size);
                            // The margin of 0.0001 keeps rounding noise from counting as progress
                            // and using up passes. best, best_t and e must change together: the
                            // sample uses the transform and the polygon uses the corners.
                            if (e2 + 0.0001f < e) {
                                e = e2;
                                best = trial;
                                best_t = *t;
                                improved = true;
                            }
                        }
                    }
                }
                if (!improved) break;
            }
        }
        const auto matrix = sample(best_t, r.size);
        if (!matrix || !finite_corners(best)) return std::nullopt;
        // If the refined grid has the same modules as one that already failed at this centre, the
        // ledger turns it down without spending budget.
        auto p = decode(*matrix, r.size, r.k, r.mirror);
        if (!p) return std::nullopt;
        return make_detection(std::move(*p), polygon_of(best), hits);
    }

    std::optional<Detection> read(const center_index::Entry& c) {
        // Must come before the first decode for this centre, since it clears the grids remembered
        // as failed at the previous one. The budget is not reset.
        decodes.next_centre();
        const auto list = transforms(c);
        std::vector<Refinement> refinements;
        for (const Homography& t : list) {
            if (auto d = try_rune(t, c.hits)) return d;
            if (auto d = try_symbol(t, c.hits, refinements)) return d;
        }
        // Refinement waits until all the plain transforms have failed because it is far more
        // costly per grid. The best-fitting grids go first and the rest are cut. At most one
        // detection is returned for a centre.
        std::stable_sort(refinements.begin(), refinements.end(),
                         [](const Refinement& a, const Refinement& b) { return a.error < b.error; });
        if (refinements.size() > kMaxRefinements) {
            truncated = true;
            refinements.resize(kMaxRefinements);
        }
        for (const Refinement& r : refinements) {
            if (auto d = refine(r, c.module, c.hits)) return d;
        }
        return std::nullopt;
    }
};

// Compares the centre with the mean of the four corners, within three modules: 12 pixels for a
// module of 4. The list also holds finds from earlier binarizations, so a symbol already read is
// not searched again in the next image.
bool near_detection(const center_index::Entry& c, const std::vector<Detection>& detections) {
    for (const Detection& d : detections) {
        const float mx = (d.polygon[0] + d.polygon[2] + d.polygon[4] + d.polygon[6]) / 4.0f;
        const float my = (d.polygon[1] + d.polygon[3] + d.polygon[5] + d.polygon[7]) / 4.0f;
        if (std::hypot(c.x - mx, c.y - my) < 3.0f * c.module) return true;
    }
    return false;
}

}  // namespace

// Gives the transform that maps (u, v) to where t maps (u - s, v - s). Expanding the products
// changes only the constants: each numerator loses s times the sum of its two factors, and the
// denominator's constant becomes d. Dividing by d makes that constant 1 again. With s = 4.5,
// module point (4.5, 4.5) lands where the origin did.
Homography shifted(const Homography& t, float s) noexcept {
    const float d = 1.0f - s * (t[6] + t[7]);
    Homography out{t[0], t[1], t[2] - s * (t[0] + t[1]), t[3], t[4], t[5] - s * (t[3] + t[4]),
                   t[6], t[7]};
    for (float& v : out) v /= d;
    return out;
}

// Maps (u, v) to where t maps (f·u, f·v), so the grid grows about the module origin. Use it on
// centred transforms, before shifted: with the origin at a corner the bull's-eye would slide away.
// The projective terms are scaled as well, which keeps the perspective consistent.
Homography scaled(const Homography& t, float f) noexcept {
    return {t[0] * f, t[1] * f, t[2], t[3] * f, t[4] * f, t[5], t[6] * f, t[7] * f};
}

std::optional<CrossHit> cross(std::span<const std::uint8_t> image, std::uint64_t width,
                              std::uint64_t height, std::uint64_t x, std::uint64_t y,
                              bool vertical, float module_estimate) {
    // The length is tested by division because width * height could overflow; width must be known
    // to be nonzero first.
    if (width == 0 || x >= width || y >= height || image.size() / width < height) return std::nullopt;
    return cross_section(BinaryPixels{image, width}, width, height, x, y, vertical,
                         module_estimate);
}

namespace center_index {

// Cells are 32 pixels wide, rounded up: a width of 100 gives 4 columns. There is at least one row
// and column, so the clamps to cols_ - 1 and rows_ - 1 cannot wrap. cells_ is sized from cols_ and
// rows_, which must therefore be declared before it.
Index::Index(std::uint64_t width, std::uint64_t height)
    : cols_(std::max<std::uint64_t>(1, (width + 31) / 32)),
      rows_(std::max<std::uint64_t>(1, (height + 31) / 32)),
      cells_(cols_ * rows_) {}

std::uint64_t Index::col_of(float x) const noexcept {
    // Coordinates left of the image, and NaN, fall into column 0, and those past the right edge
    // into the last one. Searches clamp the same way, so a centre outside the image can still be
    // found.
    return std::min(saturate_cast<std::uint64_t>(std::fmax(x, 0.0f)) / 32, cols_ - 1);
}

std::uint64_t Index::row_of(float y) const noexcept {
    return std::min(saturate_cast<std::uint64_t>(std::fmax(y, 0.0f)) / 32, rows_ - 1);
}

std::uint64_t Index::cell_of(float x, float y) const noexcept {
    return row_of(y) * cols_ + col_of(x);
}

// Either merges a sighting into a known centre closer than radius or adds a new one. All cells
// touched by the square around the point are searched, and the lowest index wins, so the outcome
// does not depend on the order of entries within the cells.
void Index::insert(float x, float y, float module, float radius) {
    std::optional<std::uint64_t> found;
    for (std::uint64_t r = row_of(y - radius); r <= row_of(y + radius); ++r) {
        for (std::uint64_t c = col_of(x - radius); c <= col_of(x + radius); ++c) {
            for (std::uint64_t i : cells_[r * cols_ + c]) {
                const Entry& e = entries_[i];
                if (closer_than(e.x - x, e.y - y, radius) && (!found || i < *found)) found = i;
            }
        }
    }
    if (!found) {
        entries_.push_back({1, x, y, module});
        // The cells hold indices rather than pointers because entries_ may move its storage as it
        // grows.
        cells_[cell_of(x, y)].push_back(entries_.size() - 1);
        return;
    }
    // Position and module are running means weighted by the earlier hits: three hits at x = 100
    // and a new one at 104 give (104 + 300) / 4 = 101. The old cell has to be worked out before x
    // and y change.
    Entry& e = entries_[*found];
    const std::uint64_t old_cell = cell_of(e.x, e.y);
    const float h = static_cast<float>(e.hits);
    e.x = (x + e.x * h) / (h + 1.0f);
    e.y = (y + e.y * h) / (h + 1.0f);
    e.module = (module + e.module * h) / (h + 1.0f);
    ++e.hits;
    const std::uint64_t new_cell = cell_of(e.x, e.y);
    // The mean can drift across a cell border. The index must then move along with it, or later
    // searches near the new position would miss the centre and list it twice.
    if (new_cell != old_cell) {
        auto& list = cells_[old_cell];
        list.erase(std::find(list.begin(), list.end(), *found));
        cells_[new_cell].push_back(*found);
    }
}

}  // namespace center_index

bool has_oblique_rings(std::span<const std::uint8_t> image, std::uint64_t width,
                       std::uint64_t height, const center_index::Entry& candidate,
                       std::uint64_t required_changes) {
    if (width == 0 || image.size() / width < height) return false;
    return oblique_rings(BinaryPixels{image, width}, width, height, candidate.x, candidate.y,
                         candidate.module, required_changes);
}

// Returns the exact number of mismatches up to limit, or limit + 1 once it is exceeded. 81, the
// whole template, stands for an unusable image or a module outside it, so callers with a lower
// limit see that as a failure without a separate test.
std::uint64_t template_error(std::span<const std::uint8_t> image, std::uint64_t width,
                             std::uint64_t height, const Homography& transform,
                             std::uint64_t limit) {
    if (width == 0 || image.size() / width < height) return 81;
    const float width_f = static_cast<float>(width), height_f = static_cast<float>(height);
    // A float is at least 0 exactly when its floor is, lies below the whole number width exactly
    // when its floor does, and from 0 on truncates to its floor. The image holds width x height
    // bytes, so both sides are below 2^63 and the signed conversion truncates alike.
    auto inside = [&](qr_detect::Point p) {
        return p.x >= 0.0f && p.y >= 0.0f && p.x < width_f && p.y < height_f;
    };
    auto dark_at = [&](qr_detect::Point p) {
        return pixel_dark(image, width, static_cast<std::uint64_t>(static_cast<std::int64_t>(p.x)),
                          static_cast<std::uint64_t>(static_cast<std::int64_t>(p.y)));
    };
    // The rotated squares of the centre scores have no projective part: their denominator is
    // exactly 1 at every module centre (a product of zero and a finite coordinate is a zero), and
    // a division by 1 changes nothing, so such rows are mapped without the two divisions.
    const bool affine = transform[6] == 0.0f && transform[7] == 0.0f;
    auto affine_at = [&](float u, float v) -> qr_detect::Point {
        return {transform[0] * u + transform[1] * v + transform[2],
                transform[3] * u + transform[4] * v + transform[5]};
    };
    // Either coordinate of an affine map is a rounded sum of rounded products, so it moves one
    // way only as u grows and one way only as v grows (rounding keeps order): over the grid it is
    // largest and smallest at corner modules. With the four corners inside, every module is, and
    // the count needs no bound tests.
    const bool all_inside = affine && inside(affine_at(0.5f, 0.5f)) && inside(affine_at(8.5f, 0.5f)) &&
                            inside(affine_at(0.5f, 8.5f)) && inside(affine_at(8.5f, 8.5f));
    std::uint64_t wrong = 0;
    for (int i = 0; i < 9; ++i) {
        const float v = static_cast<float>(i) + 0.5f;
        std::array<qr_detect::Point, 9> row;
        if (affine) {
            for (int k = 0; k < 9; ++k)
                row[static_cast<std::size_t>(k)] = affine_at(static_cast<float>(k) + 0.5f, v);
        } else {
            for (int k = 0; k < 9; ++k)
                row[static_cast<std::size_t>(k)] = qr_detect::map_point(transform, static_cast<float>(k) + 0.5f, v);
        }
        for (int k = 0; k < 9; ++k) {
            const auto p = row[static_cast<std::size_t>(k)];
            if (!all_inside && !inside(p)) return 81;
            // Counted without a branch: on a busy image a mismatch is a coin toss.
            wrong += kBullseyeDark[static_cast<std::size_t>(9 * i + k)] != dark_at(p) ? 1 : 0;
            // Stopping here saves most of the work on hopeless positions, since callers ask only
            // whether the count stays within their limit.
            if (wrong > limit) return limit + 1;
        }
    }
    return wrong;
}

// Follows one bull's-eye ring as a connected blob and fits quadrilaterals to it. It steps ring
// modules from the centre along angle, takes the blob under that pixel and returns centred
// transforms. Nothing is returned when the start pixel is unusable or no outline fits; an empty
// list means an outline without a usable quadrilateral.
std::optional<std::vector<Homography>> ring_quads(std::span<const std::uint8_t> image,
                                                  std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t ring, bool& truncated,
                                                  float center_x, float center_y, float angle,
                                                  float module,
                                                  component_geometry::OutlineCache* outlines) {
    if (width == 0 || image.size() / width < height) return std::nullopt;
    const float f = static_cast<float>(ring);
    const float sx = center_x + f * module * std::cos(angle);
    const float sy = center_y + f * module * std::sin(angle);
    // Written as a negation so that NaN coordinates are rejected along with those outside the
    // image.
    if (!(sx >= 0.0f && sy >= 0.0f && sx < static_cast<float>(width) &&
          sy < static_cast<float>(height)))
        return std::nullopt;
    const std::uint64_t px = saturate_cast<std::uint64_t>(sx);
    const std::uint64_t py = saturate_cast<std::uint64_t>(sy);
    // Even rings are dark and odd ones light. A start pixel of the wrong colour belongs to another
    // ring, whose outline would give the wrong scale.
    if (pixel_dark(image, width, px, py) != (ring % 2 == 0)) return std::nullopt;

    // Half the side of the search box. An upright ring ends ring + 0.5 modules out; the box goes
    // to ring + 2 modules and two pixels more, then is clipped to the image. Ring 2 with a module
    // of 4 gives 16 + 2 = 18 pixels.
    const std::int64_t w = saturate_cast<std::int64_t>(std::ceil(module * (f + 2.0f))) + 2;
    auto low = [&](float c) {
        return static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, saturate_cast<std::int64_t>(std::floor(c)) - w));
    };
    auto high = [&](float c, std::uint64_t limit) {
        const std::int64_t v = saturate_cast<std::int64_t>(std::ceil(c)) + w;
        return v < 0 ? 0 : std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(v));
    };
    const component_geometry::Box box{low(center_x), low(center_y), high(center_x, width),
                                      high(center_y, height)};
    // A ring f modules out has (2f + 1)² - (2f - 1)² = 8f modules. Ring 2 with a module of 4 is
    // expected to cover 8 × 2 × 16 = 256 pixels and is accepted from 128 to 448, which shuts out
    // specks and rings that have run into their surroundings.
    const float area = 8.0f * f * module * module;
    const component_geometry::AreaLimits limits{0.5f * area, 1.75f * area};
    const auto outline =
        outlines ? outlines->outline(px, py, box, limits)
                 : component_geometry::outline(image.first(width * height), width, px, py, box, limits);
    if (!outline) return std::nullopt;

    // The fitted quadrilateral is taken as the outer edge of the ring, half a module beyond the
    // ring's module centres. Because the square is symmetric about zero, the resulting transforms
    // have their origin at the bull's-eye centre.
    const float r = f + 0.5f;
    const std::array<qr_detect::Point, 4> square{{{-r, -r}, {r, -r}, {r, r}, {-r, r}}};
    std::vector<Homography> out;
    for (const auto& q : {dm_detect::quad(*outline), dm_detect::enclosing_quad(*outline, truncated, 0.0f)}) {
        if (!q) continue;
        if (auto h = qr_detect::homography(square, *q)) out.push_back(*h);
    }
    return out;
}

namespace reference_points {

// Lists the modules whose colour is fixed by the bull's-eye and the reference grid, built once per
// size and kept for the life of the program. call_once lets threads share the table, and the
// returned reference stays valid. Slots are size / 2, so callers must pass odd sides, as Aztec
// symbols have: 37 uses slot 18, and 36 would share it.
const std::vector<Point>& grid(std::uint64_t size) {
    ensure(size <= kLargestSize, "Aztec reference grid beyond the largest symbol");
    static std::array<std::once_flag, kLargestSize / 2 + 1> once;
    static std::array<std::vector<Point>, kLargestSize / 2 + 1> grids;
    const std::uint64_t slot = size / 2;
    std::call_once(once[slot], [&] {
        std::vector<Point>& list = grids[slot];
        const std::int64_t n = static_cast<std::int64_t>(size), half = n / 2;
        for (std::int64_t j = 0; j < n; ++j) {
            for (std::int64_t k = 0; k < n; ++k) {
                const std::int64_t c = j - half, f = k - half;
                const std::int64_t r = std::max(std::abs(c), std::abs(f));
                const float x = static_cast<float>(k) + 0.5f, y = static_cast<float>(j) + 0.5f;
                // Distances are counted from the centre module. Rings 5 to 7 are left out. From
                // ring 8 on, each 16th row and column alternates, dark at even distance along the
                // line: 16 rows down and 3 columns across is light. At a crossing both distances
                // are even, so both branches would say dark.
                if (r < 5) {
                    list.push_back({x, y, r % 2 == 0});
                } else if (r >= 8 && c % 16 == 0) {
                    list.push_back({x, y, f % 2 == 0});
                } else if (r >= 8 && f % 16 == 0) {
                    list.push_back({x, y, c % 2 == 0});
                }
            }
        }
    });
    return grids[slot];
}

}  // namespace reference_points

// The mean disagreement over the fixed modules, from 0 for a perfect fit to 1. Pixels are blended
// bilinearly, so the value changes with shifts smaller than a pixel; refine needs that to see
// progress from its finest steps.
float reference_error(std::span<const std::uint8_t> image, std::uint64_t width,
                      std::uint64_t height, const Homography& transform, std::uint64_t size) {
    const auto& points = reference_points::grid(size);
    if (points.empty()) return 1.0f;
    const bool usable = width > 0 && image.size() / width >= height;
    float total = 0.0f;
    for (const auto& pt : points) {
        const auto p = qr_detect::map_point(transform, pt.x, pt.y);
        // Pixel centres lie at half coordinates, so taking off 0.5 makes the whole part name the
        // upper-left of the four pixels to blend and the fraction their weights.
        const float x = p.x - 0.5f, y = p.y - 0.5f;
        const float fx = std::floor(x), fy = std::floor(y);
        // All four neighbours must lie inside, hence the + 1. A point that fails this, or maps to
        // NaN, costs a full 1, so refinement gains nothing by pushing the grid off the image.
        if (!usable || !(fx >= 0.0f && fy >= 0.0f && fx + 1.0f < static_cast<float>(width) &&
                         fy + 1.0f < static_cast<float>(height))) {
            total += 1.0f;
            continue;
        }
        const std::uint64_t ix = saturate_cast<std::uint64_t>(fx);
        const std::uint64_t iy = saturate_cast<std::uint64_t>(fy);
        const float ax = x - fx, ay = y - fy;
        auto at = [&](std::uint64_t cx, std::uint64_t cy) {
            return image[cy * width + cx] != 0 ? 1.0f : 0.0f;
        };
        const float top = at(ix, iy) * (1.0f - ax) + at(ix + 1, iy) * ax;
        const float bottom = at(ix, iy + 1) * (1.0f - ax) + at(ix + 1, iy + 1) * ax;
        const float v = top * (1.0f - ay) + bottom * ay;
        // A point halfway between a dark and a light pixel blends to 0.5 and adds 0.5 whichever
        // colour is expected.
        total += pt.dark ? 1.0f - v : v;
    }
    return total / static_cast<float>(points.size());
}

std::vector<center_index::Entry> merge_centres(const center_index::Index& single,
                                               const center_index::Index& both) {
    // The centres of single come first and stay unchanged; those of both are added only when no
    // listed centre matches. The tolerance follows the new centre: for a module of 5, less than 1
    // pixel away and a module within 5 %.
    std::vector<center_index::Entry> out = single.entries();
    auto same = [](const center_index::Entry& c, const center_index::Entry& e) {
        return closer_than(c.x - e.x, c.y - e.y, 0.2f * e.module) &&
               std::fabs(c.module / e.module - 1.0f) < 0.05f;
    };
    // The listed centres in cells, so that a centre of `both` is compared with those near it only:
    // on a busy image (noise) both lists are long. The few too far out for a cell are compared
    // with every centre.
    constexpr float kCell = 32.0f;
    constexpr float kFar = 1e9f;
    auto cell = [&](float v) { return static_cast<std::int64_t>(std::floor(v / kCell)); };
    // Two cells may share a key. That only lengthens the list to look through, because each centre
    // found is still tested with same.
    auto key = [](std::int64_t cx, std::int64_t cy) {
        return static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(cy);
    };
    // False for NaN as well as for huge values, which keeps the conversion to a cell number within
    // the integer range.
    auto near = [](float x, float y) { return std::fabs(x) < kFar && std::fabs(y) < kFar; };
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells;
    std::vector<std::size_t> unplaced;
    auto place = [&](std::size_t i) {
        if (near(out[i].x, out[i].y)) cells[key(cell(out[i].x), cell(out[i].y))].push_back(i);
        else unplaced.push_back(i);
    };
    for (std::size_t i = 0; i < out.size(); ++i) place(i);
    auto look = [&](const center_index::Entry& e, const std::vector<std::size_t>& list) {
        return std::any_of(list.begin(), list.end(), [&](std::size_t i) { return same(out[i], e); });
    };
    auto anywhere = [&](const center_index::Entry& e) {
        return std::any_of(out.begin(), out.end(), [&](const auto& c) { return same(c, e); });
    };
    for (const auto& e : both.entries()) {
        const float r = 0.2f * e.module;
        bool listed = false;
        if (!near(e.x, e.y) || !(r < kFar)) {
            listed = anywhere(e);
        } else if (r > 0.0f) {
            // One cell of margin on every side keeps the cells' rounding from hiding a match.
            const std::int64_t x0 = cell(e.x - r) - 1, x1 = cell(e.x + r) + 1;
            const std::int64_t y0 = cell(e.y - r) - 1, y1 = cell(e.y + r) + 1;
            // When the square covers more cells than there are centres, comparing with all of them
            // is cheaper. A radius of 100 around (1000, 1000) spans cells 27 to 35 each way,
            // margin included: 81 lookups, worthwhile only from 81 listed centres on.
            if (static_cast<std::uint64_t>((x1 - x0 + 1) * (y1 - y0 + 1)) > out.size()) {
                listed = anywhere(e);
            } else {
                listed = look(e, unplaced);
                for (std::int64_t cy = y0; cy <= y1 && !listed; ++cy) {
                    for (std::int64_t cx = x0; cx <= x1 && !listed; ++cx) {
                        const auto found = cells.find(key(cx, cy));
                        if (found != cells.end()) listed = look(e, found->second);
                    }
                }
            }
        }
        if (!listed) {
            // The added centre is placed at once, so later centres of both are compared with it
            // and near-duplicates within that list are dropped too.
            out.push_back(e);
            place(out.size() - 1);
        }
    }
    return out;
}

std::vector<TemplateScore> template_scores(const std::vector<center_index::Entry>& entries,
                                           std::span<const std::uint8_t> image,
                                           std::uint64_t width, std::uint64_t height) {
    // Cosine and sine of 0, 15, … 75 degrees in single precision, fixed so that the order of
    // the centres never depends on a platform's maths library.
    struct Turn {
        float cos, sin;
    };
    static constexpr Turn kTurns[6] = {{1.0f, 0.0f},
                                       {0.9659258f, 0.25881904f},
                                       {0.8660254f, 0.5f},
                                       {0.70710677f, 0.70710677f},
                                       {0.49999997f, 0.86602545f},
                                       {0.25881907f, 0.9659258f}};
    std::vector<TemplateScore> out;
    out.reserve(entries.size());
    for (const auto& c : entries) {
        // Starting at 81 lets the first turn be counted in full. The best count then becomes the
        // limit for the next turn, and a turn that exceeds it returns more than best and leaves it
        // alone.
        std::uint64_t best = 81;
        for (const Turn& turn : kTurns) {
            // The module measured along the image axes is the true one over the larger of the two.
            const float s = c.module * std::fmax(turn.cos, turn.sin);
            const auto t = shifted(similarity(c.x, c.y, turn.cos, turn.sin, s), 4.5f);
            // Counting past the best turn so far cannot change the minimum.
            best = std::min(best, template_error(image, width, height, t, best));
        }
        // One score is written per entry and in the same order; detect_image pairs scores and
        // candidates by index.
        out.push_back({best, c.hits, out.size()});
    }
    return out;
}

void detect_image(const BinaryImage& image, regions::Regions& regions,
                  std::vector<Detection>& detections, bool& truncated) {
    // A ledger of its own gives this call the full decode budget. detect uses the other overload
    // so that its passes draw on one budget.
    aztec::DecodeLedger decodes(kDecodeBudget);
    detect_image(image, regions, detections, truncated, decodes);
}

void detect_image(const BinaryImage& image, regions::Regions& regions,
                  std::vector<Detection>& detections, bool& truncated,
                  aztec::DecodeLedger& decodes) {
    const std::uint64_t width = image.width, height = image.height;
    // The pixel length is checked here once for the whole pass; the row scan and the Reader's
    // outline cache build on it.
    if (width == 0 || height == 0 || image.pixels.size() / width < height) return;
    const auto pixels = image.pixels;
    // About 600 rows are scanned in a tall image: a height of 2400 takes each fourth row, and
    // below 1200 none is skipped.
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 600);
    center_index::Index a(width, height), b(width, height);
    DarkColumns columns(width);
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t y = 0; y < height; y += step) {
        image.row_offsets(y, offsets);
        search_row(BinaryPixels{pixels, width}, width, height, y, offsets, a, b, columns);
    }

    std::vector<center_index::Entry> candidates = merge_centres(a, b);
    std::erase_if(candidates, [&](const center_index::Entry& c) {
        // The diagonal walks first: they are the cheaper test.
        return !has_oblique_rings(pixels, width, height, c, 3) ||
               !image.two_directions(c.x, c.y, 5.0f * c.module);
    });

    const auto scores = template_scores(candidates, pixels, width, height);
    struct Scored {
        std::uint64_t score;
        center_index::Entry entry;
    };
    std::vector<Scored> scored;
    scored.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) scored.push_back({scores[i].score, candidates[i]});
    // Fewest template mismatches first, then most hits, then the merged order. The ranking decides
    // which centres survive the cut and which get to spend the decode budget before it runs out.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& l, const Scored& r) {
        if (l.score != r.score) return l.score < r.score;
        return l.entry.hits > r.entry.hits;
    });
    if (scored.size() > kMaxCandidates) {
        truncated = true;
        scored.resize(kMaxCandidates);
    }

    Reader reader{image, regions, truncated, decodes};
    for (const Scored& s : scored) {
        // Checked inside the loop because detections grows: once a symbol is read, the remaining
        // centres near its middle are skipped.
        if (near_detection(s.entry, detections)) continue;
        if (auto d = reader.read(s.entry)) detections.push_back(std::move(*d));
    }
}

std::pair<std::vector<Detection>, bool> detect(std::uint64_t width, std::uint64_t height,
                                               regions::Regions& regions,
                                               binarization::Images& images) {
    std::vector<Detection> detections;
    bool truncated = false;
    if (width == 0 || height == 0) return {std::move(detections), truncated};
    // Declared outside the loop so that all binarizations share one budget; what a busy early
    // image spends is gone for the later ones.
    aztec::DecodeLedger decodes(kDecodeBudget);
    // Must stay the same formula as in detect_image, which asks for the runs of rows 0, step, 2 ·
    // step and so on.
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 600);
    for (std::size_t i = 0; i < 4; ++i) {
        // When the local and global images are equal, the odd-numbered ones are skipped and two
        // passes remain.
        if (i % 2 == 1 && images.local_equals_global()) continue;
        const auto source = images.get_with_runs(i, step);
        const auto pixels = source.image;
        const binarization::RunCache& runs = source.runs;
        // The two callbacks capture pixels and runs by reference, so this image is usable only
        // within the current turn of the loop.
        BinaryImage image{
            pixels, width, height,
            [&](std::uint64_t y, std::vector<std::uint64_t>& out) {
                runs.row_into(pixels, width, y, out);
            },
            [&](float cx, float cy, float radius) {
                return binarization::has_two_directions(pixels, width, height, cx, cy, radius);
            }};
        detect_image(image, regions, detections, truncated, decodes);
    }
    return {std::move(detections), truncated};
}

}  // namespace brontive::multiformat::aztec_detect
