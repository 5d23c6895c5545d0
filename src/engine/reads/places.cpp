#include "engine/reads/places.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "engine/geometry/quads.h"
#include "engine/linear_duplicates/evidence.h"
#include "engine/linear_duplicates/read_model.h"
#include "engine/second_look/pattern_fit.h"
#include "multiformat/linear/tables.h"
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

// A UPC-E whose guard, digits and end guard are also the start of an EAN-13: one longer symbol's
// bars may continue past its end guard alone, its start guard keeping a true quiet zone.
bool starts_ean13(const read::Read& r) {
    return format::is(r.format, format::UPCE) && multiformat::linear::tables::upce_starts_ean13(r.text);
}

// A read whose outline is centred more than this many pixels beyond the image's edge.
constexpr double kOutsideSlack = 1.0;

// Whether the read's outline is centred outside the image: more than half of it lies beyond the
// edge, where the lines that read it only repeated the edge's pixels, as a candidate region reaching
// past the image has them sampled. The edge row of a blurred symbol's bars, drawn out that way,
// reads as a short symbol that the image does not hold.
bool centred_outside(const read::Read& r, const sampling::ImageView& image) {
    double x = 0, y = 0;
    for (std::size_t i = 0; i < r.polygon.size(); i += 2) {
        x += r.polygon[i] / 4;
        y += r.polygon[i + 1] / 4;
    }
    const double right = static_cast<double>(image.width) - 0.5 + kOutsideSlack;
    const double bottom = static_cast<double>(image.height) - 0.5 + kOutsideSlack;
    return !(x >= -0.5 - kOutsideSlack && x <= right && y >= -0.5 - kOutsideSlack && y <= bottom);
}

// UPC-A is EAN-13 with a leading zero: one symbology for the comparison of texts.
std::string family(const std::string& f) { return format::is(f, format::UPCA) ? "EAN13" : f; }
// Reads of one text are repeats, not rivals, whatever add-on each carries.
std::string full_text(const read::Read& r) {
    return format::is(r.format, format::UPCA) ? "0" + r.text : r.text;
}

Quad quad_of(const read::Read& r) { return Quad::from_coordinates(r.polygon); }

