// The frame report of a detection core: how one image's reads were reconciled, the barcodes
// that came of it, and per candidate its outline, errors, work counters and tracks. The text is
// written piece by piece in a fixed key order, without whitespace except the blank after each
// comma of a polygon or an index list, so that it is the same byte for byte on every run.
#pragma once

#include <span>
#include <string>

#include "core/candidate_scanner/records.h"
#include "core/frame/barcode.h"
#include "core/frame/reconcile.h"

namespace brontive::region_json {

// One number in plain notation, "null" when it is not finite.
std::string finite_json(double value);
// [x,y] in plain notation.
std::string point_json(const Point& p);
// [[x, y], ...] of the four corners in list notation, a blank after every comma.
std::string polygon_json(const Quad& quad);
// The four corners as points, joined by ",".
std::string coverage_json(const Quad& quad);
// "text", "polygon", "support", "axis" of a track.
std::string detection_json(const candidate_scanner::Track& track);
// The detection keys of the barcode, then "candidate_indices".
std::string barcode_json(const frame::Barcode& barcode);

// The reported work counters of the core as one flat object.
template <candidate_scanner::Mode M>
std::string work(const candidate_scanner::Work<M>& counters);

template <candidate_scanner::Mode M>
std::string candidate_json(const candidate_scanner::Candidate<M>& candidate);

template <candidate_scanner::Mode M>
std::string frame_json(const frame::Frame<M>& frame);

}  // namespace brontive::region_json
