// Fitting a QR Code symbol to one finder triple and trying to decode it: geometry and version
// estimates, four kinds of module-space transforms, the header screen, sampling at three
// offsets, plain and mirrored decoding, and the report of located but undecoded symbols.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/geometry/grid.h"
#include "multiformat/qr_detect/finder.h"
#include "multiformat/qr_detect/walk.h"
#include "multiformat/detections/regions.h"

namespace brontive::multiformat::qr_detect {

// Sampling attempts (three per started transform, fewer for one that decodes when the walk
// gives unused ones back) allowed per detector call.
inline constexpr std::uint64_t kMaxSamplingAttempts = 1'200;
// Bent-symbol recoveries allowed per detector call.
inline constexpr std::int32_t kMaxBentRecoveries = 24;

// Work counters of the fitting stage, shared by every triple of one detector call.
struct FitCounters {
    std::uint64_t attempts = 0;  // attempt numbers handed out so far
    std::int32_t bent = 0;       // bent-symbol recoveries started
    bool curved_budget = false;  // a bent recovery was wanted after its budget ran out
};

enum class TripleOutcome {
    kDecoded,          // a detection was appended and its three finders marked used
    kNotDecoded,
    kBudgetExhausted,  // the sampling budget ran out: the caller ends its search
};

// The transposed dim × dim matrix: element (r, c) becomes element (c, r). A matrix of another
// length comes back unchanged.
std::vector<std::uint8_t> transpose_modules(std::span<const std::uint8_t> matrix, std::uint64_t dim);

// Mismatches of the 7 × 7 finder template (light ring at Chebyshev radius 2, dark elsewhere)
// read at origin + c·row_step + r·column_step for c, r in −3 … 3, stopping once 21 are counted;
// a point outside the image is a mismatch. A check passes below 21.
int finder_template_mismatches(std::span<const std::uint8_t> image, std::uint64_t width,
                               std::uint64_t height, Point origin, Point row_step,
                               Point column_step);

// The image of the module square (0, 0), (dim, 0), (dim, dim), (0, dim) under h, as a region
// or detection polygon.
Quad symbol_quad(const Homography& h, std::uint64_t dim);

struct TripleGeometry {
    float module = 0.0f;   // module size estimate M
    float version = 0.0f;  // version estimate v̂, within 0 … 42
};

// The module and version estimates of an oriented triple, or nothing when its legs differ by
// more than 2.5 times, its corner angle is too far from square (|cos| above 0.55), a leg is
// shorter than 10 modules or the version estimate leaves 0 … 42.
std::optional<TripleGeometry> triple_geometry(const FinderCandidate& top_left,
                                              const FinderCandidate& top_right,
                                              const FinderCandidate& bottom_left);

// The versions to try for an estimate: the nearest one, then one below, one above, two below
// and two above, each within 1 … 40; none for NaN.
std::vector<int> versions_to_try(float version_estimate);

// Tries to decode the symbol of one finder triple (candidates in triple order) on one binary
// image. On success appends the detection and copies of the three finders (in triple order) to
// `used`; a symbol that was located but not decoded goes into `regions` as "QRCode". With
// `extended`, bent symbols of version 2 and above are tried too, within the bent budget.
TripleOutcome attempt_triple(std::span<const std::uint8_t> image, std::uint64_t width,
                             std::uint64_t height, const std::array<FinderCandidate, 3>& triple,
                             bool extended, std::vector<FinderCandidate>& used,
                             std::vector<Detection>& detections, regions::Regions& regions,
                             FitCounters& counters, const VariantWalk& walk = {});

}  // namespace brontive::multiformat::qr_detect
