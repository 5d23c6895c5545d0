#include "multiformat/datamatrix/detect.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstring>
#include <memory>
#include <numeric>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "multiformat/binarization/images.h"
#include "multiformat/datamatrix/decode.h"
#include "multiformat/hull.h"

namespace brontive::multiformat::dm_detect {
namespace {

constexpr std::uint64_t kMinWidth = 9;
constexpr std::uint64_t kMinHeight = 7;
constexpr std::uint64_t kMinPixels = 30;
constexpr double kMaxFill = 0.92;
constexpr std::size_t kBaseProposalCap = 100;
constexpr std::size_t kProposalCap = 200;
constexpr std::size_t kHypothesisCap = 12;
constexpr std::uint64_t kAttemptCap = 800;
constexpr float kRegionRatio = 0.08f;

bool passes_filter(const Component& c) {
    const std::uint64_t w = c.max_x - c.min_x + 1;
    const std::uint64_t h = c.max_y - c.min_y + 1;
    if (w < kMinWidth || h < kMinHeight || c.pixels < kMinPixels) return false;
    return static_cast<double>(c.pixels) / static_cast<double>(w * h) <= kMaxFill;
}

void extend_row(Component& c, std::uint64_t row, std::uint64_t start, std::uint64_t end) {
    if (!c.rows.empty() && c.rows.back().row == row) {
        c.rows.back().start = std::min(c.rows.back().start, start);
        c.rows.back().end = std::max(c.rows.back().end, end);
    } else {
        c.rows.push_back({row, start, end});
    }
}

struct Run {
    std::uint64_t row, start, end;  // end exclusive
    std::size_t parent;
};

// Bit 0 of eight consecutive bytes, in place: 0 when all eight are light, kAllDark when all are dark.
constexpr std::uint64_t kAllDark = 0x0101010101010101u;
std::uint64_t dark_bits(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word & kAllDark;
}

std::size_t find_root(std::vector<Run>& runs, std::size_t i) {
    std::size_t root = i;
    while (runs[root].parent != root) root = runs[root].parent;
    while (runs[i].parent != root) {
        const std::size_t next = runs[i].parent;
        runs[i].parent = root;
        i = next;
    }
    return root;
}


qr_detect::Point sub(qr_detect::Point a, qr_detect::Point b) { return {a.x - b.x, a.y - b.y}; }
qr_detect::Point add(qr_detect::Point a, qr_detect::Point b) { return {a.x + b.x, a.y + b.y}; }
qr_detect::Point scale(qr_detect::Point a, float s) { return {a.x * s, a.y * s}; }
float length(qr_detect::Point a) { return std::hypot(a.x, a.y); }

// Four single-precision lanes; each lane rounds exactly as the same scalar operation does.
using Lanes = float __attribute__((vector_size(16)));

// The number of set bits of every four-bit mask.
constexpr std::array<std::uint8_t, 16> kLaneBits = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// One binary image with bounds-checked reads at floored float positions.
struct Binary {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width;
    std::uint64_t height;
    float width_f = static_cast<float>(width);
    float height_f = static_cast<float>(height);
    // Floats hold every whole number up to 2^24 exactly, so there a position below width_f
    // truncates below width, and to a value that fits 32-bit lanes, as does every pixel index
    // of an image of fewer than 2^31 pixels.
    bool lane_sized = width <= (std::uint64_t{1} << 24) && height <= (std::uint64_t{1} << 24) &&
                      width * height < (std::uint64_t{1} << 31);
    // Sides below 2^15 hold every column and row in a positive 16-bit half, so one multiply-add
    // of halves gives py * width + px.
    bool short_sides = width < (std::uint64_t{1} << 15) && height < (std::uint64_t{1} << 15);
#if defined(__SSE2__)
    __m128 width_lanes = _mm_set1_ps(width_f);
    __m128 height_lanes = _mm_set1_ps(height_f);
    // (width, 1) in the two halves of every lane; read only when short_sides.
    __m128i row_step = _mm_set1_epi32(static_cast<int>((width & 0x7fffu) | 0x10000u));
#endif

    // The pixel holding (x, y): 1 dark, 0 light, -1 outside the image (or not a finite position).
    // No floor is taken: a float is at least 0 exactly when its floor is, lies below the whole
    // number width exactly when its floor does, and from 0 on truncates to its floor.
    int at(float x, float y) const {
        if (!(x >= 0.0f && y >= 0.0f)) return -1;
        if (!(x < width_f && y < height_f)) return -1;
        // The image holds width x height bytes, so both sides are below 2^63 and the signed
        // conversion truncates alike, without the unsigned one's test for 2^63.
        const auto px = static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
        const auto py = static_cast<std::uint64_t>(static_cast<std::int64_t>(y));
        if (px >= width || py >= height) return -1;
        return pixels[static_cast<std::size_t>(py * width + px)] & 1;
    }

