// The stages of the QR front end's detector under its own names: finder candidates and their
// index, the triple order, alignment search, and the single-finder, two-finder and bent-symbol
// recoveries. The multi-format detector runs the same stages, so both use one implementation;
// where the front end reads differently (the two-finder header test), it says so here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/qr_detect/alignment.h"
#include "multiformat/qr_detect/curved.h"
#include "multiformat/qr_detect/finder.h"
#include "multiformat/qr_detect/partial.h"
#include "multiformat/qr_detect/single.h"
#include "multiformat/qr_detect/triples.h"
#include "multiformat/detections/regions.h"

namespace brontive::qr_frontend::qr_detect {

using multiformat::qr_detect::alignment;
using multiformat::qr_detect::find_finders;
using multiformat::qr_detect::FinderCandidate;
using multiformat::qr_detect::FinderIndex;
using multiformat::qr_detect::local_triples;
using multiformat::qr_detect::Point;
using multiformat::qr_detect::score_triples;

namespace alignment_cached {
// Up to four alignment-pattern centres around the prediction, best first.
inline std::vector<Point> search(std::span<const std::uint8_t> image, std::uint64_t width,
                                 std::uint64_t height, Point predicted, Point column_step,
                                 Point row_step) {
    return multiformat::qr_detect::alignment(image, width, height, predicted, column_step, row_step);
}
}  // namespace alignment_cached

namespace single {
using multiformat::qr_detect::single::Counters;
using multiformat::qr_detect::single::recover;
}  // namespace single

namespace curved {
using multiformat::qr_detect::curved::recover;
}  // namespace curved

namespace partial {
using multiformat::qr_detect::partial::finder_errors;
using multiformat::qr_detect::partial::pitch;

// Symbols of which two finders were found. The header test of a fitted grid fails when one of
// its modules falls outside the image; the grid itself reads such modules as light.
inline bool recover(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t height,
                    const std::vector<FinderCandidate>& candidates,
                    std::vector<multiformat::Detection>& detections,
                    std::vector<FinderCandidate>& used, multiformat::regions::Regions& regions) {
    return multiformat::qr_detect::partial::recover(
        image, width, height, candidates, detections, used, regions,
        multiformat::qr_detect::partial::HeaderOutside::kOutside);
}
}  // namespace partial

}  // namespace brontive::qr_frontend::qr_detect
