// Reading a QR Code symbol whose third finder pattern is missing: pairs of leftover finders are
// taken as two corners of a symbol, the version is estimated from their distance, and the
// transform is refined with the finders' centre outlines before decoding.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/qr_detect/finder.h"
#include "multiformat/detections/regions.h"

namespace brontive::multiformat::qr_detect::partial {

// Transforms tried per call, and finders paired at most.
inline constexpr std::uint32_t kMaxAttempts = 128;
inline constexpr std::size_t kMaxPairedFinders = 12;

// The perimeter of the candidate's centre outline in modules of the outline's three (so / 12);
// 0 for a candidate without an outline.
float pitch(const FinderCandidate& candidate);

// Mismatches (0 … 49) of the 7 × 7 finder template fitted to the candidate's centre outline;
// points outside the image read light. 49 when the outline is missing or admits no fit.
std::uint32_t finder_errors(std::span<const std::uint8_t> image, std::uint64_t width,
                            std::uint64_t height, const FinderCandidate& candidate);

// What the header test of a fitted grid reads where a module falls outside the image: a light
// module, or the "outside" value that fails the test.
enum class HeaderOutside { kLight, kOutside };

// Pairs the candidates that no used finder covers (the 12 cleanest at most) and tries the
// symbols they can be two corners of. Decoded symbols are appended with both finders marked
// used; located but undecoded ones become "QRCode" regions. Returns whether the attempt budget
// ran out or finders were left unpaired.
bool recover(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t height,
             const std::vector<FinderCandidate>& candidates, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, regions::Regions& regions,
             HeaderOutside header_outside = HeaderOutside::kLight);

}  // namespace brontive::multiformat::qr_detect::partial
