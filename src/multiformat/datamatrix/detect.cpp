#include "multiformat/datamatrix/detect.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <type_traits>

#include "multiformat/binarization/images.h"
#include "multiformat/datamatrix/binary.h"
#include "multiformat/datamatrix/dark_words.h"
#include "multiformat/datamatrix/decode.h"
#include "multiformat/geometry/hull.h"
#include "support/numeric.h"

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

// The number of set bits of every four-bit mask.
constexpr std::array<std::uint8_t, 16> kLaneBits = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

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

using Corners = std::array<qr_detect::Point, 4>;

// The margins by which a hypothesis widens its corners, in modules.
constexpr std::array<float, 4> kMargins = {0.0f, 0.25f, 0.5f, 1.0f};

// Corners (top-left, top-right, bottom-right, bottom-left) widened by every margin at once, lane
// j for kMargins[j], with the projective maps of the unit square onto them. One module is U along
// the top and V down the side. Each lane rounds exactly as the same expression on floats does.
struct MarginQuads {
    std::array<Lanes, 4> x, y;  // the widened corners
    Lanes a, b, c, d, e, f, g, h;  // the maps, as SquareMap holds them
    Lanes den;  // the maps' determinant; a lane whose magnitude is below 1e-7 has no map

    MarginQuads(const Corners& k, qr_detect::Point U, qr_detect::Point V) {
        const Lanes m{kMargins[0], kMargins[1], kMargins[2], kMargins[3]};
        const Lanes mux = U.x * m, muy = U.y * m, mvx = V.x * m, mvy = V.y * m;
        x = {k[0].x - mux - mvx, k[1].x + mux - mvx, k[2].x + mux + mvx, k[3].x - mux + mvx};
        y = {k[0].y - muy - mvy, k[1].y + muy - mvy, k[2].y + muy + mvy, k[3].y - muy + mvy};
        const Lanes dx1 = x[1] - x[2], dx2 = x[3] - x[2], dx3 = x[0] - x[1] + x[2] - x[3];
        const Lanes dy1 = y[1] - y[2], dy2 = y[3] - y[2], dy3 = y[0] - y[1] + y[2] - y[3];
        den = dx1 * dy2 - dx2 * dy1;
        g = (dx3 * dy2 - dx2 * dy3) / den;
        h = (dx1 * dy3 - dx3 * dy1) / den;
        a = x[1] - x[0] + g * x[1];
        b = x[3] - x[0] + h * x[3];
        c = x[0];
        d = y[1] - y[0] + g * y[1];
        e = y[3] - y[0] + h * y[3];
        f = y[0];
    }

    bool has_map(std::size_t j) const { return std::fabs(den[j]) >= 1e-7f; }
    SquareMap map(std::size_t j) const { return {a[j], b[j], c[j], d[j], e[j], f[j], g[j], h[j]}; }
    Corners corners(std::size_t j) const {
        return {{{x[0][j], y[0][j]}, {x[1][j], y[1][j]}, {x[2][j], y[2][j]}, {x[3][j], y[3][j]}}};
    }
};

// (k + 0.5) / n for every side n of a symbol size and k < n, the unit-square coordinates of the
// module centres. Every grid check of every proposal reads them, so each is divided once.
// `by_parity` holds the same values with the odd-numbered modules first (n / 2 of them), then
// the even-numbered ones, so that the border checks read the modules of one expected colour
// four at a time; its rows have room for a last group of four begun at any of the n modules.
constexpr std::uint64_t kMaxSide = 144;
static_assert(kMaxSide % 4 == 0, "the border checks read the centres four at a time");
struct ModuleCentres {
    std::array<std::array<float, kMaxSide>, kMaxSide + 1> at{};
    std::array<std::array<float, kMaxSide + 3>, kMaxSide + 1> by_parity{};
    ModuleCentres() {
        for (std::uint64_t n = 1; n <= kMaxSide; ++n) {
            for (std::uint64_t k = 0; k < n; ++k) {
                at[n][k] = (static_cast<float>(k) + 0.5f) / static_cast<float>(n);
                by_parity[n][k % 2 == 1 ? k / 2 : n / 2 + k / 2] = at[n][k];
            }
        }
    }
};
const ModuleCentres& module_centres() {
    static const ModuleCentres centres;
    return centres;
}