    // The pixels of the four positions whose bits `wanted` (the lowest one to four bits) holds,
    // as at() reads each: false when one of them is outside the image, else bit l of `dark` set
    // where lane l is dark (other lanes 0). Which of a group lies outside does not matter to the
    // callers, only whether one does.
    bool at4(Lanes x, Lanes y, unsigned wanted, unsigned& dark) const {
#if defined(__SSE2__)
        if (lane_sized) {
            const __m128 xs = std::bit_cast<__m128>(x), ys = std::bit_cast<__m128>(y);
            const __m128 zero = _mm_setzero_ps();
            // Ordered compares: a NaN lane is outside, as in at().
            const __m128 inside =
                _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(xs, zero), _mm_cmpge_ps(ys, zero)),
                           _mm_and_ps(_mm_cmplt_ps(xs, width_lanes), _mm_cmplt_ps(ys, height_lanes)));
            if ((static_cast<unsigned>(_mm_movemask_ps(inside)) & wanted) != wanted) return false;
            // Lanes outside read pixel 0 and are dropped.
            const __m128i keep = _mm_castps_si128(inside);
            const __m128i px = _mm_and_si128(_mm_cvttps_epi32(xs), keep);
            const __m128i py = _mm_and_si128(_mm_cvttps_epi32(ys), keep);
            __m128i offsets;
            if (short_sides) {
                offsets = _mm_madd_epi16(_mm_or_si128(py, _mm_slli_epi32(px, 16)), row_step);
            } else {
                // py * width + px per lane: the products of lanes 0, 2 and of lanes 1, 3, low halves.
                const __m128i w = _mm_set1_epi32(static_cast<int>(width));
                const __m128i even = _mm_shuffle_epi32(_mm_mul_epu32(py, w), _MM_SHUFFLE(0, 0, 2, 0));
                const __m128i odd = _mm_shuffle_epi32(_mm_mul_epu32(_mm_srli_epi64(py, 32), w), _MM_SHUFFLE(0, 0, 2, 0));
                offsets = _mm_add_epi32(_mm_unpacklo_epi32(even, odd), px);
            }
            alignas(16) std::uint32_t index[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(index), offsets);
            const std::uint8_t* const base = pixels.data();
            const std::uint32_t bytes = static_cast<std::uint32_t>(base[index[0]]) |
                                        static_cast<std::uint32_t>(base[index[1]]) << 8 |
                                        static_cast<std::uint32_t>(base[index[2]]) << 16 |
                                        static_cast<std::uint32_t>(base[index[3]]) << 24;
            // Bit 0 of byte l to bit 28 + l, with no carries between the partial products.
            dark = (((bytes & 0x01010101u) * 0x10204080u) >> 28) & wanted;
            return true;
        }
#endif
        unsigned bits = 0;
        for (unsigned l = 0; l < 4 && ((wanted >> l) & 1u); ++l) {
            const int value = at(x[l], y[l]);
            if (value < 0) return false;
            bits |= static_cast<unsigned>(value) << l;
        }
        dark = bits;
        return true;
    }
};

// The projective map of the unit square onto four corners (0,0), (1,0), (1,1), (0,1).
struct SquareMap {
    float a, b, c, d, e, f, g, h;

    qr_detect::Point operator()(float s, float t) const {
        const float den = g * s + h * t + 1.0f;
        return {(a * s + b * t + c) / den, (d * s + e * t + f) / den};
    }

    // Four points at once, each lane computed as operator() computes one: the border checks
    // divide twice per sample, and four divisions in one instruction cost about one.
    void operator()(Lanes s, Lanes t, Lanes& x, Lanes& y) const {
        const Lanes den = g * s + h * t + 1.0f;
        x = (a * s + b * t + c) / den;
        y = (d * s + e * t + f) / den;
    }
};

std::optional<SquareMap> square_to_quad(qr_detect::Point p0, qr_detect::Point p1,
                                        qr_detect::Point p2, qr_detect::Point p3) {
    const float dx1 = p1.x - p2.x, dx2 = p3.x - p2.x, dx3 = p0.x - p1.x + p2.x - p3.x;
    const float dy1 = p1.y - p2.y, dy2 = p3.y - p2.y, dy3 = p0.y - p1.y + p2.y - p3.y;
    const float den = dx1 * dy2 - dx2 * dy1;
    if (!(std::fabs(den) >= 1e-7f)) return std::nullopt;
    const float g = (dx3 * dy2 - dx2 * dy3) / den;
    const float h = (dx1 * dy3 - dx3 * dy1) / den;
    return SquareMap{p1.x - p0.x + g * p1.x, p3.x - p0.x + h * p3.x, p0.x,
                     p1.y - p0.y + g * p1.y, p3.y - p0.y + h * p3.y, p0.y, g, h};
}

