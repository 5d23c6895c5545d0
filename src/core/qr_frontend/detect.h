// The QR Code detector of the detection cores over a range of the frame's binary variants.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/qr_frontend/binarization.h"
#include "multiformat/detections/detection.h"
#include "multiformat/detections/regions.h"

namespace brontive::qr_frontend::qr_detect {

// Searches variants t_from … t_to − 1 in order: 4 and 5 only when the frame has the dark
// sub-threshold, 6 and 7 only with the light one, 1 and 3 not when they repeat 0 and 2 unless
// the variant before found something. `curved` adds the bent-symbol recovery. Located but
// undecoded symbols become "QRCode" regions (oversized finder lists raise the regions' overflow
// flag); the flag returned tells that a work budget ran out. t_from ≥ t_to touches nothing.
std::pair<std::vector<multiformat::Detection>, bool> detect_with_recovery(
    std::uint64_t width, std::uint64_t height, multiformat::regions::Regions& regions,
    binarization::Images& images, std::size_t t_from, std::size_t t_to, bool curved);

}  // namespace brontive::qr_frontend::qr_detect
