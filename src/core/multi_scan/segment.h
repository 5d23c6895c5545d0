// One planned stretch of a scan line of a candidate, in the candidate's unit coordinates.
#pragma once

#include <cstdint>

namespace brontive::multi_scan {

struct Segment {
    std::uint64_t axis = 0;
    double offset = 0;  // across position of the line
    double start = 0;   // along the line; may lie outside 0..1
    double end = 0;
    std::uint64_t samples = 0;  // 64..4096
    bool capped = false;        // the stretch is longer than 4096 pixels: its sample count was cut
    bool unresolved = false;    // probes a stretch no read covers, or a piece left between claims

    friend bool operator==(const Segment&, const Segment&) = default;
};

}  // namespace brontive::multi_scan
