#include "core/multi_profile/prepared/prepared_runs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "support/error.h"

namespace brontive::multi_profile {

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

std::uint64_t width(const Run& r) { return r.end - r.start; }

// Thin-run repair limits: a blip is at most half as wide as either neighbour, every sample of it
// lies within this distance of the threshold, and both neighbours hold a sample clearly of their
// own colour.
constexpr float kBlipBand = 0.1f;
constexpr float kClearlyLight = 0.25f;
constexpr float kClearlyDark = 0.75f;
// The neighbourhood whose lower-quartile width the blip must stay well below: 15 runs before the
// left neighbour and 17 after it.
constexpr std::size_t kQuartileBefore = 15;
constexpr std::size_t kQuartileAfter = 18;

std::span<const float> samples_of(std::span<const float> profile, const Run& r) {
    ensure(r.start < r.end && r.end <= profile.size(), "runs inside their profile");
    return profile.subspan(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.end - r.start));
}

bool holds_clear_sample(std::span<const float> samples, bool of_dark) {
    return std::any_of(samples.begin(), samples.end(),
                       [&](float v) { return of_dark ? v >= kClearlyDark : v <= kClearlyLight; });
}

bool is_blip(std::span<const float> profile, std::span<const Run> runs, std::size_t j) {
    const Run& left = runs[j];
    const Run& blip = runs[j + 1];
    const Run& right = runs[j + 2];
    const std::uint64_t w = width(blip);
    if (width(left) < 2 * w || width(right) < 2 * w) return false;
    for (float v : samples_of(profile, blip))
        if (!(std::fabs(v - 0.5f) <= kBlipBand)) return false;
    // Only a few candidates get this far, so the neighbourhood is looked at per candidate.
    const std::size_t from = j >= kQuartileBefore ? j - kQuartileBefore : 0;
    const std::size_t to = std::min(runs.size(), j + kQuartileAfter);
    if (!below_lower_quartile_width(runs.subspan(from, to - from), 2 * w)) return false;
    // The neighbours have the blip's opposite colour.
    return holds_clear_sample(samples_of(profile, left), !blip.dark) &&
           holds_clear_sample(samples_of(profile, right), !blip.dark);
}

}  // namespace

void prepare_runs(std::span<const float> profile, PreparedRuns& prepared) {
    prepared.integer_runs.clear();
    prepared.reused = 0;
    append_profile_runs(profile, prepared.integer_runs);
    // The sub-sample list is written in place, one entry per integer run.
    const std::size_t n = profile.size();
    const std::vector<Run>& runs = prepared.integer_runs;
    prepared.subsample_runs.resize(runs.size());
    // Both lists start at 0, end at n and hold the same colours, so they agree bit for bit
    // exactly when every inner crossing falls on its integer edge.
    bool identical = true;
    double sub_start = 0.0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::size_t i = static_cast<std::size_t>(runs[k].end);
        double sub_end = static_cast<double>(n);
        if (i < n) {
            // Sample i - 1 is centred at i - 0.5 and sample i at i + 0.5, so a crossing
            // half-way in value falls exactly on the integer edge i.
            const double a = profile[i - 1];
            const double b = profile[i];
            sub_end = (static_cast<double>(i) - 0.5) + (0.5 - a) / (b - a);
            identical = identical && same_bits(sub_end, static_cast<double>(i));
        }
        prepared.subsample_runs[k] = {sub_start, sub_end, runs[k].dark};
        sub_start = sub_end;
    }
    prepared.identical = identical;
}

std::optional<std::vector<Run>> repair_thin_runs(std::span<const float> profile, std::span<const Run> runs) {
    std::optional<std::vector<Run>> repaired;
    std::size_t j = 0;
    while (j + 2 < runs.size()) {
        if (is_blip(profile, runs, j)) {
            if (!repaired) repaired.emplace(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(j));
            repaired->push_back({runs[j].start, runs[j + 2].end, runs[j].dark});
            j += 3;
        } else {
            if (repaired) repaired->push_back(runs[j]);
            ++j;
        }
    }
    if (repaired) repaired->insert(repaired->end(), runs.begin() + static_cast<std::ptrdiff_t>(j), runs.end());
    return repaired;
}

}  // namespace brontive::multi_profile