// The line across the outline at fraction f of its height, from its start edge to its end edge.
std::pair<Point, Point> probe_line(const Quad& q, double f) {
    return {Point{q[0].x + (q[3].x - q[0].x) * f, q[0].y + (q[3].y - q[0].y) * f},
            Point{q[1].x + (q[2].x - q[1].x) * f, q[1].y + (q[2].y - q[1].y) * f}};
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
        const auto [a, b] = probe_line(q, f);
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

// A bar in the quiet zone seen against the read's own contrast at that end. Where a short
// pattern is cut out of a longer symbol under uneven light (glare, a shadow), the bars that
// continue past its guard can be far lighter than the read's darkest bars, and so never cross
// the mid level of the whole read; but they are about as deep as the guard's outermost bar
// beside them, which a quiet zone's noise is not once many lines along the bars are averaged.
// The lines are taken between these fractions of the outline's height; the guard's outermost
// bar is the darkest point of their mean within kGuardSearch modules of the outline's end.
constexpr double kBandFrom = 0.2, kBandTo = 0.8;
constexpr int kBandLines = 13;
constexpr double kBandStep = 0.25;  // modules between samples along a line
constexpr double kGuardSearchIn = 1.5, kGuardSearchOut = 1.0;
constexpr double kBandAfter = 10.5;  // modules past the guard bar that the light may return in
// The light beside the guard bar, where a quiet zone or a longer symbol's next space begins.
constexpr double kLightFrom = 0.5, kLightTo = 1.75;
// Where a bar would stand in the quiet zone: from 1.5 modules past the guard bar's middle to
// 6.5, short of an add-on's gap.
constexpr double kBarFrom = 1.5, kBarTo = 6.5;
// A bar at least this share as deep as the guard's outermost bar, on the mean of all the lines
// and on those of their upper and lower halves alike: the quiet zones of genuine reads, noisy,
// compressed or seen in perspective, came to 0.13 at most, a longer symbol's bars faded by
// glare to half. (Outlines of EAN-8 reads with add-ons that some roads set a few modules off
// came to 0.8, which is why only the UPC-E reads that an EAN-13 may begin with are judged so.)
// Guards of less depth than kMinGuardDepth gray levels give no evidence.
constexpr double kBarShare = 0.35;
constexpr double kMinGuardDepth = 8;

constexpr int band_index(double modules) { return static_cast<int>(modules / kBandStep + 0.5); }
constexpr int kBandFirst = -band_index(kGuardSearchIn);
constexpr int kBandLast = band_index(kGuardSearchOut + kBandAfter);
constexpr std::size_t kBandSamples = static_cast<std::size_t>(kBandLast - kBandFirst + 1);
using Band = std::array<double, kBandSamples>;
// Pixel reads for one read's two ends.
constexpr std::uint64_t kBandBudget = 2 * kBandLines * kBandSamples * 4;

double max_over(const Band& p, std::size_t from, std::size_t to) {
    return *std::max_element(p.begin() + static_cast<std::ptrdiff_t>(from), p.begin() + static_cast<std::ptrdiff_t>(to) + 1);
}
double min_near(const Band& p, std::size_t at, std::size_t spread) {
    return *std::min_element(p.begin() + static_cast<std::ptrdiff_t>(at - std::min(at, spread)),
                             p.begin() + static_cast<std::ptrdiff_t>(std::min(at + spread, p.size() - 1)) + 1);
}

// The depth of the bar at `bar` against that of the guard bar at `guard`, on profile p: the
// bar's darkest against the lesser of the light levels on either side of it, the guard's
// against the light beside it. Each is taken within `spread` samples of its place.
double bar_share(const Band& p, std::size_t guard, std::size_t bar, std::size_t spread) {
    const auto at = [&](double s) { return guard + static_cast<std::size_t>(band_index(s)); };
    const double guard_depth = max_over(p, at(kLightFrom), at(kLightTo)) - min_near(p, guard, spread);
    const double depth = std::fmin(max_over(p, at(kLightFrom), bar), max_over(p, bar, at(kBandAfter))) - min_near(p, bar, spread);
    return guard_depth > 0 ? depth / guard_depth : 0.0;
}

// Whether the quiet zone past one end of the read holds a bar kBarShare as deep as the guard's
// outermost bar; false when a line leaves the image or the guard has too little depth.
bool quiet_bar(Evidence& evidence, const read::Read& r, bool at_end) {
    const double modules = short_retail_modules(r.format);
    const Quad q = quad_of(r);
    Band mean{}, upper{}, lower{};
    for (int j = 0; j < kBandLines; ++j) {
        const double f = kBandFrom + (kBandTo - kBandFrom) * j / (kBandLines - 1);
        const auto [a, b] = probe_line(q, f);
        const Point edge = at_end ? b : a;
        const double sign = at_end ? 1.0 : -1.0;
        const Point step{(b.x - a.x) / modules * sign * kBandStep, (b.y - a.y) / modules * sign * kBandStep};
        for (int k = kBandFirst; k <= kBandLast; ++k) {
            const auto v = evidence.smooth(Point{edge.x + step.x * k, edge.y + step.y * k});
            if (!v) return false;
            const auto i = static_cast<std::size_t>(k - kBandFirst);
            mean[i] += *v / kBandLines;
            if (j < kBandLines / 2) upper[i] += *v;
            if (j > kBandLines / 2) lower[i] += *v;
        }
    }
    const auto guard_end = mean.begin() + (band_index(kGuardSearchIn + kGuardSearchOut) + 1);
    const auto guard = static_cast<std::size_t>(std::min_element(mean.begin(), guard_end) - mean.begin());
    const auto at = [&](double s) { return guard + static_cast<std::size_t>(band_index(s)); };
    if (!(max_over(mean, at(kLightFrom), at(kLightTo)) - mean[guard] >= kMinGuardDepth)) return false;
    // The deepest dark point of the mean in the quiet zone; the halves' own may lie a sample off.
    double deepest = 0;
    std::size_t bar = 0;
    for (std::size_t k = at(kBarFrom); k <= at(kBarTo); ++k) {
        if (mean[k] > mean[k - 1] || mean[k] > mean[k + 1]) continue;
        const double share = bar_share(mean, guard, k, 0);
        if (share > deepest) deepest = share, bar = k;
    }
    return deepest >= kBarShare && bar_share(upper, guard, bar, 1) >= kBarShare &&
           bar_share(lower, guard, bar, 1) >= kBarShare;
}

bool quiet_zone_barred(const sampling::ImageView& image, const read::Read& r) {
    Evidence evidence{image, kBandBudget};
    return quiet_bar(evidence, r, kAtStart) || quiet_bar(evidence, r, kAtEnd);
}

}  // namespace

void settle_places(std::vector<read::Read>& reads, const sampling::ImageView& image) {
    // A read from beyond the edge is no rival of the reads of the image.
    std::vector<bool> outside(reads.size(), false);
    for (std::size_t i = 0; i < reads.size(); ++i) outside[i] = centred_outside(reads[i], image);
    std::vector<bool> drop = outside;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const read::Read& a = reads[i];
        if (!linear(a.format) || outside[i]) continue;
        const Quad qa = quad_of(a);
        for (std::size_t j = i + 1; j < reads.size(); ++j) {
            const read::Read& b = reads[j];
            if (!linear(b.format) || outside[j] || full_text(a) == full_text(b)) continue;
            const Quad qb = quad_of(b);
            if (family(a.format) == family(b.format)) {
                if (geometry::overlap_quads(qa, qb).first >= kSamePlace) drop[i] = drop[j] = true;
                continue;
            }
            // A short retail read whose outline lies within a longer symbol's.
            const auto inside = [](const read::Read& s, const Quad& qs, const Quad& ql) {
                return short_retail_modules(s.format) != 0 && linear_duplicates::axis_length(ql) > linear_duplicates::axis_length(qs) &&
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
        if (!drop[i] && short_retail_modules(reads[i].format) != 0 &&
            (quiet_zone_filled(evidence, reads[i]) || (starts_ean13(reads[i]) && quiet_zone_barred(image, reads[i]))))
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
