// Bridging two partial reads of one linear symbol: a ladder of scan lines across the gap between
// them must read the same text from end to end on every rung.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/modes.h"
#include "engine/fast_linear/recovery.h"
#include "engine/modes.h"
#include "support/format.h"

namespace brontive::fast_linear::recovery {

namespace {

// This is both the sample cap asked of the sampler and the budget that must remain before a line
// is begun, so raising it makes a search give up earlier on the same budget.
constexpr std::uint64_t kSamplesPerLine = 1536;
// Tried in this order, not by size. The first density that reads the rung ends the search, so the
// order decides how many samples a rung costs.
constexpr std::array<double, 5> kDensities{1.5, 3.0, 2.0, 4.0, 6.0};

Point mid(Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; }
Point sub(Point a, Point b) { return Point{a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double norm(Point a) { return std::hypot(a.x, a.y); }

struct Segment {
    Point start;
    Point end;
};

// Runs from the middle of the p0-p3 edge to the middle of the p1-p2 edge, that is, along the
// reading direction.
Segment centre_line(const Quad& q) { return {mid(q[0], q[3]), mid(q[1], q[2])}; }

// Zero attempts marks a symbology that cannot be bridged. Three attempts cover the plain
// thresholds, and six add the same three after contrast restoration.
struct Decoder {
    std::uint32_t mask = 0;
    int attempts = 0;
};

Decoder decoder_of(std::string_view format) {
    if (format::is(format, format::ITF)) return {format::ITF, 6};
    if (format::is(format, format::Code39)) return {format::Code39, 3};
    if (format::is(format, format::Code93)) return {format::Code93, 6};
    if (format::is(format, format::Code128)) return {format::Code128, 6};
    return {};
}

// Whether a decoded read of the sampled line covers it from end to end.
bool spans_line(std::span<const float> edges, std::size_t first, std::size_t end, std::uint64_t samples) {
    // Both values index `edges`, so `end` must be below its size, and `first` may not pass `end`.
    if (end >= edges.size() || first > end) return false;
    const double ps = line_parameter(static_cast<double>(edges[first]), samples);
    const double pe = line_parameter(static_cast<double>(edges[end]), samples);
    // A read from 0.02 to 0.98 passes, while one from 0.05 to 0.98 fails because its start is more
    // than 0.035 from 0.
    return std::fabs(ps) <= 0.035 && std::fabs(pe - 1.0) <= 0.035;
}

// Whether one rung reads the text from end to end at some density. A flat or empty line, or a
// budget that refuses the next sampling, ends the search.
template <Mode M>
bool decode_rung(const read::Read& a, const Decoder& decoder, std::span<const double> densities,
                 const sampling::ImageView& image, Sampler<M>& s, BridgeBudget& budget, Point from, Point to,
                 float amount) {
    for (double density : densities) {
        if (budget.samples < kSamplesPerLine) return false;
        s.sample_scaled(image, static_cast<std::int64_t>(kSamplesPerLine), from.x, from.y, to.x, to.y, density);
        const std::uint64_t samples = std::min<std::uint64_t>(s.sample_count, s.samples.size());
        // The clamp keeps the unsigned budget from wrapping below zero.
        budget.samples -= std::min(budget.samples, samples);
        if (samples == 0) return false;
        float lo = s.samples[0], hi = s.samples[0];
        bool contrast = false;
        for (std::uint64_t i = 0; i < samples && !contrast; ++i) {
            lo = std::min(lo, s.samples[i]);
            hi = std::max(hi, s.samples[i]);
            contrast = hi - lo >= 8.0f;
        }
        if (!contrast || samples < 2) return false;

        for (int attempt = 0; attempt < decoder.attempts; ++attempt) {
            // Restoration happens once, before the fourth attempt; the fifth and sixth threshold
            // the samples again without repeating it.
            if (attempt == 3) {
                s.restore_contrast(amount);
                s.threshold(true);
            } else if (attempt % 3 == 1) {
                s.adaptive_threshold();
            } else {
                s.threshold(attempt % 3 == 0);
            }
            std::vector<float>& widths = s.widths;
            const std::size_t n = widths.size();
            for (int direction = 0; direction < 2; ++direction) {
                const bool reversed = direction == 1;
                bool dark_first = s.starts_dark;
                if (reversed) {
                    std::reverse(widths.begin(), widths.end());
                    // Runs alternate in colour, so an even count ends on the opposite colour to
                    // its start. Four runs that begin dark begin light when reversed, while five
                    // still begin dark.
                    dark_first = dark_first != (n % 2 == 0);
                }
                bool truncated = false;
                const auto reads = multiformat::linear::decode_impl(widths, dark_first, decoder.mask, multiformat::linear::kConfirmedOnly, truncated);
                // The widths go back to forward order, so they match `edges` again and do not
                // carry the reversal into later work.
                if (reversed) std::reverse(widths.begin(), widths.end());
                for (const auto& r : reads) {
                    // Refusing `r.end > n` and `r.first > r.end` here also keeps the unsigned
                    // subtractions below from wrapping.
                    if (r.text != a.text || r.format != a.format || r.end > n || r.first > r.end) continue;
                    // Indices of a reversed read are mirrored to address the forward edges: with
                    // 10 runs, a read from 2 to 7 becomes 3 to 8.
                    const std::size_t first = reversed ? n - r.end : r.first;
                    const std::size_t end = reversed ? n - r.first : r.end;
                    if (spans_line(s.edges, first, end, samples)) return true;
                }
            }
        }
    }
    return false;
}

// Signed distance of `p` from the line through the origin along `u`. Only differences between two
// such values are meaningful, since the origin does not belong to either symbol.
double across(Point u, double length, Point p) { return (u.x * p.y - u.y * p.x) / length; }

}  // namespace

template <Mode M>
bool reads_across(const read::Read& a, std::uint32_t format_bit, const sampling::ImageView& image,
                  Sampler<M>& sampler, BridgeBudget& budget, Point from, Point to) {
    // One density and the three plain thresholds: a check, not a search for a better reading.
    constexpr double kDensity[] = {3.0};
    // Three attempts never reach the restoration step, so the amount of 0 has no effect.
    return decode_rung<M>(a, Decoder{format_bit, 3}, kDensity, image, sampler, budget, from, to, 0.0f);
}

// Both reads must have similar length, direction and position along the axis before any line is
// sampled. The ladder then goes from `ra` to `rb`, and the first rung that fails refuses the whole
// bridge. Only `ra` supplies the text and format that the rungs are compared with, so matching the
// two reads beforehand is up to the caller.
template <Mode M>
std::optional<read::Polygon> decode_bridge_path(const read::Read& ra, const read::Read& rb,
                                                const sampling::ImageView& image, Sampler<M>& sampler,
                                                BridgeBudget& budget, bool facing, float amount) {
    const Quad a = Quad::from_coordinates(ra.polygon);
    Quad b = Quad::from_coordinates(rb.polygon);
    const Segment ca = centre_line(a);
    const Point u = sub(ca.end, ca.start);
    const double la = norm(u);
    // Written as a negated comparison so that NaN is refused too. It also keeps the divisions by
    // `la` below away from zero.
    if (!(la >= 24.0)) return std::nullopt;
    Segment cb = centre_line(b);
    Point ub = sub(cb.end, cb.start);
    const double lb = norm(ub);
    const double ratio = lb / la;
    if (!(ratio >= 0.85 && ratio <= 1.15)) return std::nullopt;
    // The second symbol runs the other way. Moving its corners on by two is a half turn that
    // leaves the shape alone, but makes its start edge correspond to that of the first.
    if (dot(u, ub) < 0) {
        b = Quad{{b[2], b[3], b[0], b[1]}};
        cb = centre_line(b);
        ub = sub(cb.end, cb.start);
    }
    // A cosine of 0.98 allows about 11 degrees between the centre lines.
    if (!(dot(u, ub) / (la * lb) >= 0.98)) return std::nullopt;
    const Point v = sub(centre(b), centre(a));
    // Limits the shift along the reading direction to 5% of the length: at most 10 for a symbol
    // 200 long. The shift across it is limited later by `d`.
    if (!(std::fabs(dot(u, v)) / la <= 0.05 * la)) return std::nullopt;

    Segment line_a = ca, line_b = cb;
    // Facing mode starts and ends the ladder on the two edges nearest each other, leaving out the
    // symbols themselves. The sign of the cross product tells which side of `a` holds `b`.
    // Otherwise the ladder joins the centre lines.
    if (facing) {
        if (cross(u, v) < 0) {
            line_a = {a[0], a[1]};
            line_b = {b[3], b[2]};
        } else {
            line_a = {a[3], a[2]};
            line_b = {b[0], b[1]};
        }
    }
    const double d = std::fmax(distance(line_a.start, line_b.start), distance(line_a.end, line_b.end));
    if (!(d >= 0.0 && d <= 96.0)) return std::nullopt;
    // Neighbouring rungs are at most half a unit apart at either end. A gap of 10.2 gives 21 steps
    // and 22 lines, since both ends are read. The minimum of 1 avoids dividing by zero when the
    // lines coincide.
    const auto rungs = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(2.0 * d)));

