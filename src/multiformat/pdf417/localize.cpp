#include "multiformat/pdf417/localize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "multiformat/pdf417/codewords.h"
#include "multiformat/pdf417/rotated_rows.h"
#include "multiformat/pdf417/row_runs.h"
#include "multiformat/pdf417/rows.h"
#include "multiformat/thresholds/thresholds.h"
#include "support/numeric.h"
#include "support/rounding.h"

namespace brontive::multiformat::pdf_localize {

namespace {

constexpr std::array<float, 8> kStartModules = {8, 1, 1, 1, 1, 1, 1, 3};
constexpr std::array<float, 9> kStopModules = {7, 1, 1, 3, 1, 1, 1, 2, 1};
// The fewest samples inside the image that a row needs to hold a pattern: the fill is light, so
// a pattern's bars and the runs between them lie inside. The stop pattern's nine runs go from bar
// to bar and sum to 12 at least, its module (the sum over 18) being 0.65 at least. The start
// pattern ends with a space, which may reach into the fill, but its seven runs before it, from
// bar to bar, sum to 12 at least too: its bar lies within a module of eight, the other runs are
// a sample each at least, and 11 would take a bar of 5 and a sum of 12, leaving one sample for
// the closing space, under the two modules it needs.
constexpr std::uint64_t kFewestPatternSamples = 12;

// The rows of an image seen at angle theta: u along the rotated rows, v across them.
struct Frame {
    std::span<const std::uint8_t> gray;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double cos_t = 1.0;
    double sin_t = 0.0;
    double u_min = 0.0;
    double v_min = 0.0;
    std::uint64_t w = 0;  // samples per frame row
    std::uint64_t h = 0;  // frame rows
    bool identity = false;
    bool transposed = false;  // a quarter turn: frame row r is image column width - 1 - r
    // (i + u_min) * cos_t and * sin_t for sample i, each written before it is read (not zeroed).
    std::unique_ptr<double[]> along_cos, along_sin;

    Frame(std::span<const std::uint8_t> g, std::uint64_t width_, std::uint64_t height_, double c, double s)
        : gray(g), width(width_), height(height_), cos_t(c), sin_t(s) {
        const double xs[4] = {0.0, static_cast<double>(width - 1), static_cast<double>(width - 1), 0.0};
        const double ys[4] = {0.0, 0.0, static_cast<double>(height - 1), static_cast<double>(height - 1)};
        double u_max = -std::numeric_limits<double>::infinity();
        double v_max = u_max;
        u_min = std::numeric_limits<double>::infinity();
        v_min = u_min;
        for (int i = 0; i < 4; ++i) {
            const double u = xs[i] * c + ys[i] * s;
            const double v = ys[i] * c - xs[i] * s;
            u_min = std::min(u_min, u);
            u_max = std::max(u_max, u);
            v_min = std::min(v_min, v);
            v_max = std::max(v_max, v);
        }
        w = saturate_cast<std::uint64_t>(std::ceil(u_max - u_min)) + 1;
        h = saturate_cast<std::uint64_t>(std::ceil(v_max - v_min)) + 1;
        identity = c == 1.0 && s == 0.0 && w == width && h == height && w <= 16777216 && h <= 16777216;
        // With these factors every product and sum of to_image is an exact whole number.
        transposed = c == 0.0 && s == 1.0 && u_min == 0.0 && v_min == -static_cast<double>(width - 1) &&
                     w == height && h == width && w <= 16777216 && h <= 16777216;
        if (!identity && !transposed) {
            // The products of to_image that depend on the sample alone, the same for every row.
            along_cos = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(w));
            along_sin = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(w));
            for (std::uint64_t i = 0; i < w; ++i) {
                along_cos[i] = (static_cast<double>(i) + u_min) * cos_t;
                along_sin[i] = (static_cast<double>(i) + u_min) * sin_t;
            }
        }
    }

    std::array<double, 2> to_image(double u, double v) const {
        return {(u + u_min) * cos_t - (v + v_min) * sin_t, (v + v_min) * cos_t + (u + u_min) * sin_t};
    }

    // The image pixel nearest to frame point (u, v), as signed column and row (maybe outside).
    std::array<std::int64_t, 2> pixel_of(double u, double v) const {
        const auto p = to_image(u, v);
        return {saturate_cast<std::int64_t>(round_away(p[0])), saturate_cast<std::int64_t>(round_away(p[1]))};
    }

    bool inside(const std::array<std::int64_t, 2>& p) const {
        return p[0] >= 0 && p[1] >= 0 && static_cast<std::uint64_t>(p[0]) < width &&
               static_cast<std::uint64_t>(p[1]) < height;
    }

    // The image pixel nearest to frame point (u, v), or 255 outside the image.
    std::uint8_t at(double u, double v) const {
        const auto p = pixel_of(u, v);
        if (!inside(p)) return 255;
        return gray[static_cast<std::size_t>(p[1]) * width + static_cast<std::size_t>(p[0])];
    }

    // One end of a row's inside run as the last row found it, and how far it moved then.
    struct RunEnd {
        std::uint64_t at = 0;
        std::int64_t move = 0;
    };

