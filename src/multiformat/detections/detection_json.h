// Report form of the multi-format records, for the inspection report's JSON tree.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "multiformat/detections/detection.h"

namespace brontive::multiformat {

// {"index", "count"} and, only when present, "id" and "parity" (never written as null).
nlohmann::json serialize(const StructuredAppend& append);

}  // namespace brontive::multiformat
