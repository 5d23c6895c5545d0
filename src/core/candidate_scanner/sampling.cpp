/*
 * Reads gray values along straight scan lines of a quadrilateral and turns them into darkness
 * profiles. Both member samplers first check that the two ends of a line map with denominators of
 * one sign, then fill the scanner's shared profile buffer and hand it to normalize_profile, which
 * rescales it in place. The result has three states: an error, false for too little contrast with
 * the gray values left in the buffer, or true with darkness in it. The next sample overwrites the
 * buffer, so a caller must decode or copy it first.
 */
#include "core/candidate_scanner/sampling.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>

#include "core/modes.h"
#include "core/sampling/path_sampler.h"
#include "support/each_mode.h"
#include "support/error.h"
#include "support/numeric.h"
#include "support/rounding.h"

namespace brontive::candidate_scanner {

bool normalize_profile(std::vector<float>& profile, std::vector<float>& selection) {
    ensure(profile.size() >= kMinLineSamples, "a profile to normalise holds at least 64 samples");
    // The bounds are searched in a copy, so the profile keeps its order along the line whatever
    // the selection does to its span.
    selection.assign(profile.begin(), profile.end());
    const auto [low, high] = sampling::contrast_bounds(std::span<float>(selection));
    const double hi = high;
    const double range = hi - static_cast<double>(low);
    // A NaN spread cannot come from gray values, but it must not pass as contrast either.
    if (!(range >= kMinContrast)) return false;
    // Darkness is (hi - v) / range, clamped to [0, 1]: with bounds 40 and 200, gray 80 becomes 120
    // / 160 = 0.75, and gray below 40 stays at 1.
    sampling::darken(profile, hi, range);
    return true;
}

Expected<Point, sampling::Error> point(const sampling::Transform& transform, std::uint64_t axis, double along,
                                       double across) {
    // Drops the denominator; an unusable one and a coordinate that is not finite both become a
    // Geometry error.
    const auto p = map_line_point(transform, axis, along, across);
    if (!p) return unexpected(sampling::Error::Geometry);
    return Point{p->x, p->y};
}

template <Mode M>
SampleResult CandidateScanner<M>::native_sample(const sampling::ImageView& image, const sampling::Transform& transform,
                                                std::uint64_t axis, Work<M>& work, double offset) {
    // The two ends must map and lie on one side of the horizon, or the line between them is not
    // a line in the image.
    const auto first = map_line_point(transform, axis, kLineFrom, offset);
    const auto last = map_line_point(transform, axis, kLineTo, offset);
    if (!first || !last || !(first->w * last->w > 0)) return unexpected(sampling::Error::Geometry);

    // One sample per pixel of mapped length, rounded up: 700.2 pixels give 701 samples. Shorter
    // lines still get 64, and longer ones than 4096 are read more coarsely and counted as capped.
    const double length = std::hypot(last->x - first->x, last->y - first->y);
    const auto wanted = saturate_cast<std::uint64_t>(std::ceil(length));
    if (wanted > kMaxLineSamples) ++work.capped_paths;
    const std::uint64_t n = std::clamp(wanted, kMinLineSamples, kMaxLineSamples);
    // Counted before the loop, so a line that fails to map halfway still counts in full.
    work.samples += n;

    profile.resize(n);
    // Read through a copy of the view and the profile's own pointer: nothing the loop calls can
    // change them, so they stay in registers.
    const sampling::ImageView view = image;
    float* const out = profile.data();
    const double count = static_cast<double>(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Samples sit at the centres of n equal steps over -0.15 to 1.15, so the line starts and
        // ends outside the quadrilateral. With n = 64 the first lies near -0.140 and the last near
        // 1.140.
        const double along = (static_cast<double>(i) + 0.5) * 1.3 / count - 0.15;
        const auto p = map_line_point(transform, axis, along, offset);
        if (!p) return unexpected(sampling::Error::Geometry);
        out[i] = view.bilinear(p->x, p->y);
    }
    return normalize_profile(profile, selection);
}

template <Mode M>
SampleResult CandidateScanner<M>::sample_segment(const sampling::ImageView& image,
                                                 const sampling::Transform& transform, std::uint64_t axis,
                                                 std::uint64_t count, bool keep_raw, Work<M>& work, double offset,
                                                 double from, double to) {
    // The stretch may reach outside 0 to 1, but the offset across may not. Bad arguments are a
    // Path error, returned before any counter or buffer changes.
    const bool arguments_ok = std::isfinite(from) && std::isfinite(to) && from < to && std::isfinite(offset) &&
                              offset >= 0 && offset <= 1 && axis <= 1 && count >= kMinLineSamples &&
                              count <= kMaxLineSamples;
    if (!arguments_ok) return unexpected(sampling::Error::Path);

    // The ends are checked through w alone; the loop still has to catch coordinates that are not
    // finite.
    const double w_from = line_w(transform, axis, from, offset);
    const double w_to = line_w(transform, axis, to, offset);
    if (!usable_w(w_from) || !usable_w(w_to) || !(w_from * w_to > 0)) return unexpected(sampling::Error::Geometry);

    work.samples += count;
    profile.resize(count);
    // Both limits are inclusive: 64 to 75 and 385 to 4096 samples interpolate.
    const bool nearest = count >= kNearestMin && count <= kNearestMax;
    const double n = static_cast<double>(count);
    const sampling::ImageView view = image;  // as in native_sample
    float* const out = profile.data();
    // One loop for each kind of read and axis, so that none of them tests them per sample.
    const auto read = [&](auto nearest_read, auto axis_one) {
        // The axis is a compile-time constant here, so the axis tests inside the inlined
        // map_line_point can be resolved once for the whole loop.
        constexpr std::uint64_t kAxis = decltype(axis_one)::value ? 1 : 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            // Centres of equal steps again: from -0.15 to 1.15 with 130 samples, the step is 0.01
            // and the first sample lies at -0.145.
            const double along = from + (to - from) * (static_cast<double>(i) + 0.5) / n;
            // w is linear along the line and keeps the ends' sign and magnitude bound in between.
            const auto p = map_line_point(transform, kAxis, along, offset);
            if (!p) return false;
            // map_line_point has already subtracted 0.5, so whole coordinates fall on pixel
            // centres and rounding picks the nearest pixel.
            if constexpr (decltype(nearest_read)::value)
                out[i] = static_cast<float>(view.gray(round_away(p->x), round_away(p->y)));
            else
                out[i] = view.bilinear(p->x, p->y);
        }
        return true;
    };
    using Yes = std::true_type;
    using No = std::false_type;
    // The argument check admits only axes 0 and 1, so "not 0" means 1 here.
    const bool mapped = nearest ? (axis == 0 ? read(Yes{}, No{}) : read(Yes{}, Yes{}))
                                : (axis == 0 ? read(No{}, No{}) : read(No{}, Yes{}));
    if (!mapped) return unexpected(sampling::Error::Geometry);
    // Must come before normalize_profile, which overwrites the gray values. retry_segment reads
    // this copy to normalise again from the interior samples. Without keep_raw, or after an error,
    // raw_profile still holds an earlier line.
    if (keep_raw) raw_profile.assign(profile.begin(), profile.end());
    return normalize_profile(profile, selection);
}

