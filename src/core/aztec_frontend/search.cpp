/*
 * Reads Aztec runes and symbols around bull's-eye centres of one binary image.
 * threshold_candidates takes or scans the centres, ranks them and runs a Centre on each one not
 * already covered by a detection. A Centre gathers transforms, tries each as a rune and as a whole
 * symbol, and then falls back on grey refinement, corner refits and bent grids. The order matters
 * because the failed symbol attempts fill the lists that the later fallbacks use. Detections,
 * budgets and the truncated flag live in Search and carry over from centre to centre.
 */
#include "core/aztec_frontend/search.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/aztec_frontend/bullseye.h"
#include "core/aztec_frontend/curves.h"
#include "core/aztec_frontend/decoder.h"
#include "core/aztec_frontend/geometry.h"
#include "core/aztec_frontend/refinement.h"
#include "multiformat/aztec/decode.h"
#include "multiformat/geometry/grid.h"
#include "multiformat/qr/payload.h"
#include "support/numeric.h"

namespace brontive::aztec_frontend {
namespace {

namespace aztec_detect = multiformat::aztec_detect;
using multiformat::Detection;
using multiformat::Quad;
using multiformat::qr::Payload;
using multiformat::qr_detect::Point;
using multiformat::regions::Regions;

constexpr float kRadiansPerDegree = 0.017453292f;
// The first limit is per image, the others per centre. Cutting centres, rotations or refits sets
// `truncated`; kMaxScored merely limits how many transforms are scored for refinement.
constexpr std::size_t kMaxCentres = 64;
constexpr std::size_t kMaxRotations = 12;
constexpr std::size_t kMaxScored = 12;
constexpr std::size_t kMaxRefits = 6;
constexpr const char* kAztec = "Aztec";

// The transform moved so that (0, 0) is the corner of an n × n grid centred on the bull's-eye.
Transform rebased(const Transform& t, std::uint64_t n) noexcept {
    // The collected transforms have their origin at the bull's-eye centre, so for n = 9 that
    // centre becomes grid point (4.5, 4.5).
    return aztec_detect::shifted(t, static_cast<float>(n) / 2.0f);
}

float axis_module(float m, float angle) noexcept {
    // A row or column crosses a tilted stripe over a longer run than the stripe's width. At 30
    // degrees a measured 4 pixels stand for a module of 4 × 0.866, about 3.46.
    return m * std::fmax(std::fabs(std::cos(angle)), std::fabs(std::sin(angle)));
}

Transform rotation_template(float x, float y, float angle, float module) noexcept {
    const float c = std::cos(angle), s = std::sin(angle);
    // One grid step along x moves by module × (cos, sin) in the image, and the two zeros leave out
    // perspective.
    return {module * c, -(module * s), x, module * s, module * c, y, 0.0f, 0.0f};
}

std::optional<Quad> polygon_of(const Transform& t, std::uint64_t n) noexcept {
    const float s = static_cast<float>(n);
    const Point corners[4] = {{0, 0}, {s, 0}, {s, s}, {0, s}};
    Quad q{};
    for (int i = 0; i < 4; ++i) {
        const Point p = multiformat::qr_detect::map_point(t, corners[i].x, corners[i].y);
        // A corner that maps to infinity or NaN leaves no usable outline, so the whole polygon is
        // given up.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
        q[2 * i] = p.x;
        q[2 * i + 1] = p.y;
    }
    return q;
}

Point polygon_centre(const Quad& q) noexcept {
    // This is the mean of the corners, which under perspective is not exactly the image of the
    // symbol's centre.
    return {(q[0] + q[2] + q[4] + q[6]) / 4.0f, (q[1] + q[3] + q[5] + q[7]) / 4.0f};
}

struct Rotation {
    std::uint64_t error;
    float angle;
    float module;
};

// A large full symbol that did not decode, kept for refit. Its transform already has the grid
// origin at the symbol's corner, unlike those in transforms_.
struct Refit {
    Transform transform;
    std::uint64_t size;
    std::uint64_t rotation;
    float error;
    bool mirror;
};

// Orders the records by error, lowest first (stable), and keeps the first `cap` of them; a cut
// is reported in `truncated`.
template <class Record>
void keep_lowest_errors(std::vector<Record>& records, std::size_t cap, bool& truncated) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.error < b.error; });
    if (records.size() > cap) {
        truncated = true;
        records.resize(cap);
    }
}