// Every symbol size's columns and rows as floats and their quotient, in kSymbolSizes order, and
// each distinct column count and row count, ascending, with the sizes (bit z for kSymbolSizes[z])
// that have it or a smaller one. Every proposal tests every size, mostly to refuse it: a length
// over a side only falls as the side grows (a rounded quotient too), so the sides whose modules
// are long enough are a prefix of each list, found by bisection.
struct SizeSides {
    struct Sides {
        float cols, rows, shape;
    };
    std::array<Sides, datamatrix::kSymbolSizeCount> of{};
    std::vector<std::pair<float, std::uint64_t>> cols, rows;

    SizeSides() {
        static_assert(datamatrix::kSymbolSizeCount <= 64, "a 64-bit mask holds one bit per size");
        for (std::size_t z = 0; z < of.size(); ++z) {
            const float c = static_cast<float>(datamatrix::kSymbolSizes[z].cols);
            const float r = static_cast<float>(datamatrix::kSymbolSizes[z].rows);
            of[z] = {c, r, c / r};
            add(cols, c, z);
            add(rows, r, z);
        }
        for (auto* sides : {&cols, &rows}) {
            std::sort(sides->begin(), sides->end());
            for (std::size_t i = 1; i < sides->size(); ++i) (*sides)[i].second |= (*sides)[i - 1].second;
        }
    }

    // The sizes whose modules are at least `least` long along a side of `length` pixels (never
    // negative; NaN is long enough for none).
    static std::uint64_t long_enough(const std::vector<std::pair<float, std::uint64_t>>& sides,
                                     float length, float least) {
        const auto end = std::partition_point(sides.begin(), sides.end(),
                                              [&](const auto& e) { return length / e.first >= least; });
        return end == sides.begin() ? 0 : std::prev(end)->second;
    }

private:
    static void add(std::vector<std::pair<float, std::uint64_t>>& sides, float side, std::size_t z) {
        const auto same = std::find_if(sides.begin(), sides.end(), [&](const auto& e) { return e.first == side; });
        if (same == sides.end()) {
            sides.emplace_back(side, std::uint64_t{1} << z);
        } else {
            same->second |= std::uint64_t{1} << z;
        }
    }
};
const SizeSides& size_sides() {
    static const SizeSides sides;
    return sides;
}

// The square map restricted to one line of the unit square, along s at a fixed t or along t at a
// fixed s: x = (kx v + fx + c) / (kd v + fd + 1) and y alike, v the varying coordinate. The
// products of the fixed coordinate are taken once per line; as sums commute, every lane rounds
// exactly as SquareMap's, whichever coordinate varies.
struct LineMap {
    Lanes kx, ky, kd;  // coefficients of the varying coordinate
    Lanes fx, fy, fd;  // products of the fixed one
    Lanes c, f;

    LineMap(const SquareMap& m, bool along_s, float fixed) {
        const Lanes across{fixed, fixed, fixed, fixed};
        const auto lanes = [](float v) { return Lanes{v, v, v, v}; };
        kx = lanes(along_s ? m.a : m.b);
        ky = lanes(along_s ? m.d : m.e);
        kd = lanes(along_s ? m.g : m.h);
        fx = (along_s ? m.b : m.a) * across;
        fy = (along_s ? m.e : m.d) * across;
        fd = (along_s ? m.h : m.g) * across;
        c = lanes(m.c);
        f = lanes(m.f);
    }

