// The QR Code detector over one frame's binary images: finder search, single-finder recovery
// and triple fitting on each image in turn, then the two-finder recovery of leftover finders.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "multiformat/binarization/images.h"
#include "multiformat/detections/detection.h"
#include "multiformat/detections/regions.h"

namespace brontive::multiformat::qr_detect {

// Finds and decodes QR Code symbols on images 0 … 3 of the cache (0 … 5 with `six_images`,
// the last two only when the frame has a contrast image); `extended` also tries bent symbols.
// Located but undecoded symbols become "QRCode" regions; oversized finder lists set the
// region list's overflow flag. The flag returned tells that a work budget ran out.
std::pair<std::vector<Detection>, bool> detect_with_recovery(std::uint64_t width,
                                                             std::uint64_t height,
                                                             regions::Regions& regions,
                                                             binarization::Images& images,
                                                             bool six_images, bool extended);

}  // namespace brontive::multiformat::qr_detect
