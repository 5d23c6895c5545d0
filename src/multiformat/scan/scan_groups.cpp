/*
 * Turns the reads of single scan lines into detections for whole linear symbols. Lines are laid
 * out in a rotated frame, along and across the line direction, and group_observations follows a
 * symbol from line to line in that frame. groups_to_results then orders the groups by line count,
 * filters them by error, support and image gradients, and maps the survivors back to image quads.
 * The result depends on call order: lines must be fed with rising across coordinates, and grouping
 * must be complete before the conversion, since add-ons are voted on over all groups. The
 * remaining functions choose line spacing and angles, clip diagonal lines to the image, and prune
 * finished detection lists.
 */
#include "multiformat/scan/scan_groups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "multiformat/scan/linear_geometry.h"
#include "support/format.h"
#include "support/numeric.h"

namespace brontive::multiformat {
namespace {

constexpr float kDegreesToRadians = 0.017453292f;

bool is_retail_format(std::string_view f) {
    return format::in(f, format::Set::kRetail);
}

struct Point {
    float x;
    float y;
};

// Rotates line coordinates into image coordinates: the along axis is (cos, sin) and the across
// axis is (-sin, cos). At 90 degrees, along 10 and across 3 give the pixel (-3, 10), so across
// values can be negative for lines inside the image.
Point to_image(LineDirection d, float along, float across) {
    return {along * d.cos - across * d.sin, along * d.sin + across * d.cos};
}

// The bars of a real linear symbol run across the lines that read it: the dominant image
// gradient over the group's area must point along the lines. Weak or isotropic texture passes.
bool gradients_follow_lines(const Group& group, LineDirection d, const GrayImage& image) {
    // Dividing the pixel count by the height tests that the buffer holds width × height samples
    // without a product that could overflow. An image too small for central differences gives no
    // evidence against the group, so it passes.
    if (image.width < 3 || image.height < 3 || image.width > image.pixels.size() / image.height) {
        return true;
    }
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    // Central differences read one pixel to either side, so samples stay within 1 to width - 2 and
    // 1 to height - 2. The accessor below checks nothing itself and relies on this.
    const auto xmax = static_cast<std::int64_t>(image.width) - 2;
    const auto ymax = static_cast<std::int64_t>(image.height) - 2;
    auto at = [&](std::int64_t x, std::int64_t y) {
        return static_cast<double>(
            image.pixels[static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)]);
    };
    // Samples a 5 by 64 grid at cell centres, so the rows lie at 0.1, 0.3, 0.5, 0.7 and 0.9 of the
    // group's across range. For a group of one line all five rows coincide.
    for (int r = 0; r < 5; ++r) {
        const float p = group.first_cross + (group.last_cross - group.first_cross) *
                                                (static_cast<float>(r) + 0.5f) / 5.0f;
        for (int k = 0; k < 64; ++k) {
            const float t =
                group.start + (group.end - group.start) * (static_cast<float>(k) + 0.5f) / 64.0f;
            const Point q = to_image(d, t, p);
            const auto x = saturate_cast<std::int64_t>(std::round(q.x));
            const auto y = saturate_cast<std::int64_t>(std::round(q.y));
            if (x < 1 || y < 1 || x > xmax || y > ymax) continue;
            const double gx = at(x + 1, y) - at(x - 1, y);
            const double gy = at(x, y + 1) - at(x, y - 1);
            // Squares and products are summed rather than the gradients themselves, because the
            // two edges of a bar have opposite gradients that would cancel.
            sxx += gx * gx;
            syy += gy * gy;
            sxy += gx * gy;
        }
    }
    // The length of the summed gradients in double-angle form, between 0 and sxx + syy. With sxx =
    // 1000, syy = 0 and sxy = 0 it is 1000, fully one-directional; with sxx = syy and sxy = 0 it
    // is 0. The test below also keeps the later division away from zero.
    const double coherence = std::hypot(sxx - syy, 2.0 * sxy);
    if (coherence < 100.0 || coherence < 0.35 * (sxx + syy)) return true;
    const double c = d.cos;
    const double s = d.sin;
    const double cos2 = c * c - s * s;
    const double sin2 = 2.0 * s * c;
    // The quotient is the cosine of twice the angle between the dominant gradient and the lines, 1
    // when parallel and -1 when perpendicular. The limit of 0.55 allows about 28 degrees between
    // them.
    return ((sxx - syy) * cos2 + 2.0 * sxy * sin2) / coherence >= 0.55;
}

// Tests the mean of the outline's corners against the polygon's upright bounding box, not the
// polygon itself. The test is not symmetric: a small outline can be near a large polygon while the
// reverse fails.
bool centre_near(const Quad& outline, const Quad& polygon, float margin) {
    const float cx = (outline[0] + outline[2] + outline[4] + outline[6]) / 4.0f;
    const float cy = (outline[1] + outline[3] + outline[5] + outline[7]) / 4.0f;
    const float x0 = std::fmin(std::fmin(polygon[0], polygon[2]), std::fmin(polygon[4], polygon[6]));
    const float x1 = std::fmax(std::fmax(polygon[0], polygon[2]), std::fmax(polygon[4], polygon[6]));
    const float y0 = std::fmin(std::fmin(polygon[1], polygon[3]), std::fmin(polygon[5], polygon[7]));
    const float y1 = std::fmax(std::fmax(polygon[1], polygon[3]), std::fmax(polygon[5], polygon[7]));
    return cx >= x0 - margin && cx <= x1 + margin && cy >= y0 - margin && cy <= y1 + margin;
}

// The rectangle a group's lines cover, half a line step beyond its first and last line.
Quad line_box(const Group& g, float step) {
    const LineDirection d = direction_from_radians(g.angle);
    // The half step keeps the box of a one-line group from collapsing: its first and last cross
    // are equal, and the box is then one step high.
    const float half = step / 2.0f;
    const Point p0 = to_image(d, g.start, g.first_cross - half);
    const Point p1 = to_image(d, g.end, g.first_cross - half);
    const Point p2 = to_image(d, g.end, g.last_cross + half);
    const Point p3 = to_image(d, g.start, g.last_cross + half);
    return Quad{p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y};
}

// The add-on of a retail detection from every group of its text at its place, whatever those
// groups' own fate: lines that read one add-on there against lines that read another. A two-digit
// add-on's only check is two parity bits, so a bar edge misplaced by a module can turn one valid
// add-on into another on many lines at once; rival readings at the same place on as many lines
// of the same family as an add-on needs mean the lines cannot tell which is printed, and none is
// reported. Steep families cross a clean add-on's bars at other widths and are left out.
std::optional<std::string> agreed_add_on(std::span<const Group> groups, const Group& maker,
                                         const Detection& det, float step, std::uint64_t quota) {
    // The keys are views into the groups' own strings, so the groups must stay unchanged while the
    // votes are in use. The winner is copied into a new string on return.
    std::vector<std::pair<std::string_view, std::uint64_t>> votes;
    for (const Group& g : groups) {
        if (!g.confirmed || !g.add_on || g.format != det.format || g.text != det.text) continue;
        if (!(std::fabs(g.angle - maker.angle) < 0.01f)) continue;
        const Quad box = line_box(g, step);
        // Either centre may lie in the other's box, so a group that covers only a part of the
        // symbol still votes even if its centre is off to one side.
        if (!centre_near(box, det.polygon, step) && !centre_near(det.polygon, box, step)) continue;
        auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == *g.add_on; });
        if (it == votes.end()) votes.emplace_back(*g.add_on, g.add_on_lines);
        else it->second = saturating_add(it->second, g.add_on_lines);
    }
    const auto best = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best == votes.end() || best->second < quota) return std::nullopt;
    // Rival votes are added together, not compared one by one. With a quota of 2, votes of 5, 1
    // and 1 give two rival lines and no add-on, while votes of 5 and 1 report the first.
    std::uint64_t rivals = 0;
    for (const auto& v : votes)
        if (v.first != best->first) rivals = saturating_add(rivals, v.second);
    if (rivals >= quota) return std::nullopt;
    return std::string(best->first);
}

}  // namespace