    void operator()(Lanes v, Lanes& x, Lanes& y) const {
        const Lanes den = kd * v + fd + 1.0f;
        x = (kx * v + fx + c) / den;
        y = (ky * v + fy + f) / den;
    }
};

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
// inside the candidate, as compared with 15 and 18: 18 when a line has at least 18 dark samples,
// else at least 15 exactly when one has at least 15. Read four samples at a time; a line that can
// no longer reach the mark still needed stops early, so below 15 and between 15 and 18 the value
// is a lower bound only. `kOffsets` is img.offsets().
template <Binary::Offsets kOffsets>
int side_score(const Binary& img, qr_detect::Point from, qr_detect::Point to,
               qr_detect::Point inward, float d) {
    constexpr int kSamples = 24;
    constexpr int kFull = 18;
    constexpr int kGood = 15;
    static_assert(kSamples % 4 == 0, "the samples are read four at a time");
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
        for (int c = 0; c < kSamples; c += 4) {
            Lanes t;
            std::memcpy(&t, positions.data() + c, sizeof t);
            const Lanes x = from.x + along.x * t + shift.x;
            const Lanes y = from.y + along.y * t + shift.y;
            count += kLaneBits[img.dark_lanes<kOffsets>(x, y)];
            if (count >= kFull) return kFull;
            const int target = best >= kGood ? kFull : kGood;
            if (count + (kSamples - 4 - c) < target) break;
        }
        best = std::max(best, count);
    }
    return std::min(best, kFull);
}

// The border mismatches after reading n modules at centres[0 … n - 1] along one line, all expected
// dark or all light, on top of `mismatches`: above `limit` once the hypothesis is refused (by a
// module centre outside the image too). Four at a time, lanes past n mapped and ignored. The
// count only grows, so testing it after each group refuses exactly what testing it after each
// module refuses. `kOffsets` is img.offsets().
template <Binary::Offsets kOffsets, bool kDark>
std::uint64_t read_run(const Binary& img, const LineMap& line, const float* centres, std::uint64_t n,
                       std::uint64_t mismatches, std::uint64_t limit) {
    const auto load = [&](std::uint64_t i) {
        Lanes v;
        std::memcpy(&v, centres + i, sizeof v);
        return v;
    };
    std::uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes x, y;
        line(load(i), x, y);
        unsigned dark = 0;
        if (!img.dark_count4<kOffsets>(x, y, dark)) return limit + 1;
        mismatches += kDark ? 4 - dark : dark;
        if (mismatches > limit) return mismatches;
    }
    if (i == n) return mismatches;
    const unsigned wanted = (1u << (n - i)) - 1u;
    Lanes x, y;
    line(load(i), x, y);
    unsigned seen = 0;
    if (!img.at4_by<kOffsets>(x, y, wanted, seen)) return limit + 1;
    return mismatches + kLaneBits[seen ^ (kDark ? wanted : 0u)];
}

// The mismatches of one hypothesis's border, or nothing once it is refused: a module centre
// outside the image or more than 2 (R + C) / 5 of the 2 (R + C) border modules mismatched. The
// finder's solid sides are the left column and the bottom row; the timing pattern runs along the
// top row (dark at the even-numbered columns) and the right column (dark at the odd-numbered
// rows).
//
// Whether it is refused and the final count depend only on the set of modules read, not on their
// order, so the order only decides how soon a refusal shows. Most hypotheses lie on a solid dark
// or solid light patch, where the modules of one expected colour nearly all mismatch and the
// others nearly none: the timing modules expected light go first, and when their first four show
// no dark at all, those expected dark take their turn before the remaining light ones.
template <Binary::Offsets kOffsets>
std::optional<std::uint64_t> border_mismatches(const Binary& img, const ModuleCentres& centres,
                                               const SquareMap& map, std::uint64_t R,
                                               std::uint64_t C) {
    const std::uint64_t limit = 2 * (R + C) / 5;
    std::uint64_t mismatches = 0;
    const auto read = [&](auto dark, const LineMap& line, const float* along, std::uint64_t n) {
        mismatches = read_run<kOffsets, dark>(img, line, along, n, mismatches, limit);
        return mismatches <= limit;
    };
    // Each side's module centres with the odd-numbered ones first: the top row expects light at
    // its first C / 2 of them, the right column at its last (R + 1) / 2.
    const float* const cols = centres.by_parity[C].data();
    const float* const rows = centres.by_parity[R].data();
    const LineMap top(map, true, centres.at[R][0]);
    const std::uint64_t probe = std::min<std::uint64_t>(4, C / 2);
    if (!read(std::false_type{}, top, cols, probe)) return std::nullopt;
    const LineMap right(map, false, centres.at[C][C - 1]);
    enum Run { kTopLight, kRightLight, kTopDark, kRightDark, kBottom, kLeft };
    static constexpr std::array<Run, 6> kLightFirst = {kTopLight, kRightLight, kTopDark, kRightDark, kBottom, kLeft};
    static constexpr std::array<Run, 6> kDarkFirst = {kTopDark, kRightDark, kBottom, kLeft, kTopLight, kRightLight};
    for (const Run run : mismatches > 0 ? kLightFirst : kDarkFirst) {
        bool within = true;
        switch (run) {
            case kTopLight: within = read(std::false_type{}, top, cols + probe, C / 2 - probe); break;
            case kRightLight: within = read(std::false_type{}, right, rows + R / 2, (R + 1) / 2); break;
            case kTopDark: within = read(std::true_type{}, top, cols + C / 2, (C + 1) / 2); break;
            case kRightDark: within = read(std::true_type{}, right, rows, R / 2); break;
            case kBottom: within = read(std::true_type{}, LineMap(map, true, centres.at[R][R - 1]), cols, C); break;
            case kLeft: within = read(std::true_type{}, LineMap(map, false, centres.at[C][0]), rows, R); break;
        }
        if (!within) return std::nullopt;
    }
    return mismatches;
}

