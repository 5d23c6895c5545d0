// Reading a QR Code symbol of version 7 or above from one finder pattern alone: the version
// block beside the finder gives the symbol's size, the finder's geometry a first affine frame,
// and three alignment patterns a projective refit when the affine frame does not decode.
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

namespace brontive::multiformat::qr_detect::single {

// Decode attempts and alignment refits allowed per detector call.
inline constexpr std::uint32_t kMaxDecodeAttempts = 64;
inline constexpr std::uint32_t kMaxRefits = 8;

// Work counters shared by every image of one detector call.
struct Counters {
    std::uint32_t decodes = 0;
    std::uint32_t refits = 0;
};

struct Decoded {
    Detection detection;
    std::array<Point, 3> finders{};  // image centres of the top-left, top-right, bottom-left finder
};

// The 18-bit version information word of a version 7 … 40 (BCH (18, 6)); 0 for other versions.
std::uint32_t version_word(std::uint32_t version) noexcept;

// The version whose information word equals `bits` exactly, or nothing.
std::optional<std::uint32_t> version_of_word(std::uint32_t bits) noexcept;

// One sampling (at the given offset) and decode, plainly then transposed. Counts an attempt;
// at the limit sets `truncated` and makes none.
std::optional<Decoded> decode_transform(std::span<const std::uint8_t> image, std::uint64_t width,
                                        std::uint64_t height, std::uint64_t support,
                                        std::uint64_t dim, const Homography& transform,
                                        float offset, Counters& counters, bool& truncated);

// Every rotation and mirror sense of a quadrilateral spanning `span` modules of a finder, taken
// as the top-right finder: version block read, header test and affine decode at three offsets,
// then (with `refine`) one alignment-pattern refit per hypothesis.
std::optional<Decoded> recover_geometry(std::span<const std::uint8_t> image, std::uint64_t width,
                                        std::uint64_t height, std::uint64_t support,
                                        const std::array<Point, 4>& quad, float span,
                                        Counters& counters, bool& truncated, bool refine);
inline constexpr bool kRefit = true;
inline constexpr bool kNoRefit = false;

// Tries every candidate, in list order, that no used finder covers: its centre outline, the
// ring square, an outer-ring component, and the refined centre outline. Decoded symbols are
// appended with their finder (and the candidates near the symbol's finder centres) marked
// used. Returns whether a limit stopped work.
bool recover(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t height,
             const std::vector<FinderCandidate>& candidates, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, Counters& counters, const VariantWalk& walk = {});

}  // namespace brontive::multiformat::qr_detect::single
