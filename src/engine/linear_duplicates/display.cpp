/*
 * Traces the bars of one read outward from its midline and rebuilds the outline from where they
 * stop. measure sets up coordinates along and across the midline, samples it once and hands the
 * same profile and seed positions to follow, first for the top side and then for the bottom.
 * follow moves in whole rows and returns the last one accepted; a failed sample, whether from the
 * image border or a spent budget, gives no outline.
 */
#include "engine/linear_duplicates/display.h"

#include <algorithm>
#include <cmath>

#include "engine/linear_duplicates/read_model.h"

namespace brontive::linear_duplicates::footprint::display {
namespace {

// The image point at line coordinates (s along, w across).
Point at(const MidlineFrame& m, double s, double w) {
    const Point n{-m.direction.y, m.direction.x};
    return Point{m.origin.x + s * m.direction.x + w * n.x, m.origin.y + s * m.direction.y + w * n.y};
}

std::optional<area::Profile> row(Evidence& evidence, const MidlineFrame& m, double shift, double offset) {
    area::Profile p;
    for (std::size_t i = 0; i < 256; ++i) {
        const auto v = evidence.smooth(at(m, m.length * (static_cast<double>(i) + 0.5) / 256 + shift, offset));
        if (!v) return std::nullopt;
        p[i] = *v;
    }
    return p;
}

struct Match {
    bool passes;
    double mean;
};

// Rows are compared with the centred midline profile throughout, not with the row before, so small
// changes cannot add up until a different pattern is accepted.
Match row_match(const area::Profile& reference, const area::Profile& raw_row) {
    const area::Agreement ag = area::agreement(reference, area::centered(raw_row), 0.45);
    return Match{ag.blocks >= 6 && ag.mean > 0.55, ag.mean};
}

}  // namespace

std::optional<TracedEdge> follow(Evidence& evidence, const MidlineFrame& m, const area::Profile& profile,
                                 const area::Profile& centered_profile, const std::array<std::size_t, 8>& seeds,
                                 double side) {
    const double r = m.length;
    // With r = 256 each row lies 2 pixels further out and may slip 0.5 along the midline, up to
    // 10.24 in total.
    const double step = std::clamp(r / 128, 0.5, 8.0);
    const double max_shift = 0.04 * r;
    const double increments[3] = {0, -r / 512, r / 512};
    TracedEdge last{0, 0};
    area::Profile reference = profile;
    // Kept for the whole trace: a seed that turned light on the way to an earlier row stays
    // counted.
    std::array<bool, 8> ended{};
    for (int iteration = 1;; ++iteration) {
        const double offset = last.offset + side * step;
        bool taken = false;
        double new_shift = 0, best_mean = 0;
        area::Profile taken_row;
        for (int c = 0; c < 3; ++c) {
            const double shift = last.shift + increments[c];
            if (std::fabs(shift) > max_shift) continue;
            const auto candidate = row(evidence, m, shift, offset);
            if (!candidate) return std::nullopt;
            const Match match = row_match(centered_profile, *candidate);
            if (!match.passes) continue;
            if (c == 0 || !taken || match.mean > best_mean) {
                taken = true;
                new_shift = shift;
                best_mean = match.mean;
                taken_row = *candidate;
            }
            // The straight row is taken whenever it passes; the shifted rows are tried after it
            // fails, and the better of them wins.
            if (c == 0) break;
        }
        if (!taken) return last;
        for (double f = 0.5; f <= step; f += 0.5) {
            const double shift_f = last.shift + (f / step) * (new_shift - last.shift);
            const double offset_f = last.offset + side * f;
            for (std::size_t j = 0; j < 8; ++j) {
                const std::size_t seed = seeds[j];
                const double bar = reference[seed];
                const double peak = area::light_level(reference, seed);
                const auto v = evidence.smooth(at(m, r * (static_cast<double>(seed) + 0.5) / 256 + shift_f, offset_f));
                if (!v) return std::nullopt;
                if (*v > bar + 0.55 * (peak - bar)) ended[j] = true;
            }
            // The edge stays at the last accepted row even when the seeds turn light part of the
            // way to the next.
            if (std::count(ended.begin(), ended.end(), true) >= 6) return last;
        }
        reference = taken_row;
        last = TracedEdge{new_shift, offset};
        // For r from 64 to 1024, 128 rows reach a distance of r; bars that have not ended by then
        // give no edge.
        if (iteration >= 128) return std::nullopt;
    }
}

std::optional<Quad> measure(Evidence& evidence, const Quad& read) {
    const Point a = midpoint(read[0], read[3]);
    const Point b = midpoint(read[1], read[2]);
    const double r = std::hypot(b.x - a.x, b.y - a.y);
    if (!(r >= 96 && r <= 4096)) return std::nullopt;
    const MidlineFrame m{a, Point{(b.x - a.x) / r, (b.y - a.y) / r}, r};
    const auto p = row(evidence, m, 0, 0);
    if (!p) return std::nullopt;
    const area::Profile h = area::centered(*p);
    const std::array<std::size_t, 8> seeds = area::block_minima(h);
    const auto top = follow(evidence, m, *p, h, seeds, -1.0);
    if (!top) return std::nullopt;
    const auto bottom = follow(evidence, m, *p, h, seeds, 1.0);
    if (!bottom) return std::nullopt;
    const double w1 = top->offset;
    const double w2 = bottom->offset;
    if (w2 - w1 > r) return std::nullopt;
    const Point n{-m.direction.y, m.direction.x};
    const auto w = [&](Point q) { return (q.x - a.x) * n.x + (q.y - a.y) * n.y; };
    const double e01 = (w(read[0]) + w(read[1])) / 2;
    const double e23 = (w(read[2]) + w(read[3])) / 2;
    const double lo = std::fmin(e01, e23);
    const double hi = std::fmax(e01, e23);
    // The traced sides may fall short of the read's edges by 2 pixels each, but together must add
    // at least 4. With edges at -10 and 10, offsets -13 and 12 add 5 and pass, while -11 and 11
    // add 2 and are refused.
    if (!(w1 <= lo + 2 && w2 >= hi - 2 && (lo - w1) + (w2 - hi) >= 4)) return std::nullopt;
    return Quad{{at(m, top->shift, w1), at(m, r + top->shift, w1), at(m, r + bottom->shift, w2),
                 at(m, bottom->shift, w2)}};
}

}  // namespace brontive::linear_duplicates::footprint::display