using Corners = std::array<qr_detect::Point, 4>;

// (k + 0.5) / n for every side n of a symbol size and k < n, the unit-square coordinates of the
// module centres. Every grid check of every proposal reads them, so each is divided once.
constexpr std::uint64_t kMaxSide = 144;
static_assert(kMaxSide % 4 == 0, "the border checks read the centres four at a time");
struct ModuleCentres {
    std::array<std::array<float, kMaxSide>, kMaxSide + 1> at{};
    ModuleCentres() {
        for (std::uint64_t n = 1; n <= kMaxSide; ++n)
            for (std::uint64_t k = 0; k < n; ++k)
                at[n][k] = (static_cast<float>(k) + 0.5f) / static_cast<float>(n);
    }
};
const ModuleCentres& module_centres() {
    static const ModuleCentres centres;
    return centres;
}

struct Shape {
    std::vector<qr_detect::Point> hull;
    std::uint64_t pixels;
    std::uint64_t first_pixel;
    std::uint64_t min_x, max_x, min_y, max_y;
};

struct Hypothesis {
    SquareMap map;
    const datamatrix::SymbolSize* size;
    float ratio;
    Corners corners;
};

// Darkness score of one side: the most dark samples on any of five lines parallel to it just
// inside the candidate, capped at 18.
int side_score(const Binary& img, qr_detect::Point from, qr_detect::Point to,
               qr_detect::Point inward, float d) {
    constexpr int kSamples = 24;
    constexpr int kFull = 18;
    constexpr int kGood = 15;
    const float offsets[5] = {0.25f, 0.75f, 1.5f, d / 32.0f, d / 12.0f};
    // The positions along the side, the same for every side and offset.
    static const std::array<float, kSamples> positions = [] {
        std::array<float, kSamples> t{};
        for (int c = 0; c < kSamples; ++c) {
            const float cf = static_cast<float>(c);
            const float golden = 0.381966f * cf;
            t[static_cast<std::size_t>(c)] = (cf + 0.2f + 0.6f * (golden - std::floor(golden))) / kSamples;
        }
        return t;
    }();
    const qr_detect::Point along = sub(to, from);
    int best = 0;
    for (float offset : offsets) {
        const qr_detect::Point shift = scale(inward, offset / d);
        int count = 0;
        for (int c = 0; c < kSamples; ++c) {
            const float t = positions[static_cast<std::size_t>(c)];
            const qr_detect::Point p = add(add(from, scale(along, t)), shift);
            if (img.at(p.x, p.y) == 1) ++count;
            if (count >= kFull) return kFull;
            const int target = best >= kGood ? kFull : kGood;
            if (count + (kSamples - 1 - c) < target) break;
        }
        best = std::max(best, count);
    }
    return std::min(best, kFull);
}

// The buffers of the fill labelling of one image, left uninitialised: every byte is written before
// it is read, and pages never written are never touched. (Kept for all the images of a detection,
// they raised the scan's peak memory: what is allocated after them reuses their space.)
struct FillScratch {
    struct Seed {
        std::uint64_t x, y;
    };
    std::unique_ptr<std::uint8_t[]> open;
    std::unique_ptr<Seed[]> seeds;  // a stack
    std::size_t seed_capacity = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;

    // Room for `n` seeds, the first `kept` of them kept.
    void reserve_seeds(std::size_t n, std::size_t kept) {
        if (n <= seed_capacity) return;
        const std::size_t capacity = std::max(n, 2 * seed_capacity);
        std::unique_ptr<Seed[]> grown(new Seed[capacity]);
        std::copy(seeds.get(), seeds.get() + kept, grown.get());
        seeds = std::move(grown);
        seed_capacity = capacity;
    }
};

// The first column at or after `x` whose byte is 0, or `width`; the bytes are 0 or 1.
std::uint64_t open_end(const std::uint8_t* row, std::uint64_t x, std::uint64_t width) {
    for (; x + 8 <= width; x += 8) {
        const std::uint64_t closed = ~dark_bits(row + x) & kAllDark;
        if (closed) return x + static_cast<std::uint64_t>(std::countr_zero(closed) / 8);
    }
    while (x < width && row[x]) ++x;
    return x;
}

