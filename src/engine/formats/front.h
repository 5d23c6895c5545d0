// The engine front of every effort mode: the request checks every scan begins with, the low
// mode's hand-off to the fast linear path, the EAN-13 road, and the general road for every other
// request (the additional-format scan, the retail pipeline with the UPC-A rule, the mode's linear
// recovery, finishing, merging, ranking, the report and the single-result cut).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/sampling/image_view.h"
#include "engine/formats/mode.h"
#include "engine/reads/read.h"
#include "engine/entry/scanner.h"
#include "support/expected.h"
#include "support/types.h"

namespace brontive::formats {

// The checks in their order: the mask (empty, or a bit outside the accepted ones) and the pixel
// count (overflowing or above 32 Mi) give Parameters; then the image layout as the sampling
// views check it; then a side under 3, Parameters.
std::optional<sampling::Error> check_request(const sampling::ImageView& image, std::uint32_t mask) noexcept;

// The front of one effort mode, written once over the mode's record: what
// scan_formats_typed_with_addons (engine/entry/front.h), the engine's one entry, runs for the scanner's
// mode, and what a mode's front runs again for the mode its reads fall back on.
Expected<types::EngineScan, sampling::Error> run_front(const FrontMode& mode, engine::Scanner& engine,
                                                       const sampling::ImageView& image, std::uint32_t flags,
                                                       std::uint32_t mask, std::uint8_t addon_policy);

// Gives each read of `scan` without an add-on the add-on of a read in `other` of its symbol at
// its place.
void lend_add_ons(types::EngineScan& scan, types::EngineScan&& other);

// The pipeline's 13-digit reads under the selection: with UPC-A selected a read starting with 0
// becomes that UPC-A symbol (its first digit dropped), and the others stay EAN-13 only when
// EAN-13 is selected too; without either selection none is kept. Order is kept.
void apply_upca_rule(std::vector<read::Read>& reads, std::uint32_t mask);

// Appends copies of the pipeline's short retail reads whose format is selected, in their order.
void extend_selected_retail(std::vector<read::Read>& reads, const std::vector<read::Read>& short_reads,
                            std::uint32_t mask);

// Stable sort by support, highest first, then ranks 1..n.
void sort_and_rank(std::vector<read::Read>& reads);

// The inspection report before the final reads are written into it; nothing unless the flag
// word asks for one. `pipeline_report` is the retail pipeline's report when it ran; without it
// the report starts from the mode's default object.
Expected<std::optional<nlohmann::json>, sampling::Error> format_diagnostics(
    const FrontMode& mode, std::optional<nlohmann::json> pipeline_report, const std::vector<read::Read>& reads,
    const std::vector<read::Region>& regions, std::uint32_t flags, double elapsed_ms);

}  // namespace brontive::formats