// The dark pixels that the fill labelling has not reached yet, one bit each: bit x % 64 of word
// x / 64 of row y. At an eighth of the byte image the plane stays in cache where the fill's jumps
// between rows would miss, and a run's ends and a row's run starts are found 64 pixels a step. A
// row takes a power-of-two number of words, so a pixel's bit position (y << row_shift) + x names
// it in one 64-bit seed, split again without a division. Bits past the width are 0.
class OpenPlane {
public:
    OpenPlane(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t height)
        : width_(width), used_words_((width + 63) / 64),
          row_shift_(static_cast<unsigned>(std::countr_zero(std::bit_ceil(used_words_))) + 6),
          words_(new std::uint64_t[static_cast<std::size_t>(height << (row_shift_ - 6))]) {
        const std::uint64_t row_words = std::uint64_t{1} << (row_shift_ - 6);
        for (std::uint64_t y = 0; y < height; ++y) {
            std::uint64_t* row = this->row(y);
            dark_words(image.data() + y * width, width, row);
            for (std::uint64_t k = used_words_; k < row_words; ++k) row[k] = 0;
        }
    }

    std::uint64_t used_words() const noexcept { return used_words_; }
    std::uint64_t* row(std::uint64_t y) noexcept {
        return words_.get() + static_cast<std::size_t>(y << (row_shift_ - 6));
    }
    std::uint64_t seed(std::uint64_t x, std::uint64_t y) const noexcept { return (y << row_shift_) + x; }
    std::uint64_t seed_x(std::uint64_t seed) const noexcept { return seed & ((std::uint64_t{1} << row_shift_) - 1); }
    std::uint64_t seed_y(std::uint64_t seed) const noexcept { return seed >> row_shift_; }

    // The first column at or after `x` that is not open, or the width.
    std::uint64_t open_end(const std::uint64_t* row, std::uint64_t x) const noexcept {
        std::uint64_t k = x / 64;
        std::uint64_t closed = ~row[k] & (~std::uint64_t{0} << (x % 64));
        while (closed == 0) {
            if (++k == used_words_) return width_;
            closed = ~row[k];
        }
        return 64 * k + static_cast<std::uint64_t>(std::countr_zero(closed));
    }

    // The first column of the open stretch that ends just before `x`, or `x`.
    static std::uint64_t open_start(const std::uint64_t* row, std::uint64_t x) noexcept {
        std::uint64_t k = x / 64;
        std::uint64_t closed = ~row[k] & ((std::uint64_t{1} << (x % 64)) - 1);
        while (closed == 0) {
            if (k == 0) return 0;
            closed = ~row[--k];
        }
        return 64 * k + 64 - static_cast<std::uint64_t>(std::countl_zero(closed));
    }