    // The samples i0 … i1 - 1 of the row whose products are across_sin and across_cos that fall
    // inside the image. Along a row each image coordinate is a rounded monotonic function of i,
    // so those samples form one run, and each of its four ends is the first sample at which a
    // monotonic test on the very values `at` computes holds. The ends move by nearly the same
    // step from row to row: each search starts where the last move would carry its end and
    // gallops out from there before it bisects, which finds the same sample.
    std::array<std::uint64_t, 2> inside_run(double across_sin, double across_cos, std::array<RunEnd, 4>& ends) const {
        // pixel_of(i, r)[axis], from the products that to_image computes.
        auto coordinate = [&](std::uint64_t i, std::size_t axis) {
            const double p = axis == 0 ? along_cos[i] - across_sin : across_cos + along_sin[i];
            return saturate_cast<std::int64_t>(round_away(p));
        };
        // The first i in [0, w) at which the monotonic test holds, else w.
        auto first = [this](RunEnd& end, auto&& holds) {
            // Every i below lo fails; hi is w or an i that holds.
            std::uint64_t lo = 0;
            std::uint64_t hi = w;
            const auto guess = static_cast<std::int64_t>(end.at) + end.move;
            const std::uint64_t start = guess <= 0 ? 0 : std::min(static_cast<std::uint64_t>(guess), w - 1);
            if (holds(start)) {
                hi = start;
                for (std::uint64_t gap = 1; gap <= hi; gap *= 2) {
                    const std::uint64_t probe = hi - gap;
                    if (!holds(probe)) {
                        lo = probe + 1;
                        break;
                    }
                    hi = probe;
                }
            } else {
                lo = start + 1;
                for (std::uint64_t gap = 1; gap <= w - lo; gap *= 2) {
                    const std::uint64_t probe = lo + gap - 1;
                    if (holds(probe)) {
                        hi = probe;
                        break;
                    }
                    lo = probe + 1;
                }
            }
            while (lo < hi) {
                const std::uint64_t mid = lo + (hi - lo) / 2;
                if (holds(mid)) hi = mid;
                else lo = mid + 1;
            }
            end.move = static_cast<std::int64_t>(lo) - static_cast<std::int64_t>(end.at);
            end.at = lo;
            return lo;
        };
        std::uint64_t i0 = 0, i1 = w;
        for (std::size_t axis = 0; axis < 2; ++axis) {
            const auto limit = static_cast<std::int64_t>(axis == 0 ? width : height);
            RunEnd& from = ends[2 * axis];
            RunEnd& to = ends[2 * axis + 1];
            const bool rising = coordinate(0, axis) <= coordinate(w - 1, axis);
            if (rising) {
                i0 = std::max(i0, first(from, [&](std::uint64_t i) { return coordinate(i, axis) >= 0; }));
                i1 = std::min(i1, first(to, [&](std::uint64_t i) { return coordinate(i, axis) >= limit; }));
            } else {
                i0 = std::max(i0, first(from, [&](std::uint64_t i) { return coordinate(i, axis) < limit; }));
                i1 = std::min(i1, first(to, [&](std::uint64_t i) { return coordinate(i, axis) < 0; }));
            }
        }
        return {i0, std::max(i0, i1)};
    }

    // Frame row r of a frame that is neither the image itself nor its quarter turn, into `out`,
    // whose samples outside `written` (the inside run it was last given) are the fill already.
    // Returns the samples that fall inside the image, as inside_run does.
    std::array<std::uint64_t, 2> sample_rotated_row(std::uint64_t r, std::vector<std::uint8_t>& out,
                                                    std::array<std::uint64_t, 2>& written,
                                                    std::array<RunEnd, 4>& ends) const {
        if (out.size() != w) {
            out.assign(w, std::uint8_t{255});
            written = {0, 0};
        }
        // The rows are written through plain pointers and local copies of the frame's fields,
        // which a byte store could otherwise alias.
        std::uint8_t* o = out.data();
        const std::uint8_t* pixels = gray.data();
        const std::uint64_t stride = width;
        const double v = static_cast<double>(r);
        // to_image's row products once per row; each coordinate is then the same difference
        // and sum of the same products.
        const double across_sin = (v + v_min) * sin_t;
        const double across_cos = (v + v_min) * cos_t;
        const auto [i0, i1] = inside_run(across_sin, across_cos, ends);
        // Only the samples of the last run that this one leaves out become fill again.
        const auto [w0, w1] = written;
        if (w0 < std::min(w1, i0)) std::fill(o + w0, o + std::min(w1, i0), std::uint8_t{255});
        if (std::max(w0, i1) < w1) std::fill(o + std::max(w0, i1), o + w1, std::uint8_t{255});
        sample_rotated_run(RotatedRun{pixels, stride, height, along_cos.get(), along_sin.get(), across_sin, across_cos},
                           i0, i1, o);
        written = {i0, i1};
        return {i0, i1};
    }