template <Mode M>
Expected<std::optional<std::vector<float>>, sampling::Error> CandidateScanner<M>::diagnostic_profile(
    const sampling::ImageView& image, const Quad& quad, std::uint64_t axis, bool native, double offset)
    requires(M.diagnostic_profile)
{
    using Copy = std::optional<std::vector<float>>;
    // native_sample does not check the axis or the offset range itself, so they are checked here
    // for both kinds of sampling.
    if (axis > 1 || !std::isfinite(offset) || offset < 0 || offset > 1) return unexpected(sampling::Error::Path);
    const auto transform = scan::transform(quad);
    if (!transform) return unexpected(transform.error());
    if (native) {
        // The native sampler needs counters to write to; a diagnostic read keeps none of them.
        Work<M> discarded;
        const SampleResult sampled = native_sample(image, *transform, axis, discarded, offset);
        if (!sampled) return unexpected(sampled.error());
        // An empty optional means the line was read but was too flat, as opposed to an error.
        if (!*sampled) return Copy{};
        return Copy{profile};
    }
    const auto sampled = sampler.sample(image, *transform, sampling::Path{axis, offset, 0.0, 0.15});
    if (!sampled) return unexpected(sampled.error());
    if (!*sampled) return Copy{};
    const sampling::Profile& p = **sampled;
    return Copy{std::vector<float>(p.begin(), p.end())};
}

// The member templates are defined in this source file, so each mode has to be instantiated here
// to link elsewhere. diagnostic_profile is instantiated apart from them, for kHigh, because its
// requires clause excludes modes without that switch.
#define BRONTIVE_SCANNER_SAMPLERS(MODE)                                                                   \
    template SampleResult CandidateScanner<MODE>::native_sample(const sampling::ImageView&,                   \
                                                                const sampling::Transform&, std::uint64_t,     \
                                                                Work<MODE>&, double);                          \
    template SampleResult CandidateScanner<MODE>::sample_segment(const sampling::ImageView&,                  \
                                                                 const sampling::Transform&, std::uint64_t,    \
                                                                 std::uint64_t, bool, Work<MODE>&, double,     \
                                                                 double, double);
BRONTIVE_EACH_MODE(BRONTIVE_SCANNER_SAMPLERS)
#undef BRONTIVE_SCANNER_SAMPLERS

template Expected<std::optional<std::vector<float>>, sampling::Error> CandidateScanner<kHigh>::diagnostic_profile(
    const sampling::ImageView&, const Quad&, std::uint64_t, bool, double);

}  // namespace brontive::candidate_scanner
