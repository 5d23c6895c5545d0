#include "engine/front.h"

#include <nlohmann/json.hpp>

namespace brontive::formats {

// Interim front until the symbology decoders are wired in: it reads nothing and, for an
// inspection, reports an empty object.
Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(engine::Scanner&,
                                                                           const sampling::ImageView&,
                                                                           std::uint32_t flags, std::uint32_t,
                                                                           std::uint8_t) {
    types::EngineScan scan;
    if (flags & kFlagInspect) scan.report = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    return scan;
}

}  // namespace brontive::formats