    Quad quad_of(const std::array<std::array<float, 2>, 4>& corners) const {
        Quad q{};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto p = to_image(corners[i][0], corners[i][1]);
            q[2 * i] = static_cast<float>(p[0]);
            q[2 * i + 1] = static_cast<float>(p[1]);
        }
        return q;
    }
};

// The rows r = 0, step, 2 step, ... of a frame, each valid until the next is asked for, and the
// last row kept, valid until another is kept. The image's own rows are read in place; a quarter
// turn's rows, image columns that would touch a new cache line per sample, are gathered a block
// of rows at a time, row by row of the image; other rows are sampled into two buffers in turn,
// one of them holding the kept row.
struct Rows {
    static constexpr std::uint64_t kBlock = 32;

    const Frame& frame;
    std::uint64_t step;
    std::array<std::vector<std::uint8_t>, 2> buffers{};
    std::array<std::array<std::uint64_t, 2>, 2> written{};  // each buffer's last inside run
    std::size_t current = 0;
    std::array<Frame::RunEnd, 4> ends{};
    std::vector<std::uint8_t> block{};
    std::uint64_t block_first = 0;
    std::uint64_t block_rows = 0;
    std::span<const std::uint8_t> kept{};
    bool have_kept = false;
    bool kept_in_block = false;
    // The samples of the last row asked for that lie inside the image; the rest are 255.
    std::array<std::uint64_t, 2> inside{};

    std::span<const std::uint8_t> at(std::uint64_t r) {
        if (!frame.identity && !frame.transposed) {
            inside = frame.sample_rotated_row(r, buffers[current], written[current], ends);
            return buffers[current];
        }
        inside = {0, frame.w};
        if (frame.identity) return frame.gray.subspan(static_cast<std::size_t>(r * frame.width), frame.width);
        if (block_rows == 0 || r >= block_first + block_rows * step) gather(r);
        const std::size_t k = static_cast<std::size_t>((r - block_first) / step);
        return {block.data() + k * frame.w, static_cast<std::size_t>(frame.w)};
    }

    bool repeats(std::span<const std::uint8_t> row) const {
        return have_kept && std::equal(row.begin(), row.end(), kept.begin(), kept.end());
    }

    void keep(std::span<const std::uint8_t> row) {
        kept = row;
        have_kept = true;
        kept_in_block = frame.transposed;
        current ^= 1;
    }

    // Frame row r + k step is image column width - 1 - r - k step.
    void gather(std::uint64_t r) {
        if (kept_in_block) {
            buffers[0].assign(kept.begin(), kept.end());
            kept = buffers[0];
            kept_in_block = false;
        }
        const std::uint64_t n = frame.w;
        block_first = r;
        block_rows = std::min(kBlock, (frame.h - r + step - 1) / step);
        block.resize(static_cast<std::size_t>(block_rows * n));
        gather_turned_rows(TurnedRows{frame.gray.data(), frame.width, frame.width - 1 - r, step, block_rows, n},
                           block.data());
    }
};

// Module width when the runs match the pattern closely enough, else a negative value.
template <std::size_t N>
float pattern_module(std::span<const float> runs, const std::array<float, N>& modules, float total_modules) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < N; ++i) sum += runs[i];
    const float m = sum / total_modules;
    if (!(m >= 0.65f)) return -1.0f;
    float deviation = 0.0f;
    for (std::size_t i = 0; i < N; ++i) {
        const float diff = std::fabs(runs[i] - m * modules[i]);
        if (!(diff <= m)) return -1.0f;
        deviation += diff;
    }
    return deviation / sum <= 0.12f ? m : -1.0f;
}

// Whether a start line and a stop line can bound one symbol: columns of one slant and modules of
// about one width.
bool partners(const StripLine& start, const StripLine& stop) {
    if (start.kind != 1 || stop.kind != 0 || stop.direction != start.direction) return false;
    if (!(std::fabs(start.slope - stop.slope) <= 0.12f)) return false;
    const float ratio = start.module / stop.module;
    return ratio >= 0.7f && ratio <= 1.4f;
}

// The rows over which each stop line's column is seen, with the other stop lines along the same
// column: glare or a crease breaks a column into pieces, each fitted as a line of its own.
std::vector<std::array<float, 2>> stop_spans(const std::vector<StripLine>& lines) {
    const auto u_at = [](const StripLine& l, float v) { return l.intercept + l.slope * v; };
    std::vector<std::array<float, 2>> spans(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const StripLine& stop = lines[i];
        float v0 = stop.v_first, v1 = stop.v_last;
        if (stop.kind == 0) {
            const float middle = (v0 + v1) / 2.0f;
            for (const StripLine& piece : lines) {
                if (piece.kind != 0 || piece.direction != stop.direction) continue;
                if (!(std::fabs(piece.slope - stop.slope) <= 0.1f)) continue;
                if (!(std::fabs(u_at(piece, middle) - u_at(stop, middle)) <= 2.0f * stop.module)) continue;
                v0 = std::min(v0, piece.v_first);
                v1 = std::max(v1, piece.v_last);
            }
        }
        spans[i] = {v0, v1};
    }
    return spans;
}