float line_radians(float degrees) { return degrees * kDegreesToRadians; }

LineDirection direction_from_degrees(float degrees) {
    // The library sine and cosine of a rounded 90 degrees leave a tiny residue instead of 0, which
    // would tilt upright lines slightly. The exact values avoid that.
    if (degrees == 0.0f) return {1.0f, 0.0f};
    if (degrees == 90.0f) return {0.0f, 1.0f};
    const float r = line_radians(degrees);
    return {std::cos(r), std::sin(r)};
}

LineDirection direction_from_radians(float radians) {
    if (radians == 0.0f) return {1.0f, 0.0f};
    // Exact float equality works for an angle that came from line_radians(90), because the same
    // product is computed again here. An angle reached by other arithmetic may miss this case.
    if (radians == line_radians(90.0f)) return {0.0f, 1.0f};
    return {std::cos(radians), std::sin(radians)};
}

std::uint64_t line_step(std::uint64_t width, std::uint64_t height, ScanDepth effort) {
    const std::uint64_t smaller = std::min(width, height);
    // For a smaller side of 480 the step is 480 / 64 = 7 at Quick and 480 / 120 = 4 otherwise. A
    // side of 100 gives 1 or 0, raised to 2, so the step is never zero.
    return std::clamp<std::uint64_t>(smaller / (effort == ScanDepth::Quick ? 64 : 120), 2, 16);
}