    // Closes columns from … to - 1 (from < to).
    static void close(std::uint64_t* row, std::uint64_t from, std::uint64_t to) noexcept {
        const std::uint64_t first = from / 64, last = (to - 1) / 64;
        const std::uint64_t low = ~std::uint64_t{0} << (from % 64);
        const std::uint64_t high = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
        if (first == last) {
            row[first] &= ~(low & high);
            return;
        }
        row[first] &= ~low;
        for (std::uint64_t k = first + 1; k < last; ++k) row[k] = 0;
        row[last] &= ~high;
    }

    // Calls f(x) for the first column of every open stretch within columns from … to (inclusive),
    // left to right; a stretch begun before `from` counts from `from`.
    template <typename F>
    static void for_each_start(const std::uint64_t* row, std::uint64_t from, std::uint64_t to, F&& f) {
        const std::uint64_t first = from / 64, last = to / 64;
        std::uint64_t carry = 0;  // whether the column before the word is open (and in range)
        for (std::uint64_t k = first; k <= last; ++k) {
            std::uint64_t bits = row[k];
            if (k == first) bits &= ~std::uint64_t{0} << (from % 64);
            if (k == last) bits &= ~std::uint64_t{0} >> (63 - to % 64);
            std::uint64_t starts = bits & ~((bits << 1) | carry);
            carry = bits >> 63;
            for (; starts != 0; starts &= starts - 1) f(64 * k + static_cast<std::uint64_t>(std::countr_zero(starts)));
        }
    }

private:
    std::uint64_t width_;
    std::uint64_t used_words_;
    unsigned row_shift_;
    std::unique_ptr<std::uint64_t[]> words_;
};

// The seeds of one fill, a stack left uninitialised: every entry is written before it is read.
struct SeedStack {
    std::unique_ptr<std::uint64_t[]> seeds;
    std::size_t capacity = 0;
    std::size_t top = 0;

    // Room for `n` more seeds.
    void reserve_more(std::size_t n) {
        if (top + n <= capacity) return;
        const std::size_t grown_capacity = std::max(top + n, 2 * capacity);
        std::unique_ptr<std::uint64_t[]> grown(new std::uint64_t[grown_capacity]);
        std::copy(seeds.get(), seeds.get() + top, grown.get());
        seeds = std::move(grown);
        capacity = grown_capacity;
    }
};

// The number of set bits; std::popcount calls a library routine where the target has no
// instruction for it.
std::uint64_t bit_count(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return (v * 0x0101010101010101u) >> 56;
}

// Whether the run labelling keeps to its budget on this image, and if so the number of its dark
// runs; `words` gets the dark words of every row it counts, `row_words` words a row. Counting
// comes first, so an image the labelling would give up on (noise, dense texture) costs a pass
// over the rows it takes to tell and stores no run, and one that it labels gets its run list
// allocated once. The test is the labelling's own: more runs than the budget, or a quarter or
// half of the rows whose runs project past 1.25 budgets.
std::optional<std::size_t> runs_within_budget(std::span<const std::uint8_t> image, std::uint64_t width,
                                              std::uint64_t height, std::uint64_t budget,
                                              std::uint64_t row_words, std::uint64_t* words) {
    const std::uint64_t quarter = (height + 3) / 4;
    const std::uint64_t half = (height + 1) / 2;
    std::uint64_t total = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        std::uint64_t* row = words + y * row_words;
        dark_words(image.data() + y * width, width, row);
        // A run starts at a dark column whose left neighbour (none for column 0) is light.
        std::uint64_t starts = 0, carry = 0;
        for (std::uint64_t k = 0; k < row_words; ++k) {
            // Most words of a frame lie in a uniform stretch and start no run.
            const std::uint64_t first = row[k] & ~((row[k] << 1) | carry);
            if (first != 0) starts += bit_count(first);
            carry = row[k] >> 63;
        }
        total += starts;
        if (total > budget) return std::nullopt;
        const std::uint64_t done = y + 1;
        if ((done == quarter || done == half) && done * 5 * budget < 4 * height * total) return std::nullopt;
    }
    return static_cast<std::size_t>(total);
}

