// One decoded interval of one scan line of a candidate, the record that line decoders, vetoes,
// the short-retail collector and the associations all pass around.
#pragma once

#include <array>
#include <cstdint>

#include "core/candidate_scanner/work.h"

namespace brontive::candidate_scanner {

using Digits = std::array<std::uint8_t, 13>;  // values 0..9, leading digit first

// One decoded interval of one scan line: a read, or a span that holds no valid read.
template <Mode M>
struct Observation {
    std::uint64_t axis = 0;
    double offset = 0;      // across position of the line, [0, 1]
    double start = 0;       // along the line, unit coordinates; start < end for a read
    double end = 0;
    float mean_error = 0;   // lower is better
    float margin = 0;       // smallest decision margin
    Digits digits{};        // all 0 for a conflict or veto span
    // A confident read whose check digit failed; only the invalid consensus looks at it.
    [[no_unique_address]] Only<M.invalid_flag, bool> invalid{};
    bool secondary = false;  // a read of lower standing: a duplicate without it is preferred
    bool veto = false;       // holds no valid read, never joins a track, knocks out what it overlaps

    friend bool operator==(const Observation&, const Observation&) = default;
};

// The line position of sample position s of a profile of n samples over [from, to].
inline double line_position(double s, double from, double to, double n) noexcept {
    return from + (s + 0.5) * (to - from) / n;
}

// An observation of the line at `offset` on `axis` spanning [start, end], all else zero.
template <Mode M>
Observation<M> line_observation(std::uint64_t axis, double offset, double start, double end) {
    Observation<M> o;
    o.axis = axis;
    o.offset = offset;
    o.start = start;
    o.end = end;
    return o;
}

}  // namespace brontive::candidate_scanner
