// Reading one EAN-13 from a whole darkness profile without thresholding it into runs.
//
// The outer edges of the symbol are guessed from crossings of 0.5 near the two ends of the
// profile; the four edge pairs whose guard modules look best have their 95 modules sampled and
// decoded twice, with the ideal module model when the guards are clean and with the blur
// templates when the guards look blurred. The profile is read forward and reversed, and every
// read of the call must agree; a plain and a blurred decode of one pair that disagree end the
// call and are reported in the trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/ean/ean.h"
#include "core/profile/error.h"
#include "core/sampling/mode.h"

namespace brontive::profile {

// What differs between the cores carrying the decoder: the profile lengths accepted.
struct Mode {
    sampling::Effort effort;
    std::size_t variable_min;  // length mode 1 accepts variable_min..variable_max samples
    std::size_t variable_max;  // 0: the core has only the fixed 512-sample entry
};

inline constexpr std::size_t kFixedLength = 512;  // length mode 0

enum : std::uint8_t {
    kReadForward = 0,
    kReadReversed = 1,
    kNoRead = 2,  // nothing read, or the reads of the call disagreed
    kRejected = 3,  // bad input; `error` tells which
};

struct ProfileDecode {
    float mean_error = 0;
    float margin = 0;                 // smallest digit margin of the chosen decode
    std::array<float, 2> span{};      // start and end edge, in the reading direction's coordinates
    ean::Digits digits{};
    std::uint8_t status = kNoRead;
    std::optional<Error> error;       // set with kRejected only
};

// The work of one or more calls, owned by the caller.
struct BlurTrace {
    std::vector<std::array<float, 2>> conflicts;  // spans (forward coordinates) of disagreeing pairs
    std::uint64_t edge_pairs = 0;       // left edges x right edges, both directions
    std::uint64_t fitted_pairs = 0;     // min(left x right, 4), both directions
    std::uint64_t blur_candidates = 0;  // pairs whose guards fit a blur level
    std::uint64_t blur_levels = 0;      // levels tried on them
    std::uint64_t blurred_decodes = 0;  // blur decodes that read
    std::uint64_t conflict = 0;         // plain and blurred decodes of one pair disagreed
};

struct TracedDecode {
    ProfileDecode decode;
    BlurTrace trace;
};

// Darkness of module k (0..94) between the edges start and end: the mean of the linearly
// interpolated profile at the module centre and a sixth of a module to either side. With
// `reversed` the profile is read from its end. Positions are clamped to the profile; an empty
// profile or a module number above 94 gives 0.
float module_sample(std::span<const float> profile, std::size_t n, std::size_t k, bool reversed, float start,
                    float end) noexcept;

// Decodes the first n samples of the profile into `out` and adds the work to `trace`. Length
// mode 0 accepts exactly 512 samples, mode 1 the core's variable range; other lengths (or an
// n beyond the profile) are rejected with Error::Length, samples that are not finite or outside
// [0, 1] with Error::Value, both before any work.
template <Mode M>
    requires(M.variable_max > 0)
void decode_impl_length(ProfileDecode& out, std::span<const float> profile, std::size_t n, std::uint8_t length_mode,
                        BlurTrace& trace);

// The low core's entry: exactly 512 samples, with a trace of its own.
template <Mode M>
    requires(M.variable_max == 0)
TracedDecode decode_with_blur_trace(std::span<const float> profile);

}  // namespace brontive::profile
