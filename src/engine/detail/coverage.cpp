/*
 * Decides whether a point belongs to a symbol by testing its polygon and then, beside it, by
 * following the bar pattern sideways from the axis. covered rejects on geometry first, because
 * each profile costs a full line of image samples. It takes a reference profile on the axis and
 * compares it with parallel profiles out to the point; the first one that differs ends the test.
 * One sampler serves the whole call, so its profiles match index by index.
 */
#include "engine/detail/coverage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/detail/pixels.h"
#include "support/numeric.h"

namespace brontive::detail {

namespace {

// Gray samples along the line parallel to the axis at signed distance `offset`, from 2 % to 98 %
// of its length, with their mean and deviation.
struct Profile {
    std::vector<double> values;
    double mean = 0;
    double deviation = 0;
};

// Keeps a reference to the image, which must outlive it. The count must be at least 2, since
// sample divides by n - 1; covered passes 95 or more.
class ProfileSampler {
public:
    ProfileSampler(const sampling::ImageView& image, Point a, Point d, Point normal, std::size_t n)
        : image_(image), a_(a), d_(d), m_(normal), n_(n) {}

    void sample(double offset, Profile& out) const {
        out.values.resize(n_);
        double sum = 0, squares = 0;
        for (std::size_t k = 0; k < n_; ++k) {
            const double f = 0.02 + 0.96 * static_cast<double>(k) / static_cast<double>(n_ - 1);
            const double v = detail::sample(image_, a_.x + f * d_.x + offset * m_.x, a_.y + f * d_.y + offset * m_.y);
            out.values[k] = v;
            sum += v;
            squares += v * v;
        }
        const auto n = static_cast<double>(n_);
        out.mean = sum / n;
        // Rounding can push the variance of a flat line just below zero; the floor keeps the root
        // from becoming NaN.
        out.deviation = std::sqrt(std::fmax(squares / n - out.mean * out.mean, 0.0));
    }

private:
    const sampling::ImageView& image_;
    Point a_, d_, m_;
    std::size_t n_;
};

bool similar(const Profile& p, const Profile& reference) {
    // A reference deviation of 40 asks for at least 26 here. The lower bound of 5 also keeps the
    // division below away from zero.
    if (!(p.deviation >= 5.0) || !(p.deviation >= 0.65 * reference.deviation)) return false;
    double sum = 0;
    for (std::size_t k = 0; k < p.values.size(); ++k)
        sum += (p.values[k] - p.mean) * (reference.values[k] - reference.mean);
    const double correlation = sum / (static_cast<double>(p.values.size()) * p.deviation * reference.deviation);
    return correlation > 0.8;
}

// Even-odd crossings over the edges (P0, P3), (P1, P0), (P2, P1), (P3, P2).
bool inside(const Quad& q, double x, double y) {
    bool odd = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point& a = q[i];
        const Point& b = q[(i + 3) % 4];
        // The first condition passes only edges whose ends straddle y, so b.y - a.y is not zero in
        // the division.
        if ((a.y > y) != (b.y > y) && x < a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y)) odd = !odd;
    }
    return odd;
}

}  // namespace

bool covered(const sampling::ImageView& image, const Quad& polygon, double x, double y) {
    if (inside(polygon, x, y)) return true;
    const Point a{(polygon[0].x + polygon[3].x) / 2, (polygon[0].y + polygon[3].y) / 2};
    const Point b{(polygon[1].x + polygon[2].x) / 2, (polygon[1].y + polygon[2].y) / 2};
    const Point d{b.x - a.x, b.y - a.y};
    const double length = std::hypot(d.x, d.y);
    if (!std::isfinite(length) || length < 45.0) return false;
    const Point p{x - a.x, y - a.y};
    const double t = (p.x * d.x + p.y * d.y) / (length * length);
    if (!std::isfinite(t) || t < 0.0 || t > 1.0) return false;
    const Point m{-d.y / length, d.x / length};
    const double s = p.x * m.x + p.y * m.y;
    if (!std::isfinite(s) || std::fabs(s) > std::fmin(length / 2, 128.0)) return false;

    const auto n = std::clamp<std::size_t>(saturate_cast<std::size_t>(std::round(1.5 * length)), 95, 256);
    const ProfileSampler sampler(image, a, d, m, n);
    Profile reference, profile;
    sampler.sample(0.0, reference);
    if (reference.deviation < 5.0) return false;
    // The point's own line and the one halfway are tried before the walk, so a point off the bars
    // can fail after one or two profiles instead of up to 255 more.
    sampler.sample(s, profile);
    if (!similar(profile, reference)) return false;
    sampler.sample(s / 2, profile);
    if (!similar(profile, reference)) return false;
    // Half-pixel steps from the axis out to the point; a point on the axis needs none (steps 0).
    const auto steps = saturate_cast<std::uint64_t>(std::ceil(2 * std::fabs(s)));
    // Stops short of steps because the line at s has been checked: s = 10.2 gives 21 steps and 20
    // lines here.
    for (std::uint64_t k = 1; k < steps; ++k) {
        sampler.sample(s * static_cast<double>(k) / static_cast<double>(steps), profile);
        if (!similar(profile, reference)) return false;
    }
    return true;
}

}  // namespace brontive::detail
