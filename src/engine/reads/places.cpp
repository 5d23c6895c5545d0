#include "engine/reads/places.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/evidence.h"
#include "engine/linear_duplicates/read_model.h"
#include "engine/second_look/pattern_fit.h"
#include "support/format.h"

namespace brontive::formats {
namespace {

using linear_duplicates::Evidence;

// Pixel reads (4 per sample) for the quiet-zone probes of one scan.
constexpr std::uint64_t kQuietBudget = 1 << 16;
// Share of the smaller outline from which two outlines stand on one place.
constexpr double kSamePlace = 0.5;
// Probes across the read, as fractions of its height; a quiet zone is refused only when every
// one of them finds bars there, so that printed digits or clutter beside one row do not count.
constexpr std::array<double, 3> kProbeRows{0.25, 0.5, 0.75};
// Where the quiet zone is probed: from 1.5 modules beyond the guard, clear of the guard's blur,
// to 6.5, short of the 7 modules at which an add-on may begin (and within the 7 modules of quiet
// zone both symbols need on either side).
constexpr double kQuietFrom = 1.5, kQuietTo = 6.5;
constexpr int kQuietSamples = 24;
// A dark run that reaches the end of that stretch is followed this far (in modules from the
// guard) for its end: a bar's ends within it, a darker ground's does not.
constexpr double kBarEndTo = 10.5;
constexpr int kBodySamples = 64;

bool linear(const std::string& f) {
    return format::in(f, format::Set::kLinear);
}

// EAN-8 and UPC-E: the symbols whose whole pattern also occurs inside longer symbols' bars.
double short_retail_modules(const std::string& f) {
    if (format::is(f, format::EAN8)) return 67;
    if (format::is(f, format::UPCE)) return 51;
    return 0;
}

// UPC-A is EAN-13 with a leading zero: one symbology for the comparison of texts.
std::string family(const std::string& f) { return format::is(f, format::UPCA) ? "EAN13" : f; }
// Reads of one text are repeats, not rivals, whatever add-on each carries.
std::string full_text(const read::Read& r) {
    return format::is(r.format, format::UPCA) ? "0" + r.text : r.text;
}

Quad quad_of(const read::Read& r) { return Quad::from_coordinates(r.polygon); }

double length(const Quad& q) {
    const Point a = linear_duplicates::midpoint(q[0], q[3]), b = linear_duplicates::midpoint(q[1], q[2]);
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The mid level of the read's own bars on a probe line; nothing when the line has no contrast or
// leaves the image.
std::optional<double> mid_level(Evidence& evidence, Point from, Point to) {
    std::array<double, kBodySamples> body{};
    for (int i = 0; i < kBodySamples; ++i) {
        const double t = (i + 0.5) / kBodySamples;
        const auto v = evidence.smooth(Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
        if (!v) return std::nullopt;
        body[static_cast<std::size_t>(i)] = *v;
    }
    const auto [lo, hi] = std::minmax_element(body.begin(), body.end());
    if (*hi - *lo < 24) return std::nullopt;
    return (*lo + *hi) / 2;
}

// What the stretch beyond one end of a probe line holds: whether it has dark samples (below the
// line's mid level), in how many separate runs, and whether one of them, of two samples or more,
// ends within a bar's width (a bar, not the edge of a darker ground). Nothing when the stretch
// leaves the image.
struct Beyond {
    bool dark = false;
    int runs = 0;
    bool bar = false;
};

constexpr bool kAtEnd = true;
constexpr bool kAtStart = false;

std::optional<Beyond> beyond(Evidence& evidence, Point from, Point to, double modules, double mid, bool at_end) {
    const Point edge = at_end ? to : from;
    const double sign = at_end ? 1.0 : -1.0;
    const Point step{(to.x - from.x) / modules * sign, (to.y - from.y) / modules * sign};
    int dark = 0, run = 0;  // the dark samples, and those of the dark run so far
    Beyond out;
    for (int i = 0; i < kQuietSamples; ++i) {
        const double m = kQuietFrom + (kQuietTo - kQuietFrom) * i / (kQuietSamples - 1);
        const auto v = evidence.smooth(Point{edge.x + step.x * m, edge.y + step.y * m});
        if (!v) return std::nullopt;
        const bool d = *v < mid;
        dark += d ? 1 : 0;
        if (d && run == 0) ++out.runs;
        if (!d && run >= 2) out.bar = true;
        run = d ? run + 1 : 0;
    }
    out.dark = dark * 8 >= kQuietSamples;
    const double spacing = (kQuietTo - kQuietFrom) / (kQuietSamples - 1);
    for (double m = kQuietTo + spacing; run > 0 && m <= kBarEndTo; m += spacing) {
        const auto v = evidence.smooth(Point{edge.x + step.x * m, edge.y + step.y * m});
        if (!v) break;
        if (*v >= mid) {
            out.bar = out.bar || run >= 2;
            run = 0;
        } else {
            ++run;
        }
    }
    return out;
}

// Whether the read stands inside other bars: on every probe line, bars (dark, in two runs or
// more) beyond one of its ends, or a single bar beyond both. A short retail pattern cut out of a
// longer symbol's middle may have just one of its bars within reach on either side, but a symbol
// of its own has clear quiet zones on both (a label's edge may come within reach, and the darker
// ground beyond it then reaches to the end of the stretch).
bool quiet_zone_filled(Evidence& evidence, const read::Read& r) {
    const double modules = short_retail_modules(r.format);
    const Quad q = quad_of(r);
    bool start_bars = true, end_bars = true, both_bars = true;
    for (const double f : kProbeRows) {
        const Point a{q[0].x + (q[3].x - q[0].x) * f, q[0].y + (q[3].y - q[0].y) * f};
        const Point b{q[1].x + (q[2].x - q[1].x) * f, q[1].y + (q[2].y - q[1].y) * f};
        const auto mid = mid_level(evidence, a, b);
        if (!mid) return false;
        const auto start = beyond(evidence, a, b, modules, *mid, kAtStart);
        const auto end = beyond(evidence, a, b, modules, *mid, kAtEnd);
        start_bars = start_bars && start && start->dark && start->runs >= 2;
        end_bars = end_bars && end && end->dark && end->runs >= 2;
        both_bars = both_bars && start && end && start->bar && end->bar;
        if (!start_bars && !end_bars && !both_bars) return false;
    }
    return true;
}

}  // namespace

void settle_places(std::vector<read::Read>& reads, const sampling::ImageView& image) {
    std::vector<bool> drop(reads.size(), false);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const read::Read& a = reads[i];
        if (!linear(a.format)) continue;
        const Quad qa = quad_of(a);
        for (std::size_t j = i + 1; j < reads.size(); ++j) {
            const read::Read& b = reads[j];
            if (!linear(b.format) || full_text(a) == full_text(b)) continue;
            const Quad qb = quad_of(b);
            if (family(a.format) == family(b.format)) {
                if (geometry::overlap_quads(qa, qb).first >= kSamePlace) drop[i] = drop[j] = true;
                continue;
            }
            // A short retail read whose outline lies within a longer symbol's.
            const auto inside = [](const read::Read& s, const Quad& qs, const Quad& ql) {
                return short_retail_modules(s.format) != 0 && length(ql) > length(qs) &&
                       geometry::overlap_quads(qs, ql).second >= kSamePlace;
            };
            // An ITF read, which needs no check digit, on the bars of a read of another symbology
            // that its lines found no more often.
            const auto weak_itf = [&](const read::Read& s, const read::Read& l) {
                return format::is(s.format, format::ITF) && l.support >= s.support &&
                       geometry::overlap_quads(qa, qb).first >= kSamePlace;
            };
            if (inside(a, qa, qb) || weak_itf(a, b)) drop[i] = true;
            if (inside(b, qb, qa) || weak_itf(b, a)) drop[j] = true;
        }
    }
    Evidence evidence{image, kQuietBudget};
    for (std::size_t i = 0; i < reads.size(); ++i)
        if (!drop[i] && short_retail_modules(reads[i].format) != 0 && quiet_zone_filled(evidence, reads[i]))
            drop[i] = true;
    for (std::size_t i = 0; i < reads.size(); ++i)
        if (!drop[i] && pattern_refutes(reads[i], image)) drop[i] = true;
    std::size_t k = 0;
    std::erase_if(reads, [&](const read::Read&) { return drop[k++]; });
    for (read::Read& r : reads) clamp_to_image(r.polygon, image);
}

void clamp_to_image(read::Polygon& polygon, const sampling::ImageView& image) noexcept {
    const double right = static_cast<double>(image.width) - 0.5;
    const double bottom = static_cast<double>(image.height) - 0.5;
    for (std::size_t i = 0; i < polygon.size(); i += 2) {
        polygon[i] = std::clamp(polygon[i], -0.5, right);
        polygon[i + 1] = std::clamp(polygon[i + 1], -0.5, bottom);
    }
}

}  // namespace brontive::formats