    for (std::uint64_t k = 0; k <= rungs; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(rungs);
        const Point s = lerp(line_a.start, line_b.start, t);
        const Point e = lerp(line_a.end, line_b.end, t);
        // The line extends 15% past each end, so that the symbol's outer edges and some margin
        // fall inside it: ends at 0 and 100 give a line from -15 to 115.
        const Point from = lerp(s, e, -0.15);
        const Point to = lerp(s, e, 1.15);
        if (budget.lines == 0 || budget.samples < kSamplesPerLine) return std::nullopt;
        --budget.lines;
        const Decoder decoder = decoder_of(ra.format);
        if (decoder.attempts == 0) return std::nullopt;
        if (!decode_rung<M>(ra, decoder, kDensities, image, sampler, budget, from, to, amount)) return std::nullopt;
    }

    const double first_b = across(u, la, mid(b[0], b[1]));
    const double first_a = across(u, la, mid(a[0], a[1]));
    const double last_b = across(u, la, mid(b[3], b[2]));
    const double last_a = across(u, la, mid(a[3], a[2]));
    // The result takes the outermost edge on each side. If `a` covers 10 to 30 and `b` 40 to 60,
    // the first edge comes from `a` and the last from `b`, so the polygon covers 10 to 60.
    const Quad& first = first_b <= first_a ? b : a;
    const Quad& last = last_b < last_a ? a : b;
    return Quad{{first[0], first[1], last[2], last[3]}}.coordinates();
}

// The template bodies live in this source file, so a mode used elsewhere must be instantiated here
// or the program will not link.
template bool reads_across<kHigh>(const read::Read&, std::uint32_t, const sampling::ImageView&, Sampler<kHigh>&,
                                  BridgeBudget&, Point, Point);
template bool reads_across<kVeryHigh>(const read::Read&, std::uint32_t, const sampling::ImageView&, Sampler<kVeryHigh>&,
                                  BridgeBudget&, Point, Point);
template std::optional<read::Polygon> decode_bridge_path<kMedium>(const read::Read&, const read::Read&,
                                                                  const sampling::ImageView&, Sampler<kMedium>&,
                                                                  BridgeBudget&, bool, float);
template std::optional<read::Polygon> decode_bridge_path<kHigh>(const read::Read&, const read::Read&,
                                                                const sampling::ImageView&, Sampler<kHigh>&,
                                                                BridgeBudget&, bool, float);
template std::optional<read::Polygon> decode_bridge_path<kVeryHigh>(const read::Read&, const read::Read&,
                                                                    const sampling::ImageView&,
                                                                    Sampler<kVeryHigh>&, BridgeBudget&, bool, float);

}  // namespace brontive::fast_linear::recovery
