/*
 * Finds places where brightness changes strongly along one direction, as across printed bars, and
 * lays probe rectangles over them. seeds ranks coarse blocks of the image, refined_angle measures
 * the direction at one point from full-resolution pixels, and probe turns a point and an angle
 * into a quad. seed_proposals chains the three, dropping weak seeds and those a read covers, and
 * keeps the probes that show enough evidence. It relies on seeds returning the strongest first.
 * Nothing is kept between calls.
 */
#include "engine/detail/seeds.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/detail/coverage.h"
#include "engine/detail/evidence.h"
#include "engine/detail/pixels.h"
#include "support/numeric.h"

namespace brontive::detail {

namespace {

// Side of a block in pixels: the 6 x 6 samples taken 4 pixels apart in seeds span it, so a change
// here needs a change there.
constexpr std::uint64_t kBlock = 24;
constexpr double kSeparation = 128.0;

// Blocks that fit with their one-pixel margin: ceil(max(side - 25, 0) / 24).
std::uint64_t block_count(std::uint64_t side) { return side > 25 ? (side - 25 + kBlock - 1) / kBlock : 0; }

}  // namespace

// u runs along the angle and v is u turned by a quarter. At angle 0, centre (200, 100) with halves
// 128 and 32 gives (72, 68), (328, 68), (328, 132), (72, 132). An angle that is not a number gives
// corners that are not numbers either.
Quad probe(Point c, double angle, double half_length, double half_width) {
    const Point u{std::cos(angle), std::sin(angle)};
    const Point v{-u.y, u.x};
    const auto at = [&](double a, double b) { return Point{c.x + a * u.x + b * v.x, c.y + a * u.y + b * v.y}; };
    return Quad{{at(-half_length, -half_width), at(half_length, -half_width), at(half_length, half_width),
                 at(-half_length, half_width)}};
}

std::vector<Seed> seeds(const Mode& mode, const sampling::ImageView& image) {
    std::vector<Seed> candidates;
    // A side of 100 gives 4 blocks, starting at 1, 25, 49 and 73. If either count is 0 the loops
    // do not run and the result is empty.
    const std::uint64_t rows = block_count(image.height);
    const std::uint64_t cols = block_count(image.width);
    for (std::uint64_t j = 0; j < rows; ++j) {
        for (std::uint64_t i = 0; i < cols; ++i) {
            const std::uint64_t x0 = 1 + kBlock * i;
            const std::uint64_t y0 = 1 + kBlock * j;
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (std::uint64_t b = 0; b < 6; ++b) {
                for (std::uint64_t a = 0; a < 6; ++a) {
                    // Offsets go up to 20, and the differences read one pixel further, so the
                    // samples stay inside the block.
                    const std::uint64_t x = x0 + 4 * a, y = y0 + 4 * b;
                    const double g = gray(image, x, y);
                    const double gx = gray(image, x + 1, y) - g;
                    const double gy = gray(image, x, y + 1) - g;
                    sx += gx;
                    sy += gy;
                    sxx += gx * gx;
                    syy += gy * gy;
                    sxy += gx * gy;
                }
            }
            constexpr double n = 36;
            // Taking out the mean makes an even brightness ramp, whose gradient is constant, count
            // as no stripes. The clamp removes a tiny negative left by rounding, which would
            // otherwise reach the square root below.
            const double cxx = std::fmax(sxx - sx * sx / n, 0.0);
            const double cyy = std::fmax(syy - sy * sy / n, 0.0);
            const double cxy = sxy - sx * sy / n;
            // Near 1 when the gradients share one line and 0 when they spread evenly; the + 1
            // avoids 0 / 0 on a flat block. With cxx = 3600 and the others 0, coherence is about 1
            // and strength about sqrt(3600 / 36) = 10, which passes. With cxx = cyy = 1800 and cxy
            // = 0, both are 0.
            const double coherence = std::sqrt(4 * cxy * cxy + (cxx - cyy) * (cxx - cyy)) / (cxx + cyy + 1);
            const double strength = coherence * coherence * std::sqrt((cxx + cyy) / n);
            if (strength > 5.0)
                candidates.push_back(
                    Seed{static_cast<double>(x0 + 12), static_cast<double>(y0 + 12), strength});
        }
    }
    // The arguments are swapped for descending order. Stability leaves equal strengths in
    // row-by-row order, so the seeds chosen are the same on each run.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Seed& a, const Seed& b) { return total_order_less(b.strength, a.strength); });
    std::vector<Seed> accepted;
    // Greedy choice: a candidate is compared with accepted seeds, not with rejected ones, so a
    // block dropped for being too near does not suppress its own neighbours.
    for (const Seed& c : candidates) {
        if (accepted.size() >= mode.max_seeds) break;
        const bool apart = std::all_of(accepted.begin(), accepted.end(), [&c](const Seed& s) {
            return std::hypot(c.x - s.x, c.y - s.y) >= kSeparation;
        });
        if (apart) accepted.push_back(c);
    }
    return accepted;
}

double refined_angle(const sampling::ImageView& image, double x, double y) {
    // The window bounds become indices: a non-finite point has an empty window (0 / 0 below).
    if (!std::isfinite(x) || !std::isfinite(y) || image.width < 3 || image.height < 3)
        return std::numeric_limits<double>::quiet_NaN();
    const auto nearest = [](double c) { return saturate_cast<std::uint64_t>(std::round(c)); };
    // The lower bound is at least 1 and the exclusive upper bound at most side - 1, so the 3 x 3
    // neighbourhood read below stays in the image. A coordinate of 100 gives 88 to 112, 24 pixels;
    // a coordinate of 5 gives 1 to 17. Far beyond the right or bottom edge the start passes the
    // end and nothing is summed.
    const auto first = [&](double c) {
        const std::uint64_t r = nearest(c);
        return std::max<std::uint64_t>(r >= 12 ? r - 12 : 0, 1);
    };
    const auto end = [](double c, std::uint64_t side) {
        return std::min<std::uint64_t>(saturate_cast<std::uint64_t>(std::ceil(c + 12)), side - 1);
    };
    const std::uint64_t row0 = first(y), row1 = end(y, image.height);
    const std::uint64_t col0 = first(x), col1 = end(x, image.width);
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = 0;
    for (std::uint64_t r = row0; r < row1; ++r) {
        for (std::uint64_t c = col0; c < col1; ++c) {
            const auto g = [&](std::uint64_t cc, std::uint64_t rr) { return gray(image, cc, rr); };
            // Both gradients use the same weights and divisor, so their common scale cancels in
            // the angle.
            const double gx =
                (3 * (g(c + 1, r - 1) - g(c - 1, r - 1)) + 10 * (g(c + 1, r) - g(c - 1, r)) +
                 3 * (g(c + 1, r + 1) - g(c - 1, r + 1))) /
                16;
            const double gy =
                (3 * (g(c - 1, r + 1) - g(c - 1, r - 1)) + 10 * (g(c, r + 1) - g(c, r - 1)) +
                 3 * (g(c + 1, r + 1) - g(c + 1, r - 1))) /
                16;
            sx += gx;
            sy += gy;
            sxx += gx * gx;
            syy += gy * gy;
            sxy += gx * gy;
            n += 1;
        }
    }
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const double cxx = sxx - sx * sx / n;
    const double cyy = syy - sy * sy / n;
    const double cxy = sxy - sx * sy / n;
    // The tensor gives twice the angle, since opposite gradients mean the same orientation; hence
    // the half. Upright bars leave just cxx, giving 0, along x; level bars leave just cyy, giving
    // pi / 2.
    return 0.5 * std::atan2(2 * cxy, cxx - cyy);
}

std::vector<Envelope> seed_proposals(const Mode& mode, const sampling::ImageView& image,
                                     std::span<const read::Read> reads) {
    std::vector<Envelope> out;
    const std::vector<Seed> found = seeds(mode, image);
    if (found.empty()) return out;
    const double best = found.front().strength;
    for (const Seed& seed : found) {
        // Relative to the strongest seed, covered or not: with a best of 40, seeds below 12 are
        // skipped.
        if (seed.strength < 0.3 * best) continue;
        const bool known = std::any_of(reads.begin(), reads.end(), [&](const read::Read& r) {
            return covered(image, Quad::from_coordinates(r.polygon), seed.x, seed.y);
        });
        if (known) continue;
        const double angle = refined_angle(image, seed.x, seed.y);
        // The two lengths are tested separately, so one seed can give no envelope, one, or two
        // with equal scores.
        for (const double half_length : {128.0, 256.0}) {
            const Quad q = probe(Point{seed.x, seed.y}, angle, half_length, 32.0);
            if (evidence(image, q, kSensitive, 32) >= 32) out.push_back(Envelope{q, seed.strength});
        }
    }
    return out;
}

}  // namespace brontive::detail
