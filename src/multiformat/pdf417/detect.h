// The PDF417 reader's one entry: finds and decodes the PDF417 symbols of a gray image, cheapest
// search first (axis scans, then rotated candidates read from rectified crops).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/detections/regions.h"

namespace brontive::multiformat::pdf417 {

struct DetectResult {
    std::vector<Detection> detections;  // format "PDF417"
    bool truncated = false;             // a list, crop or candidate limit cut the search short
};

// `gray` holds width x height bytes in rows of `width` (extra bytes are ignored; fewer give an
// empty result). Symbols located but not decoded stay in `regions` as "PDF417".
DetectResult detect(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                    regions::Regions& regions);

// The same for a pointer and its byte count.
DetectResult detect(const std::uint8_t* gray, std::uint64_t length, std::uint64_t width, std::uint64_t height,
                    regions::Regions& regions);

}  // namespace brontive::multiformat::pdf417