struct ModeState {
    std::vector<Strip> strips;
    std::vector<std::size_t> active;
};

// One row's runs under one threshold mode. Its edges are those of the samples from `base` on:
// the fill before a rotated row's inside run is light, and so is the fill after it, so the edges
// all lie within one sample of the run and only the outer runs reach through the fill.
struct RowRuns {
    std::vector<std::uint8_t> binary;        // holds the binary samples, when not kept by an axis scan
    std::vector<std::uint64_t> found;         // the edges found here, when not kept by an axis scan
    std::span<const std::uint64_t> offsets;  // 0, every edge less base, the end of the samples searched
    std::span<const float> widths;           // the row's run lengths, in `lengths`
    std::vector<float> lengths;              // only grown: a row's widths need no resizing call
    std::uint64_t base = 0;
    bool first_dark = false;
    bool last_dark = false;

    // The widths from the offsets, for a row of n samples.
    void measure(std::uint64_t n) {
        const std::size_t runs = offsets.size() - 1;  // offsets hold 0 and the end
        if (lengths.size() < runs) lengths.resize(runs);
        widths = {lengths.data(), runs};
        const std::uint64_t* edge = offsets.data();
        float* run = lengths.data();
        run_widths(offsets, run);
        if (base > 0 || base + edge[runs] < n) {
            const std::uint64_t first_edge = runs > 1 ? edge[1] + base : n;
            const std::uint64_t last_edge = runs > 1 ? edge[runs - 1] + base : 0;
            run[0] = static_cast<float>(static_cast<std::int64_t>(first_edge));
            run[runs - 1] = static_cast<float>(static_cast<std::int64_t>(n - last_edge));
        }
    }
};

struct Search {
    std::span<const std::uint8_t> gray;
    std::uint64_t width;
    std::uint64_t height;
    const pdf417::LineEdges* known;
    std::vector<Candidate> paired;
    std::vector<Candidate> slanted;
    std::vector<Candidate> estimated;
    std::size_t unpaired_examined = 0;
    bool truncated = false;
    // The bars of the row being read that may open a pattern, kept between rows for their storage.
    std::vector<std::size_t> forward_bars, backward_bars;

    void link(ModeState& state, std::uint8_t kind, std::uint8_t direction, float p, float r, float m, float s) {
        std::size_t best = state.strips.size();
        float best_distance = 0.0f;
        for (std::size_t index : state.active) {
            const Strip& strip = state.strips[index];
            if (strip.kind != kind || strip.direction != direction) continue;
            if (!(std::fabs(strip.module / m - 1.0f) < 0.3f)) continue;
            const auto [u, v] = strip.points.back();
            const float dv = r - v;
            if (!(dv > 0.0f && dv <= 3.0f * s)) continue;
            const float du = std::fabs(u - p);
            if (!(du <= 1.5f * dv + 2.0f * m)) continue;
            if (best == state.strips.size() || du < best_distance) {
                best = index;
                best_distance = du;
            }
        }
        if (best != state.strips.size()) {
            Strip& strip = state.strips[best];
            strip.points.emplace_back(p, r);
            strip.module = (3.0f * strip.module + m) / 4.0f;
            return;
        }
        if (state.strips.size() >= kMaxStrips) {
            truncated = true;
            return;
        }
        state.strips.push_back(Strip{{{p, r}}, m, kind, direction});
        state.active.push_back(state.strips.size() - 1);
    }

    // A start or a stop pattern at the front of `rest`, the runs read in `direction`, linked at
    // the edge before its first run (start) or after its last (stop); `edge(k)` is the position
    // of the edge before run k.
    template <class Edge>
    void match(ModeState& state, std::span<const float> rest, std::uint8_t direction, Edge&& edge, float r, float s) {
        float m = pattern_module(rest, kStartModules, 17.0f);
        std::uint8_t kind = 1;
        std::size_t at = 0;
        if (m < 0.0f) {
            m = pattern_module(rest, kStopModules, 18.0f);
            if (m < 0.0f) return;
            kind = 0;
            at = 9;
        }
        link(state, kind, direction, edge(at), r, m, s);
    }

    // Reads the row's runs forwards, then backwards. Read backwards, run k is forward run
    // runs - 1 - k, and the edge before it lies at frame_w - offsets[runs - k] from that end:
    // the row is read in place, the nine runs of a likely pattern copied out in reverse.
    void scan_row(ModeState& state, const RowRuns& row, std::uint64_t frame_w, float r, float s) {
        const float wf = static_cast<float>(frame_w);
        const std::span<const float> widths = row.widths;
        const float* w = widths.data();
        const std::uint64_t* offsets = row.offsets.data();
        const std::uint64_t base = row.base;
        // The bars (the first run is one when the row starts dark) that may open a pattern. Their
        // edges lie within the searched samples or at the row's ends, where base is 0 or the end
        // of the samples is the row's.
        long_bars(widths, row.first_dark ? 0 : 1, forward_bars, backward_bars);
        for (const std::size_t a : forward_bars) {
            match(state, widths.subspan(a), 0, [&](std::size_t k) { return static_cast<float>(offsets[a + k] + base); },
                  r, s);
        }
        // Read backwards, bar j is run runs - 1 - j: the last bar comes first.
        std::array<float, 9> reversed;
        for (auto bar = backward_bars.rbegin(); bar != backward_bars.rend(); ++bar) {
            const std::size_t j = *bar;
            for (std::size_t k = 0; k < reversed.size(); ++k) reversed[k] = w[j - k];
            match(state, reversed, 1,
                  [&](std::size_t k) { return wf - static_cast<float>(frame_w - (offsets[j + 1 - k] + base)); }, r,
                  s);
        }
    }

