/*
 * Compares the reads of one image in ordered pairs and removes those the pixels show to be
 * misreadings beside a stronger read. A pair is examined only when its digits differ and its
 * polygons share a space or face each other across a gap. Then either the stronger read's bars are
 * decoded again at the weaker one's place, or both digit strings are fitted to brightness
 * profiles. Both tests charge the caller's budgets through the references in Spending, so what
 * they use is no longer there for the grouping that follows.
 */
#include "core/frame/conflict.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "core/candidate_scanner/sampling.h"
#include "core/ean/ean.h"
#include "core/frame/identity.h"
#include "core/modes.h"
#include "core/multi_profile/window_search.h"
#include "core/sampling/path_sampler.h"
#include "core/sampling/transform.h"

namespace brontive::frame::conflict {

namespace {

constexpr auto M = candidate_scanner::kVeryHigh;
using Candidate = candidate_scanner::Candidate<M>;
using Track = candidate_scanner::Track;
constexpr double kInf = std::numeric_limits<double>::infinity();

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The bar share of the pattern between modules 0 and x, linear between whole modules.
double prefix_at(const std::array<double, 96>& s, double x) {
    // x must lie in 0..95, which the clamps in best_fit ensure. Capping the index at 94 keeps s[k
    // + 1] inside the array: x = 95 gives k = 94 and exactly s[95].
    const double f = std::floor(x);
    const std::size_t k = static_cast<std::size_t>(std::min(f, 94.0));
    return s[k] + (x - static_cast<double>(k)) * (s[k + 1] - s[k]);
}

// Tries 5 blurs, 7 shifts and 3 stretches, 105 models, and keeps the smallest 1 - r * r, r being
// the correlation of model and profile, so brightness and contrast drop out. svv must be positive,
// which pattern_residual checks first.
double best_fit(std::span<const double, 384> values, double mean, double svv, const std::array<double, 96>& s) {
    constexpr std::array<double, 5> kHalfWidths{0.05, 0.15, 0.35, 0.6, 1.0};
    constexpr std::array<double, 7> kShifts{-0.6, -0.3, -0.15, 0, 0.15, 0.3, 0.6};
    constexpr std::array<double, 3> kStretch{-0.6, 0, 0.6};
    double best = kInf;
    for (double w : kHalfWidths) {
        for (double o : kShifts) {
            for (double d : kStretch) {
                double sxy = 0, sm = 0, smm = 0;
                for (std::size_t k = 0; k < 384; ++k) {
                    const double x = o + (95 + d) * (static_cast<double>(k) + 0.5) / 384;
                    // Beyond the symbol the clamps add no bars while the divisor stays 2w, so the
                    // surroundings count as light.
                    const double m = (prefix_at(s, std::clamp(x + w, 0.0, 95.0)) - prefix_at(s, std::clamp(x - w, 0.0, 95.0))) /
                                     (2 * w);
                    // The centred values sum to zero, so m needs no centring here; only smm is
                    // corrected after the loop.
                    sxy += (values[k] - mean) * m;
                    sm += m;
                    smm += m * m;
                }
                smm -= sm * sm / 384;
                // Squaring would let an inverted pattern fit as well as the right one, hence the
                // demand for a positive sxy.
                if (smm > 1e-9 && sxy > 0) best = std::min(best, std::max(1 - sxy * sxy / (svv * smm), 0.0));
            }
        }
    }
    return best;
}

std::optional<Point> unit_point(const sampling::Transform& t, double u, double v) {
    const auto p = candidate_scanner::map_line_point(t, 0, u, v);
    if (!p) return std::nullopt;
    return Point{p->x, p->y};
}

// Step 2: i is a thin read lying inside j, and j's bars decode to j's digits on two of three
// lines through i's place.
bool embedded(const sampling::ImageView& image, const Track& i, const Track& j, Spending& spend) {
    const Quad& pi = i.polygon;
    const Quad& pj = j.polygon;
    const double wj = distance(pj[0], pj[1]), wi = distance(pi[0], pi[1]);
    const double hj = distance(pj[0], pj[3]), hi = distance(pi[0], pi[3]);
    if (!(j.support > 7 && j.support >= 3 * i.support)) return false;
    if (!(wj >= 95 && std::min(wj, wi) / std::max(wj, wi) >= 0.85)) return false;
    // i may be one module high at most. With wj = 190 a module is 2 px, so hi = 2 passes and hj
    // must then reach 8.
    if (!(hi <= wj / 95 && hj >= 4 * std::max(hi, 1.0))) return false;
    const Point m0{(pj[0].x + pj[1].x) / 2, (pj[0].y + pj[1].y) / 2};
    const Point h{(pj[2].x + pj[3].x) / 2 - m0.x, (pj[2].y + pj[3].y) / 2 - m0.y};
    const double hh = h.x * h.x + h.y * h.y;
    if (!(hh >= 16)) return false;
    const Point cm{(pi[0].x + pi[1].x + pi[2].x + pi[3].x) / 4 - m0.x, (pi[0].y + pi[1].y + pi[2].y + pi[3].y) / 4 - m0.y};
    // Where i's centre lies along j's height, 0 at edge 0-1 and 1 at edge 3-2. The margin m is 1.5
    // px in that unit: for a height of 30 px it is 0.05, so t must lie in 0.05..0.95.
    const double t = (cm.x * h.x + cm.y * h.y) / hh;
    const double m = 1.5 / std::sqrt(hh);
    if (!(t - m >= 0 && t + m <= 1)) return false;
    const auto transform = scan::transform(pj);
    // The full price, 3 lines of 512 points, is checked before it is subtracted because the
    // unsigned counters would wrap. It is not given back when the test ends early.
    if (!transform || spend.samples < 1536 || spend.checks < 3) return false;
    spend.samples -= 1536;
    spend.source_pixels += 1536;
    spend.checks -= 3;
    spend.comparisons += 3;

    std::vector<float> profile(512), copy(512);
    int agreeing = 0;
    for (double v : {t - m, t, t + m}) {
        for (std::size_t k = 0; k < 512; ++k) {
            const auto p = unit_point(*transform, (static_cast<double>(k) + 0.5) * 1.3 / 512 - 0.15, v);
            if (!p) return false;
            profile[k] = image.bilinear(p->x, p->y);
        }
        copy = profile;
        const auto [low, high] = sampling::contrast_bounds(std::span<float>(copy));
        // A line of low contrast has no vote; the other two can still agree.
        if (high - low < 24) continue;
        for (float& x : profile) x = std::clamp(1 - (x - low) / (high - low), 0.0f, 1.0f);
        const auto reads = multi_profile::decode_mode<M.runs>(std::span<const float>(profile), 4, multi_profile::kUnbiased);
        if (!reads || reads->conflicted != 0) return false;
        // A single read with other digits is a veto, while a line without reads just adds nothing.
        for (const auto& r : reads->reads)
            if (r.digits != j.digits) return false;
        if (!reads->reads.empty()) ++agreeing;
    }
    return agreeing >= 2;
}

// Step 3: j's digits explain the pixels of both reads clearly better than i's.
bool pattern_explains(const sampling::ImageView& image, const Track& i, const Track& j, Spending& spend) {
    if (!(j.support >= 3 && i.support >= 2)) return false;
    if (!brontive::identity::gap_edges(j.polygon, i.polygon).found) return false;
    // Two polygons with three lines of 384 points make 2304 samples. Two digit strings, two
    // directions and 105 models on each of those six lines make 2520 fits.
    if (spend.samples < 2304 || spend.checks < 2520) return false;
    spend.samples -= 2304;
    spend.source_pixels += 2304;
    spend.checks -= 2520;
    spend.comparisons += 2520;
    std::array<double, 384> profile{};
    for (const auto& [polygon, threshold] : {std::pair{&j.polygon, 0.45}, std::pair{&i.polygon, 0.8}}) {
        const auto transform = scan::transform(*polygon);
        if (!transform) return false;
        for (double v : {0.2, 0.5, 0.8}) {
            for (std::size_t k = 0; k < 384; ++k) {
                const auto p = unit_point(*transform, (static_cast<double>(k) + 0.5) / 384, v);
                if (!p) return false;
                profile[k] = 255.0 - image.bilinear(p->x, p->y);
            }
            const double rj = pattern_residual(profile, j.digits);
            const double ri = pattern_residual(profile, i.digits);
            // Each of the six lines has to pass. At i's place rj = 0.70 against ri = 0.75 does
            // (0.70 < 0.7125, difference 0.05); 0.40 against 0.43 fails, as the difference is only
            // 0.03.
            if (!(std::isfinite(rj) && std::isfinite(ri) && rj < 0.95 * ri && ri - rj >= 0.04 && rj <= threshold))
                return false;
        }
    }
    return true;
}

}  // namespace

double pattern_residual(std::span<const double, 384> values, const candidate_scanner::Digits& digits) {
    if (std::any_of(digits.begin(), digits.end(), [](std::uint8_t d) { return d > 9; })) return kInf;
    ean::Digits d{};
    std::copy(digits.begin(), digits.end(), d.begin());
    const ean::ModuleSamples pattern = ean::encode(d);
    double mean = 0;
    for (double v : values) mean += v;
    mean /= 384;
    double svv = 0;
    for (double v : values) svv += (v - mean) * (v - mean);
    // 6144 is 384 * 16, a standard deviation of 4 gray levels. Written as a negation, the test
    // also turns NaN away.
    if (!(svv >= 6144)) return kInf;
    std::array<double, 96> forward{}, backward{};
    // Running sums give the bar share of a window from two lookups. The second array takes the
    // modules from the far end, for a symbol that lies the other way round.
    for (std::size_t n = 0; n < 95; ++n) {
        forward[n + 1] = forward[n] + pattern[n];
        backward[n + 1] = backward[n] + pattern[94 - n];
    }
    return std::min(best_fit(values, mean, svv, forward), best_fit(values, mean, svv, backward));
}

void drop_false_reads(const sampling::ImageView& image, std::span<const Candidate> candidates,
                      std::vector<ReadRef>& reads, Spending spend) {
    if (image.data == nullptr || reads.empty()) return;
    const auto track = [&](const ReadRef& r) -> const Track& { return candidates[r.candidate].tracks[r.track]; };
    const auto& first = track(reads.front()).digits;
    if (std::all_of(reads.begin(), reads.end(), [&](const ReadRef& r) { return track(r).digits == first; })) return;

    std::vector<bool> marked(reads.size(), false);
    std::uint64_t counted = 0;
    for (std::size_t a = 0; a < reads.size(); ++a) {
        for (std::size_t b = 0; b < reads.size(); ++b) {
            if (a == b || marked[a] || marked[b]) continue;
            // Running out ends the search but not its effect: marks already set are still applied
            // at done.
            if (spend.checks == 0 || counted > 31) goto done;
            --spend.checks;
            ++spend.comparisons;
            const Track& i = track(reads[a]);
            const Track& j = track(reads[b]);
            if (i.digits == j.digits) continue;
            const auto pattern_test = [&] {
                // Only the first four counted pairs may pay for the fit. Later ones still count
                // toward the 32 that end the search.
                const bool eligible = counted < 4;
                ++counted;
                if (eligible && pattern_explains(image, i, j, spend)) marked[a] = true;
            };
            if (identity::same_space(i.polygon, j.polygon)) {
                if (embedded(image, i, j, spend)) {
                    marked[a] = true;
                    ++counted;
                } else {
                    pattern_test();
                }
            } else if (brontive::identity::gap_edges(i.polygon, j.polygon).found) {
                pattern_test();
            }
        }
    }
done:
    std::size_t k = 0;
    // marked is indexed by the positions reads had at the start, so nothing may be removed or
    // reordered before this point.
    std::erase_if(reads, [&](const ReadRef&) { return marked[k++]; });
}

}  // namespace brontive::frame::conflict