std::span<const float> line_angles(ScanDepth effort) {
    static constexpr std::array<float, 8> kAngles = {0.0f,  90.0f,  45.0f, -45.0f,
                                                     22.5f, -22.5f, 67.5f, -67.5f};
    // Each depth takes a prefix of the one table, so a deeper scan repeats the shallower angles
    // first and reordering the table changes what the lesser depths see. The span points to static
    // storage and stays valid.
    const std::size_t count = effort == ScanDepth::Quick ? 2 : effort == ScanDepth::Standard ? 4 : 8;
    return std::span<const float>(kAngles).first(count);
}

namespace {

// The positions i in [0, count) with lo <= f(i) < hi, for f monotone (either way) over them:
// one run, [begin, end), found by bisection.
template <class F>
std::pair<std::size_t, std::size_t> monotone_run(std::size_t count, F f, std::int64_t lo,
                                                 std::int64_t hi) {
    // The first position where pred holds, pred being false up to some point and true after.
    auto first_where = [count](auto pred) {
        // Returns count when pred holds nowhere, which makes the run empty or lets it reach the
        // end.
        std::size_t a = 0, b = count;
        while (a < b) {
            const std::size_t mid = a + (b - a) / 2;
            if (pred(mid)) b = mid;
            else a = mid + 1;
        }
        return a;
    };
    // Needs count above zero, which extent checks first. For falling values the bounds swap roles:
    // with f = 5, 3, 1, -1, lo = 0 and hi = 4, the run starts at 1, the first value below 4, and
    // ends before 3, the first below 0.
    if (f(0) <= f(count - 1)) {
        return {first_where([&](std::size_t i) { return f(i) >= lo; }),
                first_where([&](std::size_t i) { return f(i) >= hi; })};
    }
    return {first_where([&](std::size_t i) { return f(i) < hi; }),
            first_where([&](std::size_t i) { return f(i) < lo; })};
}

}  // namespace