// The first column of the stretch of 1 bytes that ends just before `x`, or `x`; the bytes are 0 or 1.
std::uint64_t open_start(const std::uint8_t* row, std::uint64_t x) {
    for (; x >= 8; x -= 8) {
        const std::uint64_t closed = ~dark_bits(row + x - 8) & kAllDark;
        if (closed) return x - 8 + static_cast<std::uint64_t>((63 - std::countl_zero(closed)) / 8) + 1;
    }
    while (x > 0 && row[x - 1]) --x;
    return x;
}

std::vector<Component> components_of(std::span<const std::uint8_t> image, std::uint64_t width,
                                      std::uint64_t height) {
    bool abandoned = false;
    auto out = label_by_runs(image, width, height, abandoned);
    if (abandoned) out = label_by_filling(image, width, height);
    return out;
}

std::vector<Shape> shapes_of(const std::vector<Component>& components) {
    std::vector<Shape> shapes;
    std::vector<std::size_t> column_slot;
    for (const Component& c : components) {
        // The two ends of every row, placed by column: the rows come in increasing y, so the
        // points come out ordered by x and then y, as the hull sorts them, in time linear in
        // the rows and columns.
        column_slot.assign(static_cast<std::size_t>(c.max_x - c.min_x + 2), 0);
        for (const auto& r : c.rows) {
            ++column_slot[static_cast<std::size_t>(r.start - c.min_x + 1)];
            ++column_slot[static_cast<std::size_t>(r.end - c.min_x)];
        }
        std::partial_sum(column_slot.begin(), column_slot.end(), column_slot.begin());
        std::vector<qr_detect::Point> points(c.rows.size() * 2);
        for (const auto& r : c.rows) {
            const float y = static_cast<float>(r.row) + 0.5f;
            points[column_slot[static_cast<std::size_t>(r.start - c.min_x)]++] = {static_cast<float>(r.start) + 0.5f, y};
            points[column_slot[static_cast<std::size_t>(r.end - 1 - c.min_x)]++] = {static_cast<float>(r.end) - 0.5f, y};
        }
        auto hull_points = hull(std::move(points));
        float perimeter = 0.0f;
        float twice_area = 0.0f;
        const std::size_t n = hull_points.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& p = hull_points[i];
            const auto& q = hull_points[(i + 1) % n];
            perimeter += length(sub(q, p));
            twice_area += p.x * q.y - q.x * p.y;
        }
        const float area = std::fabs(twice_area) / 2.0f;
        if (static_cast<float>(c.pixels) > 0.5f * perimeter + 0.92f * area + 1.0f) continue;
        shapes.push_back({std::move(hull_points), c.pixels, c.first_pixel, c.min_x, c.max_x,
                          c.min_y, c.max_y});
    }
    std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) {
        if (a.pixels != b.pixels) return a.pixels > b.pixels;
        return a.first_pixel < b.first_pixel;
    });
    return shapes;
}

std::optional<Corners> min_area_rectangle(const std::vector<qr_detect::Point>& h) {
    std::optional<Corners> best;
    float best_area = 0.0f;
    const std::size_t n = h.size();
    for (std::size_t i = 0; i < n; ++i) {
        const qr_detect::Point e = sub(h[(i + 1) % n], h[i]);
        const float len = length(e);
        if (!(len >= 1e-5f)) continue;
        const qr_detect::Point u{e.x / len, e.y / len};
        float t_min = INFINITY, t_max = -INFINITY, s_min = INFINITY, s_max = -INFINITY;
        for (const auto& p : h) {
            const float t = u.x * p.x + u.y * p.y;
            const float s = u.x * p.y - u.y * p.x;
            t_min = std::fmin(t_min, t);
            t_max = std::fmax(t_max, t);
            s_min = std::fmin(s_min, s);
            s_max = std::fmax(s_max, s);
        }
        const float area = (t_max - t_min) * (s_max - s_min);
        if (best && !(area < best_area)) continue;
        auto back = [&](float t, float s) {
            return qr_detect::Point{u.x * t - u.y * s, u.y * t + u.x * s};
        };
        best = Corners{back(t_min, s_min), back(t_max, s_min), back(t_max, s_max),
                       back(t_min, s_max)};
        best_area = area;
    }
    return best;
}

Quad to_quad(const Corners& c) {
    return {c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y};
}

qr_detect::Point centre_of(const Quad& q) {
    return {(q[0] + q[2] + q[4] + q[6]) / 4.0f, (q[1] + q[3] + q[5] + q[7]) / 4.0f};
}

