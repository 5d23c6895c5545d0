/*
 * Builds the JSON object by testing optional fields for presence, not value, so an empty id or a
 * zero parity is still written.
 */
#include "multiformat/detections/detection_json.h"

#include <nlohmann/json.hpp>

namespace brontive::multiformat {

nlohmann::json serialize(const StructuredAppend& append) {
    nlohmann::json out = nlohmann::json::object();
    out["index"] = append.index;
    out["count"] = append.count;
    if (append.id) out["id"] = *append.id;
    if (append.parity) out["parity"] = static_cast<std::uint64_t>(*append.parity);
    return out;
}

}  // namespace brontive::multiformat
