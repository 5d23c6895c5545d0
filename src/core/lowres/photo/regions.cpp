/*
 * Proposes up to three places within a candidate quad where an EAN-13 may lie, best first. The
 * quad is optionally turned about its centre, and for each angle a full-height and a narrower band
 * are turned into a profile. Bands with enough bar changes are searched by sliding a symbol of
 * varying width along them, scoring guards and quiet zones. The hits of all bands are then ranked
 * together and near duplicates dropped.
 */
#include "core/lowres/photo/regions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/lowres/photo/sampling.h"
#include "support/numeric.h"

namespace brontive::lowres::photo {

namespace {

// Guard modules of an EAN-13 and their ideal darkness.
constexpr std::array<int, 11> kGuardModules{0, 1, 2, 45, 46, 47, 48, 49, 92, 93, 94};
constexpr std::array<double, 11> kGuardIdeal{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};

constexpr std::size_t kMaxRegions = 3;
constexpr std::size_t kMinBandPixels = 120;
constexpr int kMinBarChanges = 24;
constexpr double kMaxGuardError = 0.13;
constexpr double kMaxQuiet = 0.22;
constexpr double kQuietWeight = 0.15;
constexpr double kMinSeparation = 8.0;  // summed corner distance, pixels

struct Candidate {
    double score;
    Quad region;
};

Point lerp(const Point& a, const Point& b, double x) { return Point{a.x + x * (b.x - a.x), a.y + x * (b.y - a.y)}; }

double corner_distance(const Quad& a, const Quad& b) {
    double total = 0;
    for (std::size_t i = 0; i < 4; ++i) total += std::hypot(a[i].x - b[i].x, a[i].y - b[i].y);
    return total;
}

// Enough light-dark changes over the symbol's extent at half-module steps to be worth a search.
bool shows_bars(const Profile& prof) {
    // A clean symbol filling the span has 59 bars and spaces and so 58 changes; the limit of 24
    // still passes one whose narrow bars have blurred together.
    int changes = 0;
    for (int k = 1; k <= 189; ++k) {
        const bool dark = read(prof, k / 2.0) > 0.5;
        const bool before = read(prof, (k - 1) / 2.0) > 0.5;
        changes += dark != before;
    }
    return changes >= kMinBarChanges;
}

void search_band(const Profile& prof, const Quad& band, std::vector<Candidate>& out) {
    for (int length = 50; length <= 104; ++length) {
        const double width = length;
        // Positions are in units of 1/95 of the band's width, and the window stays within -5 to
        // 105. Width 50 gives 121 starts, width 104 only 13.
        for (int j = 0; -5.0 + 0.5 * j <= 105.0 - width; ++j) {
            const double start = -5.0 + 0.5 * j;
            const double end = start + width;
            double guard = 0;
            for (std::size_t g = 0; g < kGuardModules.size(); ++g) {
                // Reads the centre of the module after scaling: with start 10 and width 76, module
                // 46 lies at 10 + 76 * 46.5 / 95 = 47.2.
                const double v = read(prof, start + width * (kGuardModules[g] + 0.5) / 95.0) - kGuardIdeal[g];
                guard += v * v;
            }
            guard /= static_cast<double>(kGuardModules.size());
            // A flat profile of 0.5 scores 0.25 and is dropped here.
            if (guard > kMaxGuardError) continue;
            Fit hypothesis;
            hypothesis.start_offset = start;
            // Offsets are measured from the nominal edges 0 and 95, so a window from 10 to 86
            // becomes 10 and -9.
            hypothesis.end_offset = end - 95.0;
            const double quiet = quiet_score(prof, hypothesis).worst();
            if (quiet > kMaxQuiet) continue;
            // Corners keep the order of the band's own. Fractions below 0 or above 1 extend the
            // region past the band.
            Quad region{{lerp(band[0], band[1], start / 95.0), lerp(band[0], band[1], end / 95.0),
                         lerp(band[3], band[2], end / 95.0), lerp(band[3], band[2], start / 95.0)}};
            out.push_back(Candidate{guard + kQuietWeight * quiet, region});
        }
    }
}

}  // namespace

std::vector<Quad> regions(const sampling::ImageView& view, const Quad& quad, bool rotate) {
    const std::vector<double> angles = rotate ? std::vector<double>{-4.0, 0.0, 4.0} : std::vector<double>{0.0};
    const double cx = (quad[0].x + quad[1].x + quad[2].x + quad[3].x) / 4.0;
    const double cy = (quad[0].y + quad[1].y + quad[2].y + quad[3].y) / 4.0;

    std::vector<Candidate> candidates;
    for (double degrees : angles) {
        const double theta = degrees * std::numbers::pi / 180.0;
        const double cos_t = std::cos(theta), sin_t = std::sin(theta);
        Quad turned;
        for (std::size_t i = 0; i < 4; ++i) {
            const double x = quad[i].x - cx, y = quad[i].y - cy;
            turned[i] = Point{cx + cos_t * x - sin_t * y, cy + sin_t * x + cos_t * y};
        }
        for (double height : {1.0, 0.6}) {
            // Trims equal parts from both sides: height 0.6 gives 0.2 and 0.8, the middle of the
            // quad.
            const double e = (1.0 - height) / 2.0;
            const double f = 1.0 - e;
            const Quad band{{lerp(turned[0], turned[3], e), lerp(turned[1], turned[2], e),
                             lerp(turned[1], turned[2], f), lerp(turned[0], turned[3], f)}};
            const std::vector<PixelSample> samples = pixels(view, band);
            if (samples.size() < kMinBandPixels) continue;
            const Profile prof = profile(samples, 0, kWholeNormal, 0.0);
            if (!shows_bars(prof)) continue;
            search_band(prof, band, candidates);
        }
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return total_order_less(a.score, b.score); });
    std::vector<Quad> selected;
    for (const Candidate& c : candidates) {
        if (selected.size() == kMaxRegions) break;
        // Neighbouring windows on the same symbol score alike and would fill all three places.
        // Since better candidates come first, the one kept from a cluster is its best; a summed
        // distance of 8 is 2 pixels per corner on average.
        const bool close = std::any_of(selected.begin(), selected.end(),
                                       [&](const Quad& s) { return corner_distance(c.region, s) < kMinSeparation; });
        if (!close) selected.push_back(c.region);
    }
    return selected;
}

}  // namespace brontive::lowres::photo