bool all_finite(const Corners& c) {
    for (const auto& p : c) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

struct Search {
    std::uint64_t width;
    std::uint64_t height;
    regions::Regions& regions;
    std::vector<Detection> detections;
    std::uint64_t attempts = 0;
    bool truncated = false;
    // Reused by every proposal of the detection.
    std::vector<Hypothesis> hypotheses = {};
    std::vector<std::uint8_t> matrix = {};

    // Processes one binary image; false when the attempt cap ended the whole call.
    bool scan_image(std::span<const std::uint8_t> image);
    // Tries one proposal; false when the attempt cap ended the whole call.
    bool try_proposal(const Binary& img, const Corners& p);
};

bool Search::scan_image(std::span<const std::uint8_t> image) {
    const Binary img{image, width, height};
    const auto shapes = shapes_of(components_of(image, width, height));
    std::vector<Corners> proposals;
    std::size_t base = 0;
    bool enclosing_truncated = false;
    bool shapes_cut = false;
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        if (base > kBaseProposalCap) {
            shapes_cut = true;
            break;
        }
        const Shape& shape = shapes[s];
        if (shape.hull.size() > 3) {
            if (auto r = min_area_rectangle(shape.hull)) {
                proposals.push_back(*r);
                ++base;
            }
        }
        if (auto e = enclosing_quad(shape.hull, enclosing_truncated, 0.0f)) {
            proposals.push_back(*e);
            ++base;
        }
        const auto q = quad(shape.hull);
        if (q) {
            proposals.push_back(*q);
            ++base;
        }
        const float x0 = static_cast<float>(shape.min_x), y0 = static_cast<float>(shape.min_y);
        const float x1 = static_cast<float>(shape.max_x + 1), y1 = static_cast<float>(shape.max_y + 1);
        proposals.push_back(Corners{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}});
        ++base;
        if (q) {
            const auto& P = *q;
            if (length(sub(add(P[0], P[2]), add(P[1], P[3]))) >= 1.0f) {
                proposals.push_back({sub(add(P[1], P[3]), P[2]), P[1], P[2], P[3]});
                proposals.push_back({P[0], sub(add(P[0], P[2]), P[3]), P[2], P[3]});
                proposals.push_back({P[0], P[1], sub(add(P[1], P[3]), P[0]), P[3]});
                proposals.push_back({P[0], P[1], P[2], sub(add(P[0], P[2]), P[1])});
            }
        }
    }
    bool overflow = shapes_cut || enclosing_truncated;
    if (proposals.size() > kProposalCap) {
        proposals.resize(kProposalCap);
        overflow = true;
    }
    if (overflow) regions.overflow = true;
    for (const Corners& p : proposals) {
        if (!all_finite(p)) continue;
        if (!try_proposal(img, p)) return false;
    }
    return true;
}

