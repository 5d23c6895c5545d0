// Darkness profiles along straight or bowed scan lines through a candidate region.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/sampling/image_view.h"
#include "core/sampling/transform.h"
#include "support/error.h"
#include "support/expected.h"

namespace brontive::sampling {

inline constexpr std::size_t kPathSamples = 512;

// One scan line in the unit square of a region's transform.
struct Path {
    std::uint64_t axis = 0;  // 0: runs along u at v near offset; 1: runs along v at u near offset
    double offset = 0;       // [0, 1], position across the square
    double bow = 0;          // [-1, 1], cross coordinate offset + bow * (1 - (2t - 1)^2)
    double ext = 0;          // [0, 1], t covers [-ext, 1 + ext]
};

// 512 darkness values in [0, 1], 1 = as dark as the line's 5th percentile or darker.
using Profile = std::span<const float, kPathSamples>;

// The low and high percentile values (ranks n*5/100 and n*95/100, integer division, counted
// from 0 in ascending order) of at least 64 values, found by selection; the values are
// rearranged. Fewer than 64 values is a caller bug (InternalError).
std::pair<float, float> contrast_bounds(std::span<float> values);

// Turns gray values into darkness in place: clamp((high - v) / range, 0, 1), in double
// precision, rounded to float; high is the light level, range its distance to the dark one.
void darken(std::span<float> values, double high, double range) noexcept;

// Reusable line buffer: the first half receives the samples and then the returned profile, the
// second half is the percentile scratch. A profile stays valid until the next sample() call.
class Sampler {
public:
    // The profile of the path, nothing when its contrast is below 8 gray levels, Path for
    // out-of-range path fields, Geometry when the path cannot be mapped (it would cross the
    // transform's horizon or leave the finite plane).
    Expected<std::optional<Profile>, Error> sample(const ImageView& image, const Transform& transform,
                                                   const Path& path);

private:
    std::array<float, 2 * kPathSamples> buffer_{};
};

}  // namespace brontive::sampling
