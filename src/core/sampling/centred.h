// Gray profiles compared by their shape: the mean removed and, where wanted, scaled to unit
// norm, so that the dot product of two such profiles is their correlation.
#pragma once

#include <cmath>
#include <optional>
#include <span>

namespace brontive::sampling {

// Profiles whose gray values span less than this, or whose centred sum of squares is below 1,
// carry no pattern to compare.
inline constexpr double kMinPatternRange = 8;

// Removes the mean of `v` and gives the norm left; nothing when `range` (the caller's gray
// range of the profile) is below 8 or the centred sum of squares below 1.
inline std::optional<double> centre(std::span<double> v, double range) {
    if (!(range >= kMinPatternRange) || v.empty()) return std::nullopt;
    double mean = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double sum_sq = 0;
    for (double& x : v) {
        x -= mean;
        sum_sq += x * x;
    }
    if (!(sum_sq >= 1)) return std::nullopt;
    return std::sqrt(sum_sq);
}

// As centre(), then scaled to unit norm; false when there is no pattern.
inline bool normalise(std::span<double> v, double range) {
    const auto norm = centre(v, range);
    if (!norm) return false;
    for (double& x : v) x /= *norm;
    return true;
}

}  // namespace brontive::sampling