bool Search::try_proposal(const Binary& img, const Corners& p) {
    qr_detect::Point centre{(p[0].x + p[1].x + p[2].x + p[3].x) / 4.0f,
                            (p[0].y + p[1].y + p[2].y + p[3].y) / 4.0f};
    std::array<qr_detect::Point, 4> inward;
    std::array<float, 4> depth;
    for (std::size_t j = 0; j < 4; ++j) {
        const qr_detect::Point a = p[j], b = p[(j + 1) % 4];
        const qr_detect::Point mid{(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
        inward[j] = sub(centre, mid);
        depth[j] = length(inward[j]);
        if (!(depth[j] >= 1.0f)) return true;
    }
    std::array<int, 4> score{};
    auto score_side = [&](std::size_t j) {
        score[j] = side_score(img, p[j], p[(j + 1) % 4], inward[j], depth[j]);
    };
    // Every pair of adjacent sides holds side 0 or side 2: without a full one of them, no L.
    score_side(0);
    score_side(2);
    if (score[0] < 18 && score[2] < 18) return true;
    score_side(1);
    score_side(3);
    bool l_shape = false;
    for (std::size_t j = 0; j < 4; ++j) l_shape = l_shape || (score[j] == 18 && score[(j + 1) % 4] == 18);
    if (!l_shape) return true;
    for (const Detection& det : detections) {
        if (length(sub(centre, centre_of(det.polygon))) < 8.0f) return true;
    }

    hypotheses.clear();
    static constexpr float kMargins[4] = {0.0f, 0.25f, 0.5f, 1.0f};
    const ModuleCentres& centres = module_centres();
    for (int o = 0; o < 2; ++o) {
        for (std::size_t c = 0; c < 4; ++c) {
            Corners k;  // top-left, top-right, bottom-right, bottom-left of the symbol
            if (o == 0) {
                if (score[(c + 3) % 4] < 15 || score[(c + 2) % 4] < 15) continue;
                k = {p[c], p[(c + 1) % 4], p[(c + 2) % 4], p[(c + 3) % 4]};
            } else {
                if (score[c] < 15 || score[(c + 1) % 4] < 15) continue;
                k = {p[c], p[(c + 3) % 4], p[(c + 2) % 4], p[(c + 1) % 4]};
            }
            const float len_a = length(sub(k[1], k[0]));
            const float len_b = length(sub(k[3], k[0]));
            for (const datamatrix::SymbolSize& size : datamatrix::kSymbolSizes) {
                const float cols = static_cast<float>(size.cols);
                const float rows = static_cast<float>(size.rows);
                if (!(len_a / cols >= 0.8f) || !(len_b / rows >= 0.8f)) continue;
                const float aspect = (len_a / len_b) / (cols / rows);
                if (!(aspect >= 0.65f && aspect <= 1.55f)) continue;
                const qr_detect::Point U =
                    scale(add(sub(k[1], k[0]), sub(k[2], k[3])), 0.5f / cols);
                const qr_detect::Point V =
                    scale(add(sub(k[3], k[0]), sub(k[2], k[1])), 0.5f / rows);
                for (float m : kMargins) {
                    const qr_detect::Point mu = scale(U, m), mv = scale(V, m);
                    const Corners q{sub(sub(k[0], mu), mv), sub(add(k[1], mu), mv),
                                    add(add(k[2], mu), mv), add(sub(k[3], mu), mv)};
                    const auto map = square_to_quad(q[0], q[1], q[2], q[3]);
                    if (!map) continue;
                    const std::uint64_t R = size.rows, C = size.cols;
                    const std::uint64_t limit = 2 * (R + C) / 5;
                    std::uint64_t mismatches = 0;
                    bool ok = true;
                    const auto& along_u = centres.at[C];
                    const auto& along_v = centres.at[R];
                    // One border line of n samples, at varying[i] along it and at `fixed` across
                    // it, mapped four at a time. The rows of module centres hold kMaxSide floats,
                    // so the last group reads whole lanes; lanes past the line's end are mapped
                    // and ignored. `dark` holds which of four modules starting at a multiple of
                    // four are dark. The mismatch count only grows, so testing it after each
                    // group refuses exactly what testing it after each sample refuses.
                    // Whole groups first, so that only the last, partial one masks its lanes.
                    auto line = [&](std::uint64_t n, const float* varying, float fixed,
                                    auto varying_is_s, unsigned dark) {
                        const Lanes across{fixed, fixed, fixed, fixed};
                        auto group = [&](std::uint64_t i, unsigned wanted) {
                            Lanes along, x, y;
                            std::memcpy(&along, varying + i, sizeof along);
                            if constexpr (varying_is_s) {
                                (*map)(along, across, x, y);
                            } else {
                                (*map)(across, along, x, y);
                            }
                            unsigned seen = 0;
                            if (!img.at4(x, y, wanted, seen)) {
                                ok = false;
                                return;
                            }
                            mismatches += kLaneBits[seen ^ (dark & wanted)];
                            if (mismatches > limit) ok = false;
                        };
                        std::uint64_t i = 0;
                        for (; ok && i + 4 <= n; i += 4) group(i, 0b1111u);
                        if (ok && i < n) group(i, (1u << (n - i)) - 1u);
                    };
                    constexpr std::true_type along_s{};
                    constexpr std::false_type along_t{};
                    line(C, along_u.data(), along_v[0], along_s, 0b0101u);
                    line(R, along_v.data(), along_u[C - 1], along_t, 0b1010u);
                    line(C, along_u.data(), along_v[R - 1], along_s, 0b1111u);
                    line(R, along_v.data(), along_u[0], along_t, 0b1111u);
                    if (!ok) continue;
                    hypotheses.push_back(
                        {*map, &size,
                         static_cast<float>(mismatches) / static_cast<float>(2 * (R + C)), q});
                }
            }
        }
    }
    std::stable_sort(hypotheses.begin(), hypotheses.end(),
                     [](const Hypothesis& a, const Hypothesis& b) { return a.ratio < b.ratio; });
    if (hypotheses.size() > kHypothesisCap) {
        regions.overflow = true;
        hypotheses.resize(kHypothesisCap);
    }
    for (const Hypothesis& h : hypotheses) {
        if (attempts == kAttemptCap) {
            truncated = true;
            return false;
        }
        ++attempts;
        const std::uint64_t R = h.size->rows, C = h.size->cols;
        matrix.assign(static_cast<std::size_t>(R * C), 0);
        bool inside = true;
        // Four modules of a row at a time, as the border checks read them.
        for (std::uint64_t v = 0; inside && v < R; ++v) {
            const float t = centres.at[R][v];
            const Lanes across{t, t, t, t};
            for (std::uint64_t u = 0; u < C; u += 4) {
                Lanes along, x, y;
                std::memcpy(&along, centres.at[C].data() + u, sizeof along);
                h.map(along, across, x, y);
                const std::uint64_t lanes = std::min<std::uint64_t>(4, C - u);
                unsigned dark = 0;
                if (!img.at4(x, y, (1u << lanes) - 1u, dark)) {
                    inside = false;
                    break;
                }
                for (std::uint64_t l = 0; l < lanes; ++l)
                    matrix[static_cast<std::size_t>(v * C + u + l)] = static_cast<std::uint8_t>((dark >> l) & 1u);
            }
        }
        if (!inside) continue;
        const Quad polygon = to_quad(h.corners);
        if (h.ratio <= kRegionRatio) regions.add("DataMatrix", polygon, 1, 1.0f - h.ratio);
        auto payload = datamatrix::decode_matrix(matrix, C, R);
        if (!payload) continue;
        Detection det = qr::to_detection("DataMatrix", std::move(*payload), polygon, 1);
        det.error = h.ratio;  // Data Matrix ranks its reads by how well the grid fits
        detections.push_back(std::move(det));
        break;
    }
    return true;
}

}  // namespace

std::vector<Component> label_by_runs(std::span<const std::uint8_t> image, std::uint64_t width,
                                     std::uint64_t height, bool& abandoned) {
    abandoned = false;
    std::vector<Component> out;
    if (width == 0 || height == 0 || image.size() < width * height) return out;
    const std::uint64_t budget = std::clamp<std::uint64_t>(width * height / 16, 16384, 262144);
    const std::uint64_t quarter = (height + 3) / 4;
    const std::uint64_t half = (height + 1) / 2;
    std::vector<Run> runs;
    std::size_t previous_begin = 0, previous_end = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::size_t row_begin = runs.size();
        const std::uint8_t* row = image.data() + y * width;
        std::size_t above = previous_begin;
        for (std::uint64_t x = 0; x < width;) {
            if ((row[x] & 1u) == 0) {
                ++x;
                while (x + 8 <= width && dark_bits(row + x) == 0) x += 8;
                continue;
            }
            std::uint64_t end = x + 1;
            while (end + 8 <= width && dark_bits(row + end) == kAllDark) end += 8;
            while (end < width && (row[end] & 1u)) ++end;
            const std::size_t index = runs.size();
            runs.push_back({y, x, end, index});
            if (runs.size() > budget) {
                abandoned = true;
                return {};
            }
            // Previous-row runs touching columns x-1 … end (8-connectivity); they are sorted.
            while (above < previous_end && runs[above].end < x) ++above;
            for (std::size_t k = above; k < previous_end && runs[k].start <= end; ++k) {
                const std::size_t a = find_root(runs, k);
                const std::size_t b = find_root(runs, index);
                if (a != b) {
                    // The older root (smaller first pixel) stays the root.
                    if (a < b) runs[b].parent = a; else runs[a].parent = b;
                }
            }
            x = end;
        }
        previous_begin = row_begin;
        previous_end = runs.size();
        const std::uint64_t done = y + 1;
        if (done == quarter || done == half) {
            if (done * 5 * budget < 4 * height * runs.size()) {
                abandoned = true;
                return {};
            }
        }
    }
    // Group the runs by root; roots come first in raster order, so a component's first run
    // holds its first pixel. The sizes come first and the row extents only for the components
    // that pass the filter, which spares the many small ones their lists. component_of, indexed
    // by root, ends up holding every run's component (a run that is no root is never looked up
    // as one).
    std::vector<std::size_t> component_of(runs.size(), SIZE_MAX);
    std::vector<Component> all;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::size_t root = find_root(runs, i);
        if (component_of[root] == SIZE_MAX) {
            component_of[root] = all.size();
            Component c;
            c.first_pixel = runs[i].row * width + runs[i].start;
            c.min_x = runs[i].start;
            c.max_x = runs[i].end - 1;
            c.min_y = c.max_y = runs[i].row;
            all.push_back(std::move(c));
        }
        component_of[i] = component_of[root];
        Component& c = all[component_of[i]];
        const Run& r = runs[i];
        c.pixels += r.end - r.start;
        c.min_x = std::min(c.min_x, r.start);
        c.max_x = std::max(c.max_x, r.end - 1);
        c.max_y = std::max(c.max_y, r.row);
    }
    std::vector<std::uint8_t> kept(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        kept[k] = passes_filter(all[k]) ? 1 : 0;
        // A connected component touches every row from its first to its last.
        if (kept[k]) all[k].rows.reserve(static_cast<std::size_t>(all[k].max_y - all[k].min_y + 1));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (kept[component_of[i]]) extend_row(all[component_of[i]], runs[i].row, runs[i].start, runs[i].end);
    }
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (kept[k]) out.push_back(std::move(all[k]));
    }
    return out;
}