// The work on one bull's-eye centre.
class Centre {
public:
    // The image, search, regions and memo are held by reference and must outlive the object.
    // next_centre is called here so that it comes before this centre's first decode.
    Centre(Search& search, const ImageRef& image, Regions& regions, geometry::QuadMemo& quads,
           const center_index::Entry& e)
        : s_(search), im_(image), regions_(regions), quads_(quads), x_(e.x), y_(e.y), m_(e.module),
          support_(e.hits), gray_{image.gray, image.width, image.height, image.variant} {
        s_.decodes.next_centre();
    }

    // Stages run in order and stop at the first that pushes a detection. The scaled copies need
    // the transforms of the two collectors before them, and recover needs the candidates retained
    // by failed symbol attempts.
    void run() {
        collect_ring_outlines();
        collect_rotation_templates();
        collect_scaled_copies();
        if (try_candidates()) return;
        if (refit()) return;
        if (auto d = curves::recover(gray_, retained_, support_, s_.bend_budget_0,
                                     s_.bend_budget_1, s_.bend_budget_2, s_.truncated)) {
            s_.detections.push_back(std::move(*d));
            return;
        }
        // A rune that needed corrections is reported only now, when no whole symbol was found
        // around the same centre.
        if (pending_) s_.detections.push_back(std::move(*pending_));
    }

private:
    // Callers pass as `cap` the very limit they compare the result against, so beyond it only the
    // fact of being too large matters.
    std::uint64_t template_error(const Transform& t, std::uint64_t cap) const {
        return aztec_frontend::template_error(im_.bits, im_.width, im_.height, rebased(t, 9), cap);
    }

    std::optional<std::vector<std::uint8_t>> sample(const Transform& t, std::uint64_t n,
                                                    float offset = 0.0f) const {
        return multiformat::qr_detect::sample(im_.bits, im_.width, im_.height, n, t, offset);
    }

    bool dark(std::int64_t px, std::int64_t py, bool& inside) const {
        // `inside` is reported apart from the colour because a false result alone could mean a
        // light pixel or one outside the image. The signs are checked before the casts to
        // unsigned.
        inside = px >= 0 && py >= 0 && static_cast<std::uint64_t>(px) < im_.width &&
                 static_cast<std::uint64_t>(py) < im_.height;
        return inside && im_.bits[static_cast<std::uint64_t>(py) * im_.width +
                                  static_cast<std::uint64_t>(px)] != 0;
    }