// The first column at or after x (x < width) that is dark, or the width.
std::uint64_t next_dark(const std::uint64_t* row, std::uint64_t row_words, std::uint64_t x,
                        std::uint64_t width) {
    std::uint64_t k = x / 64;
    std::uint64_t bits = row[k] & (~std::uint64_t{0} << (x % 64));
    while (bits == 0) {
        if (++k == row_words) return width;
        bits = row[k];
    }
    return 64 * k + static_cast<std::uint64_t>(std::countr_zero(bits));
}

// The first column after x (x dark) that is light, or the width.
std::uint64_t next_light(const std::uint64_t* row, std::uint64_t row_words, std::uint64_t x,
                         std::uint64_t width) {
    std::uint64_t k = x / 64;
    std::uint64_t bits = ~row[k] & (~std::uint64_t{0} << (x % 64));
    while (bits == 0) {
        if (++k == row_words) return width;
        bits = ~row[k];
    }
    // The bits past the width are 0, so a run reaching it ends there.
    return std::min(width, 64 * k + static_cast<std::uint64_t>(std::countr_zero(bits)));
}

std::vector<Component> components_of(std::span<const std::uint8_t> image, std::uint64_t width,
                                      std::uint64_t height) {
    bool abandoned = false;
    auto out = label_by_runs(image, width, height, abandoned);
    if (abandoned) out = label_by_filling(image, width, height);
    return out;
}

// Which row ends of a component can be corners of its hull, as flags by row (bit 0 the left end,
// bit 1 the right end). A row end on the inner side of, or on, the segment joining the same ends
// of a row above and a row below is no corner: it lies between that segment and its row's other
// end, unless it is that other end too (a one-pixel row), which the other ends' pass then judges.
// One pass down the rows drops such ends as a monotone chain does, with exact integer tests.
//
// Without them the hull is the same where its own float tests are exact. The points are whole
// numbers plus one half, exact in a float below 2^23; every coordinate difference is then a whole
// number, at most w - 1 across and h - 1 down in a bounding box of w by h pixels, so the cross
// products stay within 2 (w - 1) (h - 1), exact up to 2^24. Elsewhere, and where fewer than four
// distinct points would remain (the hull returns so few points unreduced), every end stays.
void hull_candidates(const Component& c, std::vector<std::uint8_t>& kept,
                     std::vector<std::size_t>& chain) {
    const std::size_t n = c.rows.size();
    constexpr std::uint64_t kExactHalves = std::uint64_t{1} << 23;
    if (c.max_x >= kExactHalves || c.max_y >= kExactHalves ||
        (c.max_x - c.min_x) * (c.max_y - c.min_y) > (std::uint64_t{1} << 23)) {
        kept.assign(n, 0b11u);
        return;
    }
    kept.assign(n, 0);
    std::size_t ends = 0;
    for (const bool left : {true, false}) {
        const auto x_of = [&](std::size_t i) {
            return static_cast<std::int64_t>(left ? c.rows[i].start : c.rows[i].end - 1);
        };
        const auto y_of = [&](std::size_t i) { return static_cast<std::int64_t>(c.rows[i].row); };
        chain.clear();
        for (std::size_t i = 0; i < n; ++i) {
            while (chain.size() >= 2) {
                const std::size_t a = chain[chain.size() - 2], b = chain.back();
                const std::int64_t cross = (x_of(b) - x_of(a)) * (y_of(i) - y_of(a)) -
                                           (y_of(b) - y_of(a)) * (x_of(i) - x_of(a));
                // Strictly outside the segment from a to i, on the side the end faces.
                if (left ? cross < 0 : cross > 0) break;
                chain.pop_back();
            }
            chain.push_back(i);
        }
        for (const std::size_t i : chain) kept[i] |= left ? 0b01u : 0b10u;
        ends += chain.size();
    }
    // Each distinct point is at most two ends, a row's left and right one.
    if (ends < 8) kept.assign(n, 0b11u);
}

// component_hull() with its working space, reused from one component to the next.
struct HullSpace {
    std::vector<std::size_t> column_slot;
    std::vector<std::uint8_t> kept;
    std::vector<std::size_t> chain;
};

