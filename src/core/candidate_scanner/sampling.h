// Turning scan lines of a candidate quadrilateral into darkness profiles. The scanner's member
// samplers are declared with the scanner (records.h); these are the pieces they share.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/candidate_scanner/records.h"

namespace brontive::candidate_scanner {

// A profile needs this spread (gray levels) between its 5th and 95th percentile values.
inline constexpr double kMinContrast = 8.0;
inline constexpr std::uint64_t kMinLineSamples = 64;
inline constexpr std::uint64_t kMaxLineSamples = 4096;
// Segments of this many samples read the nearest pixel; others interpolate.
inline constexpr std::uint64_t kNearestMin = 76;
inline constexpr std::uint64_t kNearestMax = 384;

// A mapped point of a line together with its projective denominator.
struct LinePoint {
    double x = 0;
    double y = 0;
    double w = 0;
};

// The projective denominator of (along, across) on a line of the given axis, and whether it
// maps a point: finite and at least 1e-9 in magnitude.
inline double line_w(const sampling::Transform& t, std::uint64_t axis, double along, double across) noexcept {
    const double u = axis == 0 ? along : across;
    const double v = axis == 0 ? across : along;
    return t[6] * u + t[7] * v + t[8];
}
inline bool usable_w(double w) noexcept { return std::isfinite(w) && std::fabs(w) >= 1e-9; }

// Maps (along, across) of a line of the given axis: nothing when w is not usable or a
// coordinate is not finite. The axis must be 0 or 1 (1 reads as "not 0"). Defined here, and
// inlined whatever the compiler's size limit says, for the per-sample loops.
[[gnu::always_inline]] inline std::optional<LinePoint> map_line_point(const sampling::Transform& t,
                                                                      std::uint64_t axis, double along,
                                                                      double across) noexcept {
    const double u = axis == 0 ? along : across;
    const double v = axis == 0 ? across : along;
    const double w = line_w(t, axis, along, across);
    if (!usable_w(w)) return std::nullopt;
    const double x = (t[0] * u + t[1] * v + t[2]) / w - 0.5;
    const double y = (t[3] * u + t[4] * v + t[5]) / w - 0.5;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return LinePoint{x, y, w};
}

// Rescales the gray values of `profile` in place to darkness between the 5th (dark, 1) and 95th
// (light, 0) percentile values, selected in `selection`; false, with `profile` untouched, when
// they lie less than 8 gray levels apart. The profile must hold at least 64 values.
bool normalize_profile(std::vector<float>& profile, std::vector<float>& selection);

}  // namespace brontive::candidate_scanner