    // The search box around the centre, `z` pixels beyond it on every side, clipped to the image.
    geometry::Box box(std::int64_t z) const {
        // Far beyond any image, so the sums below cannot overflow.
        static constexpr std::int64_t kFar = std::int64_t{1} << 40;
        auto whole = [](float v) { return std::clamp(saturate_cast<std::int64_t>(v), -kFar, kFar); };
        z = std::clamp(z, -kFar, kFar);
        // Floor for the low side and ceiling for the high side keep a fractional centre covered: x
        // = 10.4 with z = 5 gives 5 up to 16, the end being exclusive.
        const std::int64_t fx = whole(std::floor(x_)), fy = whole(std::floor(y_));
        const std::int64_t cx = whole(std::ceil(x_)), cy = whole(std::ceil(y_));
        auto low = [&](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v - z)); };
        auto high = [&](std::int64_t v, std::uint64_t limit) {
            const std::int64_t e = v + z;
            // A negative end must become 0 before the cast, or it would turn into a huge unsigned
            // value and be clipped to the full width or height.
            return e <= 0 ? std::uint64_t{0} : std::min(limit, static_cast<std::uint64_t>(e));
        };
        return {low(fx), low(fy), high(cx, im_.width), high(cy, im_.height)};
    }

    // The transforms of one ring outline, from the square of half side a around the centre.
    template <class Keep>
    void ring_transforms(std::int64_t px, std::int64_t py, std::int64_t z,
                         geometry::AreaLimits limits, float a, Keep&& keep) {
        // The seed is cast to unsigned here, so callers must first have found it inside the image.
        const auto q = quads_.quads(static_cast<std::uint64_t>(px), static_cast<std::uint64_t>(py),
                                    box(z), limits, s_.truncated);
        if (!q) return;
        const std::array<Point, 4> square{{{-a, -a}, {a, -a}, {a, a}, {-a, a}}};
        // An outline gives up to two transforms. A quadrilateral may start at any corner of the
        // ring; the eight orientations tried later make up for the resulting turn or flip.
        for (const auto& quad : *q)
            if (auto t = multiformat::qr_detect::homography(square, quad)) keep(*t);
    }

    bool duplicate(const Transform& t, float module) const {
        static constexpr float kCorners[4][2] = {{-4, -4}, {4, -4}, {4, 4}, {-4, 4}};
        return std::any_of(transforms_.begin(), transforms_.end(), [&](const Transform& e) {
            for (const auto& c : kCorners) {
                const Point p = multiformat::qr_detect::map_point(e, c[0], c[1]);
                const Point q = multiformat::qr_detect::map_point(t, c[0], c[1]);
                // Written as a negated comparison so that a NaN distance counts as different.
                // Corners are compared in order, so the same square turned by a quarter is not a
                // duplicate.
                if (!(std::hypot(p.x - q.x, p.y - q.y) < 0.3f * module)) return false;
            }
            return true;
        });
    }

    void collect_ring_outlines() {
        for (float degrees : {0.0f, 30.0f, 60.0f}) {
            const float angle = degrees * kRadiansPerDegree;
            const float c = std::cos(angle), s = std::sin(angle);
            const float m_theta = axis_module(m_, angle);
            for (float scale : {1.0f, 0.8f, 1.2f}) {
                const float module = m_theta * scale;
                // Each ray is probed at the middle of ring k, k modules from the centre, because a
                // ring broken or merged with its surroundings may still leave another usable.
                for (int k : {3, 5, 2}) {
                    const float kf = static_cast<float>(k);
                    const auto px = saturate_cast<std::int64_t>(std::floor(x_ + module * (c * kf)));
                    const auto py = saturate_cast<std::int64_t>(std::floor(y_ + module * (s * kf)));
                    bool inside = false;
                    const bool is_dark = dark(px, py, inside);
                    // Even rings are dark and odd ones light, so a probe of the wrong colour has
                    // hit something else or the scale is off.
                    if (!inside || is_dark != (k % 2 == 0)) continue;
                    // The box reaches two modules and two pixels past the ring's middle line,
                    // since a component touching the border is refused. For k = 3 and a module of
                    // 4 pixels, z is 22.
                    const auto z = saturate_cast<std::int64_t>(std::ceil(module * (kf + 2.0f)) + 2.0f);
                    // Ring k holds (2k + 1)² − (2k − 1)² = 8k modules. For k = 3 and a module of 4
                    // pixels that is 384 pixels, accepted from 192 to 672.
                    const geometry::AreaLimits limits{0.5f * 8.0f * module * module * kf,
                                                      1.75f * 8.0f * module * module * kf};
                    ring_transforms(px, py, z, limits, kf + 0.5f, [&](const Transform& t) {
                        // The outline follows the ring's outer edge, hence the half side k + 0.5
                        // above. Only a fit with a template error of at most 8 that is not yet
                        // listed is kept.
                        if (template_error(t, 8) <= 8 && !duplicate(t, module)) transforms_.push_back(t);
                    });
                }
            }
        }
    }

    void collect_rotation_templates() {
        std::vector<Rotation> records;
        // A square bull's-eye looks the same after a quarter turn, so angles from 0 to 87 degrees
        // cover all rotations in 30 steps.
        for (int degrees = 0; degrees < 90; degrees += 3) {
            const float angle = static_cast<float>(degrees) * kRadiansPerDegree;
            for (float f : {1.0f, 0.9f, 1.1f}) {
                const float module = axis_module(m_, angle) * f;
                const std::uint64_t e = template_error(rotation_template(x_, y_, angle, module), 12);
                // These templates are only guesses on a grid of angles and scales, and 12 lets in
                // rougher fits than the 8 asked of ring outlines.
                if (e <= 12) records.push_back({e, angle, module});
            }
        }
        keep_lowest_errors(records, kMaxRotations, s_.truncated);
        for (const Rotation& r : records) {
            // The template itself is kept as well as what its ring outline adds, so a record
            // yields up to three transforms.
            transforms_.push_back(rotation_template(x_, y_, r.angle, r.module));
            const auto px = saturate_cast<std::int64_t>(std::floor(x_ + r.module * 2.0f * std::cos(r.angle)));
            const auto py = saturate_cast<std::int64_t>(std::floor(y_ + r.module * 2.0f * std::sin(r.angle)));
            bool inside = false;
            // Outside the image dark gives false, so this one test also rejects seeds that cannot
            // be used.
            if (!dark(px, py, inside)) continue;
            const auto z = saturate_cast<std::int64_t>(std::ceil(4.0f * r.module) + 2.0f);
            // Ring 2 holds 16 modules, and its outer edge gives the half side of 2.5 passed below.
            const geometry::AreaLimits limits{0.5f * 16.0f * r.module * r.module,
                                              1.75f * 16.0f * r.module * r.module};
            ring_transforms(px, py, z, limits, 2.5f,
                            [&](const Transform& t) { transforms_.push_back(t); });
        }
    }

    void collect_scaled_copies() {
        // The count is taken before anything is appended, so copies are not scaled again. Indices
        // are used because push_back may move the vector's storage.
        const std::size_t k = transforms_.size();
        // The factor is the outer loop, so the slightest rescalings of all transforms come before
        // the stronger ones.
        for (float f : {0.975f, 1.025f, 0.95f, 1.05f, 0.92f, 1.08f}) {
            for (std::size_t i = 0; i < k; ++i) {
                const Transform t = aztec_detect::scaled(transforms_[i], f);
                if (template_error(t, 8) <= 8) transforms_.push_back(t);
            }
        }
    }

    // Steps through the candidates and the refined best two; true once a symbol is pushed.
    bool try_candidates() {
        const std::size_t n = transforms_.size();
        for (std::size_t i = 0; i < n; ++i)
            if (try_transform(transforms_[i])) return true;
        struct Scored {
            float score;
            std::size_t index;
        };
        std::vector<Scored> scored;
        // Only the first twelve in collection order are scored, so ring outlines, being collected
        // first, take precedence over templates and scaled copies.
        for (std::size_t i = 0; i < std::min(kMaxScored, n); ++i)
            scored.push_back({refinement::score(im_.gray, im_.width, im_.height, transforms_[i],
                                                im_.variant),
                              i});
        // A transform whose bull's-eye leaves the frame scores +∞ and sorts behind all finite
        // scores.
        std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
            return total_order_less(a.score, b.score);
        });
        const std::size_t queued = std::min<std::size_t>(2, scored.size());
        std::vector<Transform> queue;
        for (std::size_t i = 0; i < queued; ++i) queue.push_back(transforms_[scored[i].index]);
        for (const Transform& t : queue) {
            const auto refined = refinement::refine(im_.gray, im_.width, im_.height, t,
                                                    im_.variant, s_.refine_budget, m_);
            // An empty result means the refinement budget is spent. Only this stage ends: false
            // lets run go on to refit and the bent grids.
            if (!refined) {
                s_.truncated = true;
                return false;
            }
            if (try_transform(*refined)) return true;
        }
        return false;
    }

    bool try_transform(const Transform& t) {
        // Once a corrected rune is pending no further rune is tried, but symbols still are, since
        // one of them would replace it.
        if (!pending_ && try_rune(t)) return true;
        return try_symbol(t);
    }

    void reject_rune(const Quad& polygon) {
        // The area is still recorded when the rune is turned down, with 0.5 where try_symbol
        // passes 1.0 for a symbol whose mode message was read.
        regions_.add(kAztec, polygon, support_, 0.5f);
        s_.truncated = true;
    }

    static constexpr bool kStrictly = true;
    static constexpr bool kLoosely = false;

    bool confirms(const std::optional<std::vector<std::uint8_t>>& samples, std::uint64_t rotation,
                  bool mirror, const Payload& p, bool strictly) const {
        if (!samples) return false;
        const auto q = decoder::decode_rune(orient_modules(*samples, 11, mirror, rotation), 11);
        if (!q || q->bytes != p.bytes) return false;
        // Both readings must agree on the bytes. The loose test accepts as many corrections as
        // before; the strict one asks for fewer, so a rune with one correction needs a grey
        // reading without errors.
        return strictly ? q->corrected < p.corrected : q->corrected <= p.corrected;
    }

    // The 11 × 11 core read as a rune; true when a rune without corrections was pushed.
    bool try_rune(const Transform& t) {
        const Transform t11 = rebased(t, 11);
        const auto core = sample(t11, 11);
        if (!core) return false;
        const auto polygon = polygon_of(t11, 11);
        for (bool mirror : {false, true}) {
            for (std::uint64_t rotation = 0; rotation < 4; ++rotation) {
                // The orientation marks are tested before the matrix is turned and decoded, which
                // rules out most wrong orientations early.
                if (!decoder::orientation_valid(*core, 11, decoder::kCompactRing, rotation, mirror)) continue;
                auto p = decoder::decode_rune(orient_modules(*core, 11, mirror, rotation), 11);
                if (!p) continue;
                // Copied now because p is moved into the detection before this count is used for
                // the last time.
                const std::uint64_t e = p->corrected;
                if (!polygon) continue;
                // Each correction weighs as much as three wrong bull's-eye modules: one correction
                // allows a template error of 5, two allow 2, and three are always refused.
                if (template_error(t, 8) + 3 * e > 8) {
                    reject_rune(*polygon);
                    continue;
                }
                if (e >= 2 && im_.variant > 3) continue;
                bool accepted = e == 0;
                if (!accepted) {
                    // Sampling again with small offsets to either side shows whether the value
                    // survives a slight shift of the grid.
                    accepted = confirms(sample(t11, 11, -0.12f), rotation, mirror, *p, kLoosely) ||
                               confirms(sample(t11, 11, 0.12f), rotation, mirror, *p, kLoosely);
                    if (!accepted) {
                        // The default Bend has amount 0 and mode 0, so this reads the flat grid
                        // from the grey frame under a global threshold. It costs 121 units of the
                        // rune budget.
                        const auto grey = curves::sample(gray_, t11, 11, curves::Bend{},
                                                         s_.rune_budget, s_.truncated);
                        accepted = confirms(grey, rotation, mirror, *p, kStrictly);
                    }
                }
                if (!accepted) {
                    reject_rune(*polygon);
                    continue;
                }
                Detection d = multiformat::qr::to_detection(kAztec, std::move(*p), *polygon, support_);
                d.gs1 = false;
                pending_.reset();
                // A rune read without corrections ends the work on this centre, while a corrected
                // one waits in pending_ for a better find.
                if (e == 0) {
                    s_.detections.push_back(std::move(d));
                    return true;
                }
                pending_ = std::move(d);
                // Only the rotation loop ends here, so the transposed reading may still push a
                // clean rune or replace the pending one.
                break;  // on to the other mirror flag
            }
        }
        return false;
    }

    // The data of the whole symbol, oriented.
    std::optional<Payload> decode_symbol(const std::vector<std::uint8_t>& samples, std::uint64_t n,
                                         bool mirror, std::uint64_t rotation) {
        return s_.decodes.decode(orient_modules(samples, n, mirror, rotation), n, s_.truncated,
                                 [n](std::span<const std::uint8_t> grid) {
                                     // Unlike curves::recover, no mode message is imposed: the
                                     // decoder reads it again from the full matrix and may settle
                                     // on either kind.
                                     return decoder::decode_matrix_impl(grid, n, decoder::kEither,
                                                                        std::nullopt);
                                 });
    }

    bool push_symbol(Payload&& p, const Quad& polygon) {
        s_.detections.push_back(multiformat::qr::to_detection(kAztec, std::move(p), polygon, support_));
        // A whole symbol outranks a rune held back from the same bull's-eye, so the pending one is
        // dropped.
        pending_.reset();
        return true;
    }

    // The 15 × 15 core, its mode message and the whole symbol; true when a symbol was pushed.
    bool try_symbol(const Transform& t) {
        // Fifteen modules take in both possible mode rings, radius 5 for compact symbols and
        // radius 7 for full ones.
        const auto core = sample(rebased(t, 15), 15);
        if (!core) return false;
        for (bool mirror : {false, true}) {
            for (std::uint64_t rotation = 0; rotation < 4; ++rotation) {
                if (!decoder::orientation_valid(*core, 15, decoder::kCompactRing, rotation, mirror) &&
                    !decoder::orientation_valid(*core, 15, decoder::kFullRing, rotation, mirror))
                    continue;
                const auto oriented = orient_modules(*core, 15, mirror, rotation);
                // Both kinds are tried even if only one ring's marks matched; read_mode decides
                // whether the ring really carries a message.
                for (bool compact : {true, false}) {
                    const auto mode = decoder::read_mode(oriented, 15, compact);
                    if (!mode) continue;
                    const std::uint64_t n = compact ? multiformat::aztec::compact_size(mode->layers)
                                                    : multiformat::aztec::full_size(mode->layers);
                    // The layer count in the mode message fixes the size, and the same transform
                    // is moved so that the origin lies at the corner of the larger grid.
                    const Transform tn = rebased(t, n);
                    const auto samples = sample(tn, n);
                    if (!samples) continue;
                    const auto polygon = polygon_of(tn, n);
                    if (!polygon) continue;
                    // Recorded before the data is decoded, so a symbol whose data cannot be read
                    // still leaves its region.
                    regions_.add(kAztec, *polygon, support_, 1.0f);
                    if (auto p = decode_symbol(*samples, n, mirror, rotation))
                        return push_symbol(std::move(*p), *polygon);
                    // Sampling costs n², so the limit keeps a bent retry to at most 63², or 3969
                    // units.
                    if (n < 64) {
                        curves::Candidate cand;
                        cand.transform = tn;
                        cand.size = n;
                        cand.rotation = rotation;
                        cand.mirror = mirror ? 1 : 0;
                        cand.mode = *mode;
                        // The values 1 and 0 equal decoder::kCompact and kFull, which makes
                        // recover insist on this mode message.
                        cand.compact = compact ? 1 : 0;
                        curves::retain(retained_, gray_, cand);
                    }
                    if (n >= 35 && !compact) {
                        const float r = reference_error(im_.bits, im_.width, im_.height, tn, n);
                        // A NaN error fails this comparison too, so the later sort by error meets
                        // only comparable values.
                        if (r < 0.35f) refits_.push_back({tn, n, rotation, r, mirror});
                    }
                }
            }
        }
        return false;
    }

    bool refit() {
        // The list spans all transforms tried at this centre, so the sort puts the best fits first
        // whichever transform they came from.
        keep_lowest_errors(refits_, kMaxRefits, s_.truncated);
        for (const Refit& r : refits_) {
            const float n = static_cast<float>(r.size);
            const std::array<Point, 4> grid{{{0, 0}, {n, 0}, {n, n}, {0, n}}};
            std::array<Point, 4> corners;
            for (std::size_t i = 0; i < 4; ++i)
                corners[i] = multiformat::qr_detect::map_point(r.transform, grid[i].x, grid[i].y);
            Transform best = r.transform;
            float error = reference_error(im_.bits, im_.width, im_.height, best, r.size);
            // Steps are fractions of the centre's module: with 4 pixels the corners move by 3.2,
            // 1.6, 0.8 and 0.4 pixels. At most 4 × 3 × 16 = 192 trials are made for each refit,
            // bounded by these loops and not by a budget.
            for (float f : {0.8f, 0.4f, 0.2f, 0.1f}) {
                const float d = m_ * f;
                for (int pass = 0; pass < 3; ++pass) {
                    bool improved = false;
                    for (std::size_t k = 0; k < 4; ++k) {
                        for (int axis = 0; axis < 2; ++axis) {
                            for (float sign : {-1.0f, 1.0f}) {
                                auto trial = corners;
                                (axis == 0 ? trial[k].x : trial[k].y) += sign * d;
                                const auto t = multiformat::qr_detect::homography(grid, trial);
                                if (!t) continue;
                                const float e = reference_error(im_.bits, im_.width, im_.height, *t, r.size);
                                // The small margin keeps rounding noise from counting as progress;
                                // an accepted corner is the base for the trials that follow.
                                if (e + 0.0001f < error) {
                                    corners = trial;
                                    best = *t;
                                    error = e;
                                    improved = true;
                                }
                            }
                        }
                    }
                    // With no corner moved, another pass would repeat the same trials, so the step
                    // shrinks.
                    if (!improved) break;
                }
            }
            // `best` already maps from the symbol's corner, so it is sampled without rebasing.
            const auto samples = sample(best, r.size);
            if (!samples) continue;
            const auto polygon = polygon_of(best, r.size);
            if (!polygon) continue;
            if (auto p = decode_symbol(*samples, r.size, r.mirror, r.rotation))
                return push_symbol(std::move(*p), *polygon);
        }
        return false;
    }

    Search& s_;
    const ImageRef& im_;
    Regions& regions_;
    geometry::QuadMemo& quads_;
    // The centre and its measured module size, in pixels.
    float x_, y_, m_;
    std::uint64_t support_;
    curves::GrayRef gray_;
    // Transforms with the origin at the bull's-eye centre, in the order they were collected; that
    // order decides what is tried and scored first.
    std::vector<Transform> transforms_;
    // A rune accepted with corrections, held until the other stages have failed.
    std::optional<Detection> pending_;
    // Kept sorted and short by curves::retain, which recover relies on when it takes the first
    // two.
    std::vector<curves::Candidate> retained_;
    std::vector<Refit> refits_;
};

}  // namespace