std::vector<qr_detect::Point> component_hull(const Component& c, HullSpace& space) {
    hull_candidates(c, space.kept, space.chain);
    // The row ends kept, placed by column: the rows come in increasing y, so the points come out
    // ordered by x and then y, as the hull sorts them, in time linear in the rows and columns.
    auto& column_slot = space.column_slot;
    const auto& kept = space.kept;
    column_slot.assign(static_cast<std::size_t>(c.max_x - c.min_x + 2), 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const auto& r = c.rows[i];
        if (kept[i] & 0b01u) ++column_slot[static_cast<std::size_t>(r.start - c.min_x + 1)], ++count;
        if (kept[i] & 0b10u) ++column_slot[static_cast<std::size_t>(r.end - c.min_x)], ++count;
    }
    std::partial_sum(column_slot.begin(), column_slot.end(), column_slot.begin());
    std::vector<qr_detect::Point> points(count);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const auto& r = c.rows[i];
        const float y = static_cast<float>(r.row) + 0.5f;
        if (kept[i] & 0b01u) {
            points[column_slot[static_cast<std::size_t>(r.start - c.min_x)]++] = {static_cast<float>(r.start) + 0.5f, y};
        }
        if (kept[i] & 0b10u) {
            points[column_slot[static_cast<std::size_t>(r.end - 1 - c.min_x)]++] = {static_cast<float>(r.end) - 0.5f, y};
        }
    }
    return hull(std::move(points));
}