std::vector<Component> label_by_filling(std::span<const std::uint8_t> image,
                                        std::uint64_t width, std::uint64_t height) {
    FillScratch scratch;
    std::vector<Component> out;
    if (width == 0 || height == 0 || image.size() < width * height) return out;
    // 1 where a dark pixel has not been filled yet: one array to read per step, not two. This
    // labelling runs where the run labelling gave up (noise, dense texture), on whole frames.
    const auto pixels = static_cast<std::size_t>(width * height);
    scratch.open.reset(new std::uint8_t[pixels]);
    std::uint8_t* const open = scratch.open.get();
    for (std::size_t i = 0; i < pixels; ++i) open[i] = image[i] & 1u;
    auto row_of = [&](std::uint64_t y) { return open + static_cast<std::size_t>(y * width); };
    std::size_t top = 0;
    // Row extents relative to the seed row (no pixel of a component lies above its first one).
    auto& extents = scratch.extents;
    for (std::uint64_t sy = 0; sy < height; ++sy) {
        const std::uint8_t* seed_row = row_of(sy);
        for (std::uint64_t sx = 0; sx < width; ++sx) {
            // Most of a row is filled already by the time it is reached.
            const void* next_open = std::memchr(seed_row + sx, 1, static_cast<std::size_t>(width - sx));
            if (!next_open) break;
            sx = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(next_open) - seed_row);
            Component c;
            c.first_pixel = sy * width + sx;
            c.min_x = c.max_x = sx;
            c.min_y = c.max_y = sy;
            extents.clear();
            scratch.reserve_seeds(64, 0);
            scratch.seeds[0] = {sx, sy};
            top = 1;
            while (top > 0) {
                const auto [x, y] = scratch.seeds[--top];
                std::uint8_t* row = row_of(y);
                if (!row[x]) continue;
                const std::uint64_t left = open_start(row, x), right = open_end(row, x + 1, width);
                std::fill(row + left, row + right, std::uint8_t{0});
                c.pixels += right - left;
                c.min_x = std::min(c.min_x, left);
                c.max_x = std::max(c.max_x, right - 1);
                c.max_y = std::max(c.max_y, y);
                const std::size_t slot = static_cast<std::size_t>(y - sy);
                if (extents.size() <= slot) extents.resize(slot + 1, {UINT64_MAX, 0});
                extents[slot].first = std::min(extents[slot].first, left);
                extents[slot].second = std::max(extents[slot].second, right);
                // One seed per open run touching columns left-1 ... right in the rows above and
                // below (8-connectivity), at the run's first column there. Every column is
                // written as a seed and kept only where a run starts: on noise whether one
                // starts is a coin toss, and a branch on it mostly mispredicted.
                const std::uint64_t from = left > 0 ? left - 1 : 0;
                const std::uint64_t to = std::min(right, width - 1);
                scratch.reserve_seeds(top + 2 * static_cast<std::size_t>(to - from + 1), top);
                FillScratch::Seed* const seeds = scratch.seeds.get();
                for (const std::int64_t dy : {-1, 1}) {
                    if ((dy < 0 && y == 0) || (dy > 0 && y + 1 >= height)) continue;
                    const std::uint64_t ny = dy < 0 ? y - 1 : y + 1;
                    const std::uint8_t* next = row_of(ny);
                    std::uint8_t before = 0;
                    for (std::uint64_t nx = from; nx <= to; ++nx) {
                        const std::uint8_t here = next[nx];
                        seeds[top] = {nx, ny};
                        top += here & (before ^ 1u);
                        before = here;
                    }
                }
            }
            if (!passes_filter(c)) continue;
            c.rows.reserve(extents.size());
            for (std::size_t i = 0; i < extents.size(); ++i) {
                if (extents[i].first != UINT64_MAX) {
                    c.rows.push_back({sy + i, extents[i].first, extents[i].second});
                }
            }
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::vector<Component> label(std::span<const std::uint8_t> image, std::uint64_t width,
                             std::uint64_t height) {
    return components_of(image, width, height);
}

std::pair<std::vector<Detection>, bool> detect(std::uint64_t width, std::uint64_t height,
                                               regions::Regions& regions,
                                               binarization::Images& images) {
    Search search{width, height, regions, {}, 0, false};
    if (width == 0 || height == 0) return {{}, false};
    if (images.width() != width || images.height() != height) return {{}, false};
    for (std::size_t i = 0; i < 4; ++i) {
        if ((i == 1 || i == 3) && images.local_equals_global()) continue;
        if (!search.scan_image(images.get(i))) return {std::move(search.detections), true};
    }
    return {std::move(search.detections), false};
}

}  // namespace brontive::multiformat::dm_detect