bool covered(const std::vector<Detection>& detections, float x, float y, float module) {
    return std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
        const Point c = polygon_centre(d.polygon);
        // The distance is measured in the new centre's own modules: with a module of 4 pixels, a
        // detection centred less than 12 pixels away covers it.
        return std::hypot(c.x - x, c.y - y) < 3.0f * module;
    });
}

void Search::threshold_candidates(const ImageRef& image, Regions& regions, void* context,
                                  RowTransitionsFn rows,
                                  std::optional<std::vector<center_index::Entry>> centres) {
    const std::uint64_t w = image.width, h = image.height;
    // Both images must hold at least h full rows. Dividing the size by w avoids the overflow that
    // w × h could have.
    if (w == 0 || h == 0 || image.bits.size() / w < h || image.gray.size() / w < h) return;
    std::vector<center_index::Entry> list;
    // Centres supplied by the caller replace the row scan, and `rows` and `context` are then not
    // used.
    if (centres) {
        list = std::move(*centres);
    } else {
        list = scan_rows(BinaryPixels{image.bits, w}, w, h,
                         [&](std::uint64_t y, std::vector<std::uint64_t>& out) {
                             rows(context, y, image.bits.subspan(y * w, w), w, out);
                         });
    }
    if (list.empty()) return;
    // A single centre needs no ranking, so its template score is not computed.
    if (list.size() >= 2) {
        const auto scores = template_scores(list, image.bits, w, h);
        std::vector<std::size_t> order(list.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Indices are sorted so that the scores stay matched to their centres. The lowest score
        // comes first, a higher count breaks ties, and full ties keep the order of the list.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (scores[a].score != scores[b].score) return scores[a].score < scores[b].score;
            return scores[a].count > scores[b].count;
        });
        // The cut follows the sort, so what falls away are the worst-ranked centres.
        if (order.size() > kMaxCentres) {
            truncated = true;
            order.resize(kMaxCentres);
        }
        std::vector<center_index::Entry> ordered;
        ordered.reserve(order.size());
        for (std::size_t i : order) ordered.push_back(list[i]);
        list = std::move(ordered);
    }
    // One memo serves all centres of this image, because neighbouring centres often probe the same
    // blobs.
    geometry::QuadMemo quads(image.bits, w);
    for (const auto& e : list) {
        // Tested inside the loop because each run may add a detection that covers centres further
        // down the list.
        if (covered(detections, e.x, e.y, e.module)) continue;
        Centre(*this, image, regions, quads, e).run();
    }
}

}  // namespace brontive::aztec_frontend
