/*
 * Fits the outlines of bar symbols to the pixels and thins out the list of detections. refine_axes
 * finds the bars' direction from gray gradients, takes a reference profile through the box's
 * middle and lets extent walk outward both ways, sampling through Frame::profile, until the
 * pattern stops matching. distinct works on finished detections, dropping repeats and merging
 * pieces through joined. Both use the same coordinates for a unit axis: along = x·axis.x +
 * y·axis.y and across = y·axis.x − x·axis.y. Nothing is kept between calls.
 */
#include "multiformat/scan/linear_geometry.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "support/format.h"
#include "support/numeric.h"

namespace brontive::multiformat::linear_geometry {
namespace {

struct Vec {
    float x;
    float y;
};

Vec corner(const Quad& q, int i) { return {q[2 * i], q[2 * i + 1]}; }

float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

float length(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// Gray image with bounds-checked pixel reads; callers test coordinates before sampling.
struct Gray {
    std::span<const std::uint8_t> data;
    std::uint64_t width;
    std::uint64_t height;

    int at(std::int64_t x, std::int64_t y) const {
        return data[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    }
};

// Everything refine_axes needs to sample profiles across the bar pattern.
struct Frame {
    const Gray& image;
    Vec axis;           // unit vector along the symbol
    float shear;        // along shift per unit of across distance
    // Across coordinate of the box's middle, where the shear shift is zero and extent starts.
    float centre_across;
    std::vector<float> along;  // sample positions along the axis at the centre line, increasing

    // Profile across the bars at across coordinate `delta`; false when it leaves the image.
    bool profile(float delta, std::vector<float>& out) const {
        out.resize(along.size());
        const float shift = shear * (delta - centre_across);
        const float limit_x = static_cast<float>(image.width - 1);
        const float limit_y = static_cast<float>(image.height - 1);
        const auto point = [&](std::size_t i) {
            const float s = shift + along[i];
            return Vec{s * axis.x - delta * axis.y, s * axis.y + delta * axis.x};
        };
        // The upper bounds are strict because the bilinear read also takes the pixels at x0 + 1
        // and y0 + 1. A NaN coordinate fails the test too.
        const auto inside = [&](Vec p) { return p.x >= 0.0f && p.y >= 0.0f && p.x < limit_x && p.y < limit_y; };
        // Every step from `along` to the point rounds monotonically, so x and y move one way
        // along the samples and the samples between two inside the image are inside too.
        if (along.empty()) return true;
        if (!inside(point(0)) || !inside(point(along.size() - 1))) return false;
        for (std::size_t i = 0; i < along.size(); ++i) {
            const auto [x, y] = point(i);
            // Inside the image x and y are at least 0, so truncation is their floor (and where
            // one is -0, the sign of its zero fraction changes none of the sums below).
            const auto x0 = static_cast<std::int64_t>(x);
            const auto y0 = static_cast<std::int64_t>(y);
            const float fx = x - static_cast<float>(x0);
            const float fy = y - static_cast<float>(y0);
            const float top = (1.0f - fx) * static_cast<float>(image.at(x0, y0)) +
                              fx * static_cast<float>(image.at(x0 + 1, y0));
            const float bottom = (1.0f - fx) * static_cast<float>(image.at(x0, y0 + 1)) +
                                 fx * static_cast<float>(image.at(x0 + 1, y0 + 1));
            out[i] = (1.0f - fy) * top + fy * bottom;
        }
        return true;
    }
};

double mean(const std::vector<float>& v) {
    double sum = 0.0;
    for (float x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// Correlation of the reference deviations (their squares summing to `energy`) with profile q
// (mean mu, squared deviations summing to `variance`) shifted by `shift` samples. Unshifted,
// every sample pairs with one, and the two energies are those sums, added in the same order.
double correlation(const std::vector<double>& reference, const std::vector<float>& q, double mu,
                   std::int64_t shift, double energy, double variance) {
    const auto n = static_cast<std::int64_t>(reference.size());
    double cross = 0.0;
    if (shift == 0) {
        for (std::size_t i = 0; i < reference.size(); ++i)
            cross += reference[i] * (static_cast<double>(q[i]) - mu);
        // The floor of 1 avoids a division by zero when a profile is flat.
        return cross / std::max(std::sqrt(energy * variance), 1.0);
    }
    double ref_energy = 0.0;
    double q_energy = 0.0;
    // The samples i whose partner i + shift lies on the profile.
    const std::int64_t first = std::max<std::int64_t>(0, -shift);
    // For n = 100, shift 3 pairs i = 0 to 96 and shift −3 pairs i = 3 to 99. Only these pairs
    // enter the energies, so a shift is not penalised for the samples it loses.
    const std::int64_t last = std::min(n, n - shift);
    for (std::int64_t i = first; i < last; ++i) {
        const double d = reference[static_cast<std::size_t>(i)];
        const double e = static_cast<double>(q[static_cast<std::size_t>(i + shift)]) - mu;
        cross += d * e;
        ref_energy += d * d;
        q_energy += e * e;
    }
    return cross / std::max(std::sqrt(ref_energy * q_energy), 1.0);
}

// How far the bar pattern continues from the centre line in direction `dir` (+1 or -1). One
// failed step is bridged; the alignment may drift by one sample per step, n/12 in total.
float extent(const Frame& frame, const std::vector<double>& reference, double energy, float step,
             int dir) {
    const auto n = static_cast<std::int64_t>(reference.size());
    const std::int64_t max_shift = n / 12;
    const double diagonal = std::hypot(static_cast<double>(frame.image.width),
                                       static_cast<double>(frame.image.height));
    const auto steps = saturate_cast<std::uint64_t>(std::ceil(diagonal / step));
    float last = frame.centre_across;
    std::int64_t shift = 0;
    bool missed = false;
    std::vector<float> q;
    for (std::uint64_t o = 1; o <= steps; ++o) {
        const float delta = frame.centre_across +
                            static_cast<float>(dir) * static_cast<float>(o) * step;
        if (!frame.profile(delta, q)) break;
        const double mu = mean(q);
        double variance = 0.0;
        for (float v : q) variance += (v - mu) * (v - mu);
        bool accepted = false;
        // The profile needs more than 2.5% of the centre's energy, about 16% of its contrast.
        // Correlation ignores amplitude, so faint shading beyond the bars could otherwise match.
        if (variance > 0.025 * energy) {
            const double t = correlation(reference, q, mu, shift, energy, variance);
            if (t >= 0.8) {
                accepted = true;
            } else {
                double best = t;
                std::int64_t best_shift = shift;
                // Both candidates lie one sample from the last accepted shift, so a gradual slant
                // or bend is followed and a jump is not.
                for (std::int64_t candidate : {shift - 1, shift + 1}) {
                    if (std::abs(candidate) > max_shift) continue;
                    const double c = correlation(reference, q, mu, candidate, energy, variance);
                    if (c > best) {
                        best = c;
                        best_shift = candidate;
                    }
                }
                // Here 0.4 is enough, for the unmoved shift as well, so a blurred or damaged line
                // still counts. The shift changes only on acceptance.
                if (best > 0.4) {
                    accepted = true;
                    shift = best_shift;
                }
            }
        }
        if (accepted) {
            last = delta;
            missed = false;
        } else {
            // A first miss leaves `last` where it was, so a gap is included only if the next step
            // matches; a second miss in a row ends the walk.
            if (missed) break;
            missed = true;
        }
    }
    // An accepted line stands for a strip one step wide, so the edge lies half a step beyond it.
    // With no step accepted, the result is half a step from the centre.
    return last + static_cast<float>(dir) * step / 2.0f;
}

bool is_linear_format(std::string_view f) {
    return format::in(f, format::Set::kWidthCoded);
}

// Position and support are left out, so two reads of one symbol compare equal; reads that differ
// only in their add-on stay apart.
bool same_content(const Detection& a, const Detection& b) {
    return a.format == b.format && a.text == b.text && a.ean_add_on == b.ean_add_on &&
           a.structured_append == b.structured_append &&
           a.reader_initialization == b.reader_initialization;
}

struct Range {
    float lo;
    float hi;
};

Range along_range(const Quad& q, Vec axis) {
    Range r{INFINITY, -INFINITY};
    for (int i = 0; i < 4; ++i) {
        const float a = dot(corner(q, i), axis);
        r.lo = std::fmin(r.lo, a);
        r.hi = std::fmax(r.hi, a);
    }
    return r;
}

// Joins d into k when both are parallel pieces of one symbol over the same along range.
std::optional<Quad> joined(const Quad& k, const Quad& d) {
    // P0→P1 runs along the symbol in both quads. The tests below are written negated so that a NaN
    // also refuses the join.
    const Vec a{k[2] - k[0], k[3] - k[1]};
    const Vec b{d[2] - d[0], d[3] - d[1]};
    const float la = length(a);
    const float lb = length(b);
    if (!(la >= 20.0f) || !(lb >= 20.0f)) return std::nullopt;
    // 0.995 is the cosine of about 5.7°. The absolute value also admits a piece whose P0→P1 runs
    // the opposite way.
    if (!(std::fabs(dot(a, b)) >= 0.995f * la * lb)) return std::nullopt;
    const Vec e{a.x / la, a.y / la};
    const Range rk = along_range(k, e);
    const Range rd = along_range(d, e);
    const float common = std::fmin(rk.hi, rd.hi) - std::fmax(rk.lo, rd.lo);
    const float larger = std::fmax(rk.hi - rk.lo, rd.hi - rd.lo);
    // Ranges 0 to 200 and 4 to 202 share 196, above the limit of 190 (95% of the larger, 200), and
    // pass.
    if (!(common >= 0.95f * larger)) return std::nullopt;
    if (!(regions::overlap(k, d) >= 0.4f)) return std::nullopt;
    float across_lo = INFINITY;
    float across_hi = -INFINITY;
    for (const Quad* q : {&k, &d}) {
        for (int i = 0; i < 4; ++i) {
            const Vec p = corner(*q, i);
            const float c = p.y * e.x - p.x * e.y;
            across_lo = std::fmin(across_lo, c);
            across_hi = std::fmax(across_hi, c);
        }
    }
    const float lo = std::fmin(rk.lo, rd.lo);
    const float hi = std::fmax(rk.hi, rd.hi);
    auto point = [&](float along, float across) {
        return Vec{along * e.x - across * e.y, along * e.y + across * e.x};
    };
    // The union is built in k's directions, so it keeps k's orientation and corner order even when
    // d runs the other way.
    const Vec p0 = point(lo, across_lo);
    const Vec p1 = point(hi, across_lo);
    const Vec p2 = point(hi, across_hi);
    const Vec p3 = point(lo, across_hi);
    Quad out{p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y};
    if (!std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); })) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

Quad refine_axes(const Quad& box, std::span<const std::uint8_t> gray, std::uint64_t width,
                 std::uint64_t height, bool hold_axis) {
    if (width <= 2 || height <= 2) return box;
    // The division comes first so that width * height cannot wrap before it is compared.
    if (width > gray.size() / height || gray.size() < width * height) return box;
    const Gray image{gray, width, height};

    const Vec p0 = corner(box, 0);
    const Vec u{box[2] - box[0], box[3] - box[1]};
    const Vec v{box[6] - box[0], box[7] - box[1]};
    const float box_length = length(u);
    const float box_height = length(v);
    if (!(box_length >= 30.0f) || !std::isfinite(box_length) || !std::isfinite(box_height)) {
        return box;
    }

    // Structure tensor of the gradients over the box: which way do the bars run?
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    // The central differences read one pixel on each side, so samples stay off the image's
    // outermost pixels.
    const auto xmax = static_cast<std::int64_t>(width) - 2;
    const auto ymax = static_cast<std::int64_t>(height) - 2;
    for (int r = 0; r < 5; ++r) {
        for (int k = 0; k < 64; ++k) {
            const float fr = (static_cast<float>(r) + 0.5f) / 5.0f;
            const float fk = (static_cast<float>(k) + 0.5f) / 64.0f;
            const float px = p0.x + v.x * fr + u.x * fk;
            const float py = p0.y + v.y * fr + u.y * fk;
            const auto x = saturate_cast<std::int64_t>(std::round(px));
            const auto y = saturate_cast<std::int64_t>(std::round(py));
            if (x < 1 || y < 1 || x > xmax || y > ymax) continue;
            const double gx = image.at(x + 1, y) - image.at(x - 1, y);
            const double gy = image.at(x, y + 1) - image.at(x, y - 1);
            sxx += gx * gx;
            syy += gy * gy;
            sxy += gx * gy;
        }
    }
    // The trace is the sum of the tensor's eigenvalues and the coherence their difference. Asking
    // for half the trace means the stronger direction carries at least three times the energy of
    // the weaker, as clean parallel bars do.
    const double trace = sxx + syy;
    const double coherence = std::hypot(sxx - syy, 2.0 * sxy);
    if (trace < 100.0 || coherence < 0.5 * trace) return box;

    // The half angle gives the dominant gradient direction, perpendicular to the bars, but only up
    // to a half turn. The flip below makes it point the way P0→P1 does, which preserves the corner
    // order.
    double phi = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
    Vec g{static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi))};
    if (dot(u, g) < 0.0f) {
        phi += 3.14159265358979323846;
        g = {static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi))};
    }
    const float agreement = dot(u, g) / box_length;
    // 0.85 is the cosine of about 32°, the largest turn from the box's direction that is accepted.
    // It also keeps the shear's divisor well away from zero.
    if (!(agreement >= 0.85f)) return box;