    void add_paired(const Quad& quad, std::uint64_t support) {
        for (const Candidate& c : paired) {
            if (regions::overlap(c.quad, quad) > 0.7f) return;
        }
        if (paired.size() >= kMaxCandidates) {
            truncated = true;
            return;
        }
        paired.push_back({quad, support});
    }

    void add_estimated(const Quad& quad, std::uint64_t support) {
        const float ax = quad[2] - quad[0], ay = quad[3] - quad[1];
        for (const Candidate& c : estimated) {
            const float bx = c.quad[2] - c.quad[0], by = c.quad[3] - c.quad[1];
            const float cross = std::fabs(ax * by - ay * bx) / (std::hypot(ax, ay) * std::hypot(bx, by));
            if (cross < 0.025f && regions::overlap(c.quad, quad) > 0.7f) return;
        }
        if (estimated.size() >= kMaxCandidates) {
            truncated = true;
            return;
        }
        estimated.push_back({quad, support});
    }

    // Pairs start lines with stop lines; returns for each start line whether it found a partner.
    void pair_lines(const Frame& frame, const std::vector<StripLine>& lines, float s) {
        const auto spans = stop_spans(lines);
        for (const StripLine& start : lines) {
            if (start.kind != 1) continue;
            bool partnered = false;
            for (const StripLine& stop : lines) {
                if (!partners(start, stop)) continue;
                const float a = (start.slope + stop.slope) / 2.0f;
                const float z = std::sqrt(a * a + 1.0f);
                const float mm = (start.module + stop.module) / 2.0f;
                float d = (stop.intercept - start.intercept) / (z * mm);
                if (start.direction == 1) d = -d;
                if (!(d >= 50.0f && d < 650.0f)) continue;
                auto project = [&](const StripLine& l, float v) { return (v + (l.intercept + l.slope * v) * a) / z; };
                float t_start = start.module * 17.0f * a;
                float t_stop = stop.module * 18.0f * a;
                if (start.direction == 1) t_start = -t_start;
                else t_stop = -t_stop;
                const float lo_r = project(start, start.v_first) - std::max(-t_start, 0.0f);
                const float hi_r = project(start, start.v_last) + std::max(t_start, 0.0f);
                const float lo_s = project(stop, stop.v_first) - std::max(-t_stop, 0.0f);
                const float hi_s = project(stop, stop.v_last) + std::max(t_stop, 0.0f);
                const float shared = std::min(hi_r, hi_s) - std::max(lo_r, lo_s);
                if (!(shared >= 0.4f * std::min(hi_r - lo_r, hi_s - lo_s))) continue;
                partnered = true;

                // The rows seen on either line, one row step beyond, bound the quad.
                const float lo = std::min(lo_r, lo_s) - s;
                const float hi = std::max(hi_r, hi_s) + s;
                const StripLine& left = start.direction == 0 ? start : stop;
                const StripLine& right = start.direction == 0 ? stop : start;
                auto ends = [&](const StripLine& l, float outward) {
                    const float denom = l.slope * a + 1.0f;
                    const float v_top = (lo * z - l.intercept * a) / denom;
                    const float v_bottom = (hi * z - l.intercept * a) / denom;
                    const float du = outward * 2.0f * mm / z;
                    const float dv = -outward * 2.0f * mm * a / z;
                    return std::array<std::array<float, 2>, 2>{
                        {{l.intercept + l.slope * v_top + du, v_top + dv},
                         {l.intercept + l.slope * v_bottom + du, v_bottom + dv}}};
                };
                const auto a_ends = ends(left, -1.0f);
                const auto b_ends = ends(right, 1.0f);
                const Quad quad = frame.quad_of({{a_ends[0], b_ends[0], b_ends[1], a_ends[1]}});
                if (std::all_of(quad.begin(), quad.end(), [](float x) { return std::isfinite(x); })) {
                    add_paired(quad, std::min(start.count, stop.count));
                }
            }
            pair_slanted(frame, start, lines, spans, s);
            if (!partnered) estimate(frame, start, s);
        }
    }