// Rounding is monotone and t grows with the position, so each pixel coordinate moves one way
// along the line: the positions inside the image form one run, bounded by bisection instead of
// a walk in from both ends (which costs the whole family's length on every line).
std::optional<DiagonalLine::Extent> DiagonalLine::extent(std::uint64_t width,
                                                         std::uint64_t height) const {
    const std::size_t count = std::min(along_cos.size(), along_sin.size());
    if (count == 0 || width == 0 || height == 0) return std::nullopt;
    const auto w = saturate_cast<std::int64_t>(width);
    const auto h = saturate_cast<std::int64_t>(height);
    const auto xs = monotone_run(count, [&](std::size_t i) { return pixel(i).x; }, 0, w);
    const auto ys = monotone_run(count, [&](std::size_t i) { return pixel(i).y; }, 0, h);
    // A position is inside only where both coordinates are, so the two runs are intersected. The
    // half-open end becomes an inclusive last index, which is why an empty intersection must
    // return before the subtraction.
    const std::size_t begin = std::max(xs.first, ys.first);
    const std::size_t end = std::min(xs.second, ys.second);
    if (begin >= end) return std::nullopt;
    return Extent{begin, end - 1};
}

void group_observations(std::vector<Group>& groups, std::span<const ObservedRead> observations,
                        const LinePlace& line, float step) {
    for (const ObservedRead& obs : observations) {
        const linear::Read& read = obs.read;
        const float t_start = line.origin + static_cast<float>(obs.start);
        const float t_end = line.origin + static_cast<float>(obs.end);
        // A quarter of this read's length: a read from 100 to 180 joins only a group whose start
        // and end both lie less than 20 away. A read of zero length gets tolerance 0, fits no
        // group and opens its own.
        const float tolerance = (t_end - t_start) / 4.0f;
        Group* taker = nullptr;
        for (Group& g : groups) {
            if (g.format != read.format || g.confirmed != read.confirmed || g.text != read.text) {
                continue;
            }
            // Add-ons separate groups only when both sides have one. A read without an add-on
            // joins a group with one, and the reverse.
            if (g.add_on && read.add_on && *g.add_on != *read.add_on) continue;
            if (!(std::fabs(g.angle - line.angle) < 0.01f)) continue;
            if (!(std::fabs(g.start - t_start) < tolerance)) continue;
            if (!(std::fabs(g.end - t_end) < tolerance)) continue;
            // Up to three steps may lie between joined lines, so at step 4 a symbol last seen at
            // 20 is still followed at 32 but not at 33. The difference is signed, so lines must
            // arrive in rising across order for it to limit anything.
            if (!(line.cross - g.last_cross <= 3.0f * step)) continue;
            taker = &g;
            break;
        }
        if (taker != nullptr) {
            // The pointer into the vector is used before any push_back can move the elements; this
            // branch ends with continue.
            Group& g = *taker;
            if (!is_retail_reading(obs.mode)) g.retail_only = false;
            // One line can yield several reads of the same symbol, and it must count only once as
            // support. Further reads from that line can still clear retail_only but change nothing
            // else.
            if (g.last_line != line.number) {
                ++g.lines;
                if (read.add_on) {
                    g.add_on = *read.add_on;
                    ++g.add_on_lines;
                }
                g.last_line = line.number;
                g.last_cross = line.cross;
                // The extent only widens and the error only falls, so a group carries the
                // outermost ends and the best error of its counted reads.
                g.start = std::fmin(g.start, t_start);
                g.end = std::fmax(g.end, t_end);
                g.error = std::fmin(g.error, read.error);
            }
            continue;
        }
        Group g;
        g.format = std::string(read.format);
        g.text = read.text;
        g.add_on = read.add_on;
        g.add_on_lines = read.add_on ? 1 : 0;
        g.lines = 1;
        g.last_line = line.number;
        g.angle = line.angle;
        g.start = t_start;
        g.end = t_end;
        g.first_cross = line.cross;
        g.last_cross = line.cross;
        g.error = read.error;
        g.retail_only = is_retail_reading(obs.mode);
        g.confirmed = read.confirmed;
        g.gs1 = read.gs1;
        groups.push_back(std::move(g));
    }
}