std::vector<Shape> shapes_of(const std::vector<Component>& components) {
    std::vector<Shape> shapes;
    HullSpace space;
    for (const Component& c : components) {
        auto hull_points = component_hull(c, space);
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
            t_min = exact_fmin(t_min, t);
            t_max = exact_fmax(t_max, t);
            s_min = exact_fmin(s_min, s);
            s_max = exact_fmax(s_max, s);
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
    // Every refusal below is free of side effects, so the one that needs no sampling goes first.
    for (const Detection& det : detections) {
        if (length(sub(centre, centre_of(det.polygon))) < 8.0f) return true;
    }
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
        score[j] = img.with_offsets(
            [&](auto by) { return side_score<by()>(img, p[j], p[(j + 1) % 4], inward[j], depth[j]); });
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

    hypotheses.clear();
    const ModuleCentres& centres = module_centres();
    const auto& sides = size_sides();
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
            // In kSymbolSizes order, the sizes whose modules are at least 0.8 pixels both ways.
            const std::uint64_t fitting = SizeSides::long_enough(sides.cols, len_a, 0.8f) &
                                          SizeSides::long_enough(sides.rows, len_b, 0.8f);
            for (std::uint64_t todo = fitting; todo != 0; todo &= todo - 1) {
                const auto z = static_cast<std::size_t>(std::countr_zero(todo));
                const datamatrix::SymbolSize& size = datamatrix::kSymbolSizes[z];
                const auto [cols, rows, shape] = sides.of[z];
                const float aspect = (len_a / len_b) / shape;
                if (!(aspect >= 0.65f && aspect <= 1.55f)) continue;
                const qr_detect::Point U =
                    scale(add(sub(k[1], k[0]), sub(k[2], k[3])), 0.5f / cols);
                const qr_detect::Point V =
                    scale(add(sub(k[3], k[0]), sub(k[2], k[1])), 0.5f / rows);
                const MarginQuads quads(k, U, V);
                for (std::size_t j = 0; j < kMargins.size(); ++j) {
                    if (!quads.has_map(j)) continue;
                    const SquareMap map = quads.map(j);
                    const std::uint64_t R = size.rows, C = size.cols;
                    const auto mismatches = img.with_offsets(
                        [&](auto by) { return border_mismatches<by()>(img, centres, map, R, C); });
                    if (!mismatches) continue;
                    hypotheses.push_back(
                        {map, &size, static_cast<float>(*mismatches) / static_cast<float>(2 * (R + C)),
                         quads.corners(j)});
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
    const std::uint64_t row_words = (width + 63) / 64;
    std::unique_ptr<std::uint64_t[]> words(new std::uint64_t[static_cast<std::size_t>(row_words * height)]);
    const auto count = runs_within_budget(image, width, height, budget, row_words, words.get());
    if (!count) {
        abandoned = true;
        return out;
    }
    std::vector<Run> runs;
    runs.reserve(*count);
    std::size_t previous_begin = 0, previous_end = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::size_t row_begin = runs.size();
        const std::uint64_t* row = words.get() + y * row_words;
        std::size_t above = previous_begin;
        for (std::uint64_t x = next_dark(row, row_words, 0, width); x < width;) {
            const std::uint64_t end = next_light(row, row_words, x, width);
            const std::size_t index = runs.size();
            runs.push_back({y, x, end, index});
            // Previous-row runs touching columns x-1 … end (8-connectivity); they are sorted. The
            // new run's root is kept at hand: each union leaves the smaller of the two roots.
            while (above < previous_end && runs[above].end < x) ++above;
            std::size_t b = index;
            for (std::size_t k = above; k < previous_end && runs[k].start <= end; ++k) {
                const std::size_t a = find_root(runs, k);
                if (a != b) {
                    // The older root (smaller first pixel) stays the root.
                    if (a < b) {
                        runs[b].parent = a;
                        b = a;
                    } else {
                        runs[a].parent = b;
                    }
                }
            }
            x = end < width ? next_dark(row, row_words, end, width) : width;
        }
        previous_begin = row_begin;
        previous_end = runs.size();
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
    std::vector<Component> out;
    if (width == 0 || height == 0 || image.size() < width * height) return out;
    // This labelling runs where the run labelling gave up (noise, dense texture), on whole frames.
    OpenPlane open(image, width, height);
    SeedStack stack;
    // Row extents relative to the seed row (no pixel of a component lies above its first one).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    for (std::uint64_t sy = 0; sy < height; ++sy) {
        const std::uint64_t* seed_row = open.row(sy);
        // Each fill closes its seed, so the word is read again for the next open pixel.
        for (std::uint64_t k = 0; k < open.used_words();) {
            if (seed_row[k] == 0) {
                ++k;
                continue;
            }
            const std::uint64_t sx = 64 * k + static_cast<std::uint64_t>(std::countr_zero(seed_row[k]));
            Component c;
            c.first_pixel = sy * width + sx;
            c.min_x = c.max_x = sx;
            c.min_y = c.max_y = sy;
            extents.clear();
            stack.reserve_more(1);
            stack.seeds[stack.top++] = open.seed(sx, sy);
            while (stack.top > 0) {
                const std::uint64_t seed = stack.seeds[--stack.top];
                const std::uint64_t x = open.seed_x(seed), y = open.seed_y(seed);
                std::uint64_t* row = open.row(y);
                if (((row[x / 64] >> (x % 64)) & 1u) == 0) continue;
                const std::uint64_t left = OpenPlane::open_start(row, x), right = open.open_end(row, x);
                OpenPlane::close(row, left, right);
                c.pixels += right - left;
                c.min_x = std::min(c.min_x, left);
                c.max_x = std::max(c.max_x, right - 1);
                c.max_y = std::max(c.max_y, y);
                const std::size_t slot = static_cast<std::size_t>(y - sy);
                if (extents.size() <= slot) extents.resize(slot + 1, {UINT64_MAX, 0});
                extents[slot].first = std::min(extents[slot].first, left);
                extents[slot].second = std::max(extents[slot].second, right);
                // One seed per open run touching columns left-1 ... right in the rows above and
                // below (8-connectivity), at the run's first column there.
                const std::uint64_t from = left > 0 ? left - 1 : 0;
                const std::uint64_t to = std::min(right, width - 1);
                stack.reserve_more(2 * static_cast<std::size_t>(to - from + 1));
                std::uint64_t* const seeds = stack.seeds.get();
                std::size_t top = stack.top;
                for (const std::int64_t dy : {-1, 1}) {
                    if ((dy < 0 && y == 0) || (dy > 0 && y + 1 >= height)) continue;
                    const std::uint64_t ny = dy < 0 ? y - 1 : y + 1;
                    OpenPlane::for_each_start(open.row(ny), from, to,
                                              [&](std::uint64_t nx) { seeds[top++] = open.seed(nx, ny); });
                }
                stack.top = top;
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

std::vector<qr_detect::Point> component_hull(const Component& c) {
    HullSpace space;
    return component_hull(c, space);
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
