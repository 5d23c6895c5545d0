// How the two QR Code detectors built on the shared variant walk differ: the multi-format
// detector and the QR front end of the detection cores run the same finder search, fitting and
// recoveries, and differ only in the rules below. The defaults are the multi-format detector's.
#pragma once

#include "multiformat/qr_detect/partial.h"

namespace brontive::multiformat::qr_detect {

struct VariantWalk {
    partial::HeaderOutside two_finder_header = partial::HeaderOutside::kLight;
    // The alignment-pattern transforms of a version follow only a passed template check at the
    // finder centres; otherwise a transform fitted to the finder outlines that passed the
    // template opens them too.
    bool alignment_needs_centre_check = false;
    // A transform that decodes hands back the attempt numbers of the offsets it did not need,
    // so that frames with many symbols do not run out of sampling attempts early.
    bool decode_returns_unused_attempts = false;
    // The single-finder recovery checks its decode budget after every finder that no used finder
    // covers, also after one without an outline, which it passes over.
    bool single_check_after_every_finder = false;
};

}  // namespace brontive::multiformat::qr_detect