    // Pairs a start line with a stop line for a symbol seen at a slant, as on a label turned
    // towards the camera: its rows are then not square to its columns, and the two lines, seen
    // over different frame rows, fail the overlap test of pair_lines or meet there only a piece of
    // each other. The rows run from one line's ends to the other's, so the quad's corners are the
    // ends themselves; a stop line's column is taken over all its pieces (`spans`).
    void pair_slanted(const Frame& frame, const StripLine& start, const std::vector<StripLine>& lines,
                      const std::vector<std::array<float, 2>>& spans, float s) {
        const auto u_at = [](const StripLine& l, float v) { return l.intercept + l.slope * v; };
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const StripLine& stop = lines[i];
            if (!partners(start, stop)) continue;
            const auto [v0, v1] = spans[i];
            const float mm = (start.module + stop.module) / 2.0f;
            const float start_height = start.v_last - start.v_first;
            const float stop_height = v1 - v0;
            if (!(start_height >= 0.5f * stop_height && stop_height >= 0.5f * start_height)) continue;
            const StripLine& left = start.direction == 0 ? start : stop;
            const StripLine& right = start.direction == 0 ? stop : start;
            const float left_v0 = start.direction == 0 ? start.v_first : v0;
            const float left_v1 = start.direction == 0 ? start.v_last : v1;
            const float right_v0 = start.direction == 0 ? v0 : start.v_first;
            const float right_v1 = start.direction == 0 ? v1 : start.v_last;
            const float width_modules =
                (u_at(right, (right_v0 + right_v1) / 2.0f) - u_at(left, (left_v0 + left_v1) / 2.0f)) / mm;
            if (!(width_modules >= 50.0f && width_modules < 650.0f)) continue;
            // Rows steeper than 45 degrees are a turned frame's to find.
            const float rise = std::fabs((right_v0 + right_v1) - (left_v0 + left_v1)) / 2.0f;
            if (!(rise <= width_modules * mm)) continue;
            // A frame row meets a pattern whole only where it lies within the symbol across the
            // pattern's width. Each line is placed at the symbol's outer edge, and where the rows
            // climb to the right, the left line's last row and the right line's first lie short
            // of the symbol's corners by the climb over the pattern's width (the other two where
            // they fall).
            const float climb = rise / (width_modules * mm);
            const bool rising = right_v0 + right_v1 < left_v0 + left_v1;
            const float left_short = climb * mm * (start.direction == 0 ? 17.0f : 18.0f);
            const float right_short = climb * mm * (start.direction == 0 ? 18.0f : 17.0f);
            // A curved label bends the rows' ends instead, and there the quad reaches out at all four.
            const auto quad_of_ends = [&](float left_top, float left_bottom, float right_top, float right_bottom) {
                const std::array<float, 2> top_left{u_at(left, left_top) - 2.0f * mm, left_top};
                const std::array<float, 2> top_right{u_at(right, right_top) + 2.0f * mm, right_top};
                const std::array<float, 2> bottom_right{u_at(right, right_bottom) + 2.0f * mm, right_bottom};
                const std::array<float, 2> bottom_left{u_at(left, left_bottom) - 2.0f * mm, left_bottom};
                return frame.quad_of({{top_left, top_right, bottom_right, bottom_left}});
            };
            const Quad quads[2] = {
                quad_of_ends(left_v0 - s - (rising ? 0.0f : left_short), left_v1 + s + (rising ? left_short : 0.0f),
                             right_v0 - s - (rising ? right_short : 0.0f),
                             right_v1 + s + (rising ? 0.0f : right_short)),
                quad_of_ends(left_v0 - s - left_short, left_v1 + s + left_short, right_v0 - s - right_short,
                             right_v1 + s + right_short)};
            const std::size_t earlier = slanted.size();
            for (const Quad& quad : quads)
                if (std::all_of(quad.begin(), quad.end(), [](float x) { return std::isfinite(x); }))
                    add_slanted(quad, std::min(start.count, stop.count), earlier);
        }
    }

    // A slanted quad is dropped only where a square one, or one of the first `earlier` slanted
    // ones, has nearly its size and place: a square pairing with a piece of the stop line lies
    // within it and holds part of the symbol, and the two quads of one pairing are both kept.
    void add_slanted(const Quad& quad, std::uint64_t support, std::size_t earlier) {
        const float size = area(quad);
        const auto same = [&](const Candidate& c) {
            const float ratio = area(c.quad) / size;
            return ratio >= 0.8f && ratio <= 1.25f && regions::overlap(c.quad, quad) > 0.7f;
        };
        if (std::any_of(paired.begin(), paired.end(), same) ||
            std::any_of(slanted.begin(), slanted.begin() + static_cast<std::ptrdiff_t>(earlier), same))
            return;
        if (paired.size() + slanted.size() >= kMaxCandidates) {
            truncated = true;
            return;
        }
        slanted.push_back({quad, support});
    }

    // Measures a start line without a stop partner from the left row indicators across it.
    void estimate(const Frame& frame, const StripLine& line, float s) {
        if (unpaired_examined >= kMaxUnpairedStarts) {
            truncated = true;
            return;
        }
        ++unpaired_examined;
        const float slope = line.slope, intercept = line.intercept, module = line.module;
        const float z = std::sqrt(slope * slope + 1.0f);
        const float sigma = line.direction == 0 ? 1.0f : -1.0f;
        const float t = slope * module * 17.0f;
        const float lo = (line.v_first + slope * (slope * line.v_first + intercept)) / z - std::max(-sigma * t, 0.0f) - s;
        const float hi = (line.v_last + slope * (intercept + slope * line.v_last)) / z + std::max(sigma * t, 0.0f) + s;
        const float rows_f = std::ceil((hi - lo) / std::max(module, 1.0f));
        const std::uint64_t n = std::clamp<std::uint64_t>(saturate_cast<std::uint64_t>(rows_f), 3, 270);
        const std::uint64_t length = saturate_cast<std::uint64_t>(std::ceil(38.0f * module));
        if (length < 38 || length > 38 * 4096) return;

        std::array<std::map<std::uint64_t, std::uint64_t>, 3> votes;
        std::vector<float> modules;
        std::vector<std::uint8_t> cross(length);
        for (std::uint64_t j = 0; j < n; ++j) {
            const float q = lo + (hi - lo) * (static_cast<float>(j) + 0.5f) / static_cast<float>(n);
            const float vc = (q * z - slope * intercept) / (z * z);
            for (std::uint64_t k = 0; k < length; ++k) {
                const float delta = (static_cast<float>(k) - 2.0f * module) * sigma;
                const float u = intercept + slope * vc + delta / z;
                const float v = vc - slope * delta / z;
                cross[k] = frame.at(u, v);
            }
            auto indicator = pdf417::left_indicator(cross, 0);
            if (!indicator) indicator = pdf417::left_indicator(cross, 1);
            if (!indicator) continue;
            ++votes[indicator->cluster % 3][indicator->codeword % 30];
            modules.push_back(indicator->module);
        }
        std::array<std::uint64_t, 3> winner{};
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint64_t best_count = 0, total = 0;
            for (const auto& [value, count] : votes[c]) {
                total += count;
                if (count >= best_count) {
                    best_count = count;
                    winner[c] = value;
                }
            }
            if (best_count < 2 || 2 * best_count <= total) return;
        }
        const std::uint64_t rows = 3 * winner[0] + winner[1] % 3 + 1;
        const std::uint64_t columns = winner[2] + 1;
        if (rows < 3 || rows > 90 || winner[1] > 26 || rows * columns > 928) return;
        if ((std::uint64_t{1} << (winner[1] / 3 + 1)) >= rows * columns) return;

        std::sort(modules.begin(), modules.end());
        const float median = modules[modules.size() / 2];
        const float wd = median * (17.0f * static_cast<float>(winner[2]) + 55.0f);
        auto edge = [&](float q) {
            const float v = (q * z - slope * intercept) / (z * z);
            const float u = intercept + slope * v;
            return std::array<std::array<float, 2>, 2>{
                {{u - 2.0f * sigma * module / z, v + 2.0f * sigma * module * slope / z},
                 {u + sigma * wd / z, v - sigma * wd * slope / z}}};
        };
        const auto top = edge(lo);
        const auto bottom = edge(hi);
        const Quad quad = frame.quad_of({{top[0], top[1], bottom[1], bottom[0]}});
        if (std::all_of(quad.begin(), quad.end(), [](float x) { return std::isfinite(x); })) {
            add_estimated(quad, line.count);
        }
    }

    void angle(double c, double sn) {
        const Frame frame(gray, width, height, c, sn);
        const std::uint64_t step = std::max<std::uint64_t>(frame.h / 400, 1);
        const float s = static_cast<float>(step);
        std::array<ModeState, 2> modes;
        Rows rows{frame, step};
        std::array<RowRuns, 2> runs;
        // The upright frame's rows and the quarter turn's are the image rows and columns that an
        // axis scan may have thresholded already, in the same modes.
        const bool axis_lines = known != nullptr && (frame.identity || frame.transposed);
        for (std::uint64_t r = 0; r < frame.h; r += step) {
            const std::span<const std::uint8_t> row = rows.at(r);
            const auto [first, last] = rows.inside;
            // A pattern's bars lie inside the image: the fill, 255, is light in both modes (above
            // every Otsu level, never 3 below a mean).
            if (last - first < kFewestPatternSamples) continue;
            // A row of one value, the fill's where there is fill.
            const std::span<const std::uint8_t> inside = row.subspan(first, last - first);
            if (uniform(inside) && (inside[0] == 255 || last - first == frame.w)) continue;
            const bool repeated = rows.repeats(row);
            if (!repeated) rows.keep(row);
            const float rf = static_cast<float>(r);
            for (std::size_t m = 0; m < 2; ++m) {
                ModeState& state = modes[m];
                std::erase_if(state.active, [&](std::size_t i) {
                    return rf - state.strips[i].points.back().second > 3.0f * s;
                });
                RowRuns& here = runs[m];
                if (!repeated) {
                    std::optional<pdf417::LineEdges::Line> kept;
                    if (axis_lines) kept = known->find(frame.transposed, m, frame.transposed ? width - 1 - r : r);
                    if (kept) {
                        here.offsets = kept->offsets;
                        here.base = 0;
                        here.first_dark = kept->first_dark;
                        here.last_dark = kept->last_dark;
                    } else {
                        // The binary samples from one before the inside run to one past it,
                        // the rest light.
                        const auto [from, binary] = threshold_filled_into(row, first, last, m, here.binary);
                        here.base = from;
                        transition_offsets_into(binary, here.found);
                        here.offsets = here.found;
                        here.first_dark = from == 0 && binary.front() != 0;
                        here.last_dark = from + binary.size() == frame.w && binary.back() != 0;
                    }
                    here.measure(frame.w);
                }
                scan_row(state, here, frame.w, rf, s);
            }
        }
        for (ModeState& state : modes) {
            std::vector<StripLine> lines;
            for (const Strip& strip : state.strips) {
                if (auto line = fit_strip(strip)) lines.push_back(*line);
            }
            pair_lines(frame, lines, s);
        }
    }
};

}  // namespace