void groups_to_results(std::vector<Group>& groups, const GrayImage& image, std::uint32_t flags,
                       float step, std::vector<Detection>& detections, regions::Regions& regions) {
    // Handling the best-supported groups first means that the repeat test below keeps the
    // strongest one. The caller's vector is left reordered.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.lines > b.lines; });
    const std::uint64_t smaller_side = std::min(image.width, image.height);
    // Add-ons are easy to miss on a line; tiny images give only one line to see them on.
    const std::uint64_t add_on_quota = smaller_side <= 4 ? 1 : 2;
    const bool add_on_required = (flags & format::kAddOnRequired) != 0;
    // Repeats are looked for only among detections appended by this call; entries already in the
    // list are neither compared nor altered.
    const std::size_t first_new = detections.size();

    for (Group& g : groups) {
        if (g.retail_only && g.error > 0.14f) continue;
        if (g.lines <= 1 && smaller_side >= 5) continue;
        const bool add_on_ok = g.add_on_lines >= add_on_quota;
        if (g.confirmed && is_retail_format(g.format) && add_on_required && !add_on_ok) continue;
        if (!g.confirmed && (g.lines < 3 || g.error > 0.08f)) continue;

        const LineDirection d = direction_from_radians(g.angle);
        // This samples the image up to 320 times, so it comes after the cheap tests on counts and
        // errors.
        if (!gradients_follow_lines(g, d, image)) continue;

        const Quad outline = linear_geometry::refine_axes(line_box(g, step), image.pixels, image.width,
                                                          image.height, format::is(g.format, format::EAN8));

        // An unconfirmed group never becomes a detection. It is handed on as a region, with one
        // minus its error as the score.
        if (!g.confirmed) {
            regions.add(g.format, outline, g.lines, 1.0f - g.error);
            continue;
        }
        const bool repeated = std::any_of(
            detections.begin() + static_cast<std::ptrdiff_t>(first_new), detections.end(),
            [&](const Detection& made) {
                return made.format == g.format && made.text == g.text &&
                       centre_near(outline, made.polygon, step);
            });
        if (repeated) continue;
        // Format, text and polygon must be set before agreed_add_on is called, because it selects
        // the voting groups by them.
        Detection det;
        det.format = g.format;
        det.text = g.text;
        det.polygon = outline;
        // Settled over all the groups of this text at this place, whatever their own fate.
        if (add_on_ok) det.ean_add_on = agreed_add_on(groups, g, det, step, add_on_quota);
        // Checked a second time because a group can have enough add-on lines of its own and still
        // lose its add-on to rival readings.
        if (add_on_required && is_retail_format(g.format) && !det.ean_add_on) continue;
        det.support = g.lines;
        det.error = g.error;
        det.reader_initialization = false;
        det.gs1 = g.gs1;
        detections.push_back(std::move(det));
    }

}

