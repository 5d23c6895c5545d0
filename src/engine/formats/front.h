// The engine front of the low and medium modes: the request checks every scan begins with, and
// the general road for selections that neither the retail pipeline nor the front's own linear
// recovery reads (the additional-format scan, finishing, merging, ranking, the report and the
// single-result cut).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/types.h"
#include "core/sampling/image_view.h"
#include "engine/formats/mode.h"
#include "engine/read.h"
#include "engine/scanner.h"
#include "support/expected.h"

namespace brontive::formats {

// The checks in their order: the mask (empty, or a bit outside the accepted ones) and the pixel
// count (overflowing or above 32 Mi) give Parameters; then the image layout as the sampling
// views check it; then a side under 3, Parameters.
std::optional<sampling::Error> check_request(const sampling::ImageView& image, std::uint32_t mask) noexcept;

// Whether the mode's front serves the request whole with the passes it has so far: neither the
// retail pipeline nor the linear recovery or the fast linear path takes part.
bool serves_whole(const FrontMode& mode, std::uint32_t mask, std::uint8_t addon_policy) noexcept;

// The mode's front for a request that serves_whole() accepts (anything else is an internal
// invariant failure).
Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(const FrontMode& mode,
                                                                           engine::Scanner& engine,
                                                                           const sampling::ImageView& image,
                                                                           std::uint32_t flags, std::uint32_t mask,
                                                                           std::uint8_t addon_policy);

// The inspection report before the final reads are written into it; nothing unless the flag
// word asks for one. `pipeline_report` is the retail pipeline's report when it ran; without it
// the report starts from the mode's default object.
Expected<std::optional<nlohmann::json>, sampling::Error> format_diagnostics(
    const FrontMode& mode, std::optional<nlohmann::json> pipeline_report, const std::vector<read::Read>& reads,
    const std::vector<read::Region>& regions, std::uint32_t flags, double elapsed_ms);

}  // namespace brontive::formats