    Vec axis = g;
    float shear = 0.0f;
    if (hold_axis) {
        axis = {u.x / box_length, u.y / box_length};
        // Minus the tangent of the angle from the box's axis to the gradient: bars leaning by 10°
        // move about 0.18 pixels along for each pixel across.
        shear = (g.x * axis.y - g.y * axis.x) / agreement;
    }

    Vec centre{0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        centre.x += box[2 * i];
        centre.y += box[2 * i + 1];
    }
    centre = {centre.x / 4.0f, centre.y / 4.0f};
    // A line crossing the bars at a slant is longer than the symbol is wide. With agreement 0.9, a
    // 200-pixel box spans 180 pixels on the gradient axis; a held axis keeps the full 200.
    const float span = hold_axis ? box_length : box_length * agreement;
    const float centre_across = centre.y * axis.x - centre.x * axis.y;
    const float centre_along = centre.x * axis.x + centre.y * axis.y;
    const std::size_t n = std::clamp<std::size_t>(
        saturate_cast<std::size_t>(std::ceil(span)), 64, 256);

    Frame frame{image, axis, shear, centre_across, {}};
    frame.along.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        frame.along[i] = centre_along - span / 2.0f +
                         span * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
    }

    std::vector<float> centre_profile;
    if (!frame.profile(centre_across, centre_profile)) return box;
    const double mu = mean(centre_profile);
    std::vector<double> reference(n);
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        reference[i] = centre_profile[i] - mu;
        energy += reference[i] * reference[i];
    }
    // A mean square below 36 is a deviation under 6 gray levels, too weak to serve as the
    // reference.
    if (energy < 36.0 * static_cast<double>(n)) return box;

    // A span of 800 pixels gives steps of 2 pixels; spans up to 400 use 1 and those from 1200 on
    // use 3.
    const float step = std::clamp(span / 400.0f, 1.0f, 3.0f);
    const float low = extent(frame, reference, energy, step, -1);
    const float high = extent(frame, reference, energy, step, +1);
    // An extent well short of the height the scan lines already covered means the walk lost the
    // pattern, so the box is kept.
    if (!(high - low >= 0.75f * box_height) || !(high - low >= 2.0f)) return box;

    auto point = [&](float along, float across) {
        const float s = along + shear * (across - centre_across);
        return Vec{s * axis.x - across * axis.y, s * axis.y + across * axis.x};
    };
    const Vec r0 = point(centre_along - span / 2.0f, low);
    const Vec r1 = point(centre_along + span / 2.0f, low);
    const Vec r2 = point(centre_along + span / 2.0f, high);
    const Vec r3 = point(centre_along - span / 2.0f, high);
    Quad out{r0.x, r0.y, r1.x, r1.y, r2.x, r2.y, r3.x, r3.y};
    if (!std::all_of(out.begin(), out.end(), [](float c) { return std::isfinite(c); })) return box;
    return out;
}

// Sorting first makes the best supported read of a symbol the one that is kept; equal support
// leaves the input order.
void distinct(std::vector<Detection>& detections) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.support > b.support; });
    std::vector<Detection> kept;
    kept.reserve(detections.size());
    for (Detection& d : detections) {
        // Tested before joining, so a near-identical outline leaves the kept one as it is instead
        // of widening it.
        const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const Detection& k) {
            return same_content(k, d) && regions::overlap(k.polygon, d.polygon) >= 0.65f;
        });
        if (repeated) continue;
        bool merged = false;
        if (is_linear_format(d.format)) {
            for (Detection& k : kept) {
                if (!same_content(k, d)) continue;
                if (auto outline = joined(k.polygon, d.polygon)) {
                    // Only the outline grows; k keeps its support and other fields. Later pieces
                    // are compared with the grown outline, so a symbol read in several strips can
                    // be joined step by step.
                    k.polygon = *outline;
                    merged = true;
                    break;
                }
            }
        }
        if (!merged) kept.push_back(std::move(d));
    }
    detections = std::move(kept);
}

}  // namespace brontive::multiformat::linear_geometry