void remove_contained_itf(std::vector<Detection>& detections) {
    // Removals are only marked at first, so the indices stay valid and a read that is itself
    // marked can still remove a shorter one.
    std::vector<bool> remove(detections.size(), false);
    for (std::size_t di = 0; di < detections.size(); ++di) {
        const Detection& d = detections[di];
        if (!format::is(d.format, format::ITF)) continue;
        const float dcx = (d.polygon[0] + d.polygon[2] + d.polygon[4] + d.polygon[6]) / 4.0f;
        const float dcy = (d.polygon[1] + d.polygon[3] + d.polygon[5] + d.polygon[7]) / 4.0f;
        const float wx = d.polygon[2] - d.polygon[0];
        const float wy = d.polygon[3] - d.polygon[1];
        for (std::size_t ei = 0; ei < detections.size() && !remove[di]; ++ei) {
            const Detection& e = detections[ei];
            if (ei == di || !format::is(e.format, format::ITF)) continue;
            // Requiring a strictly longer text keeps two equal reads from removing each other.
            if (e.text.size() <= d.text.size() || e.text.find(d.text) == std::string::npos) continue;
            const std::uint64_t twice =
                d.support > UINT64_MAX / 2 ? UINT64_MAX : 2 * d.support;
            if (e.support < twice) continue;
            const float ux = e.polygon[2] - e.polygon[0];
            const float uy = e.polygon[3] - e.polygon[1];
            const float vx = e.polygon[6] - e.polygon[0];
            const float vy = e.polygon[7] - e.polygon[1];
            // The area of the parallelogram spanned by the longer read's sides. Below one square
            // pixel the divisions by it would be meaningless, and the negated test also turns away
            // NaN.
            const float delta = ux * vy - uy * vx;
            if (!(std::fabs(delta) >= 1.0f)) continue;
            const float wu = wx * ux + wy * uy;
            // The reads must run along nearly the same direction, within about 11 degrees. The
            // absolute value accepts a read whose corners start from the opposite end.
            if (!(std::fabs(wu) >= 0.98f * std::hypot(wx, wy) * std::hypot(ux, uy))) continue;
            // Solves point = corner 0 + alpha × u + beta × v, so both lie in 0 to 1 inside the
            // parallelogram. With u = (100, 0), v = (0, 20) and corner 0 at the origin, the point
            // (50, 10) gives alpha 1000 / 2000 = 0.5 and beta 0.5.
            auto alpha = [&](float x, float y) {
                return ((x - e.polygon[0]) * vy - (y - e.polygon[1]) * vx) / delta;
            };
            auto beta = [&](float x, float y) {
                return ((y - e.polygon[1]) * ux - (x - e.polygon[0]) * uy) / delta;
            };
            const float ca = alpha(dcx, dcy);
            const float cb = beta(dcx, dcy);
            if (!(ca >= 0.0f && ca <= 1.0f && cb >= 0.0f && cb <= 1.0f)) continue;
            bool corners_inside = true;
            for (int i = 0; i < 4 && corners_inside; ++i) {
                const float a = alpha(d.polygon[2 * i], d.polygon[2 * i + 1]);
                const float b = beta(d.polygon[2 * i], d.polygon[2 * i + 1]);
                // Corners may stick out by 3 percent along the read and 8 percent across it: 3 and
                // 1.6 pixels for a 100 by 20 outline.
                corners_inside = a >= -0.03f && a <= 1.03f && b >= -0.08f && b <= 1.08f;
            }
            if (corners_inside) remove[di] = true;
        }
    }
    // Closes the gaps in place and keeps the order of the survivors. Entries already in position
    // are skipped so that none is moved onto itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        if (remove[i]) continue;
        if (kept != i) detections[kept] = std::move(detections[i]);
        ++kept;
    }
    detections.resize(kept);
}

// The format is not compared, so the same text at the same place under another format counts as a
// repeat, unlike in distinct_by_support.
bool repeats_detection(std::span<const Detection> held, const Detection& candidate) {
    return std::any_of(held.begin(), held.end(), [&](const Detection& h) {
        return h.text == candidate.text && h.structured_append == candidate.structured_append &&
               regions::overlap(h.polygon, candidate.polygon) >= 0.65f;
    });
}

std::vector<Detection> distinct_by_support(std::vector<Detection> found) {
    std::stable_sort(found.begin(), found.end(),
                     [](const Detection& a, const Detection& b) { return a.support > b.support; });
    std::vector<Detection> kept;
    // Each detection is compared only with those kept, so overlap does not chain: if A removes B,
    // a C that overlaps B but not A stays.
    for (Detection& d : found) {
        const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const Detection& k) {
            return k.format == d.format && k.text == d.text && k.ean_add_on == d.ean_add_on &&
                   k.structured_append == d.structured_append &&
                   k.reader_initialization == d.reader_initialization &&
                   regions::overlap(k.polygon, d.polygon) >= 0.65f;
        });
        if (!repeated) kept.push_back(std::move(d));
    }
    return kept;
}

}  // namespace brontive::multiformat
