// The low mode's whole search for linear symbols: short bundles of scan lines across the
// localiser's envelopes and the whole frame, confirmed by extra and dense lines, the other
// symbologies left to the additional-format scan, restoring fallbacks for retail codes when
// nothing else reads, then duplicates removed and the result built with its inspection report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/reads/read.h"
#include "engine/entry/scanner.h"
#include "multiformat/scan/matrix_memo.h"
#include "support/expected.h"
#include "support/types.h"

namespace brontive::fast_linear {

// `memo`, where given, is the front's memo of matrix outcomes, which the other symbologies' matrix
// pass shares with the higher mode's road over the same image.
Expected<types::EngineScan, sampling::Error> scan(engine::Scanner& scanner, const sampling::ImageView& image,
                                                  std::uint32_t flags, std::uint32_t mask,
                                                  multiformat::MatrixMemo* memo = nullptr);

// The reads of up to 4 lines along each image border that the flags name (bytes 0 to 3: top,
// bottom, left, right), each line read on 3 lines or more and over its pitch.
std::vector<read::Read> border_reads(engine::Scanner& scanner, const sampling::ImageView& image,
                                     std::uint32_t borders, std::uint32_t mask, std::uint64_t& lines);

// The inspection report of a fast scan, before the final reads are written into it.
nlohmann::json scan_report(std::uint32_t flags, std::uint64_t lines, std::span<const Envelope> envelopes,
                           std::uint64_t width, std::uint64_t height, std::span<const read::Region> regions);
nlohmann::json proposal_json(const Envelope& envelope);

}  // namespace brontive::fast_linear