FilledBinary threshold_filled_into(std::span<const std::uint8_t> row, std::uint64_t first, std::uint64_t last,
                                   std::uint64_t mode, std::vector<std::uint8_t>& out) {
    const std::uint64_t n = row.size();
    last = std::min(last, n);
    first = std::min(first, last);
    if (first == 0 && last == n) {
        threshold_into(row, mode, out);
        return {0, out};
    }
    const std::uint64_t lo = first > 0 ? first - 1 : 0;
    const std::uint64_t hi = last < n ? last + 1 : n;
    if (mode == kThresholdOtsu) {
        // The fill adds its count to level 255 of the histogram.
        auto histogram = histogram_of(row.subspan(first, last - first));
        histogram[255] += n - (last - first);
        threshold_at_into(row.subspan(lo, hi - lo), otsu_level(histogram), out);
        return {lo, out};
    }
    // The samples from r before lo to r past hi, thresholded as a line of their own, give every
    // sample from lo to hi the very window of the whole row; the clipped radius is the same on
    // both lines, each either the whole row or longer than r.
    const std::uint64_t r = local_threshold_radius(mode);
    const std::uint64_t from = lo > r ? lo - r : 0;
    const std::uint64_t to = n - hi > r ? hi + r : n;
    // The very rule by its mode: a buffer already about as long is not cleared and filled again,
    // and the samples wanted are left where they are.
    threshold_into(row.subspan(from, to - from), mode, out);
    return {lo, std::span<const std::uint8_t>(out).subspan(static_cast<std::size_t>(lo - from),
                                                           static_cast<std::size_t>(hi - lo))};
}

std::optional<StripLine> fit_strip(const Strip& strip) {
    const std::size_t count = strip.points.size();
    if (count < 4) return std::nullopt;
    double su = 0.0, sv = 0.0;
    for (const auto& [u, v] : strip.points) {
        su += u;
        sv += v;
    }
    const double mu = su / static_cast<double>(count), mv = sv / static_cast<double>(count);
    double svv = 0.0, suv = 0.0;
    for (const auto& [u, v] : strip.points) {
        svv += (v - mv) * (v - mv);
        suv += (u - mu) * (v - mv);
    }
    if (!(svv >= 1.0)) return std::nullopt;
    const double slope = suv / svv;
    const double intercept = mu - slope * mv;
    double residual = 0.0;
    for (const auto& [u, v] : strip.points) {
        const double e = u - slope * v - intercept;
        residual += e * e;
    }
    const float v_first = strip.points.front().second;
    const float v_last = strip.points.back().second;
    if (!(std::fabs(slope) <= 1.4)) return std::nullopt;
    if (!(std::sqrt(residual / static_cast<double>(count)) <= 1.2 * strip.module)) return std::nullopt;
    if (!(v_last - v_first >= 2.0f * strip.module)) return std::nullopt;
    StripLine line;
    line.count = count;
    line.slope = static_cast<float>(slope);
    line.intercept = static_cast<float>(intercept);
    line.module = strip.module / std::sqrt(1.0f + line.slope * line.slope);
    line.v_first = v_first;
    line.v_last = v_last;
    line.kind = strip.kind;
    line.direction = strip.direction;
    return line;
}

Candidates candidates(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                      const pdf417::LineEdges* known) {
    Candidates out;
    if (width == 0 || height == 0 || height > std::numeric_limits<std::uint64_t>::max() / width ||
        gray.size() < width * height) {
        return out;
    }
    Search search{gray, width, height, known, {}, {}, {}, 0, false, {}, {}};
    const double diagonal = std::sqrt(0.5);
    search.angle(1.0, 0.0);
    search.angle(0.0, 1.0);
    search.angle(diagonal, diagonal);
    search.angle(diagonal, -diagonal);
    out.candidates = std::move(search.paired);
    out.candidates.insert(out.candidates.end(), search.slanted.begin(), search.slanted.end());
    for (const Candidate& c : search.estimated) {
        if (out.candidates.size() < kMaxCandidates) out.candidates.push_back(c);
        else search.truncated = true;
    }
    out.truncated = search.truncated;
    return out;
}

}  // namespace brontive::multiformat::pdf_localize
