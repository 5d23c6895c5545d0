// The inspection report of one retail pipeline scan.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/pipeline/result.h"
#include "support/expected.h"

namespace brontive::result {

// The report object of a pipeline result: "schemaVersion", "mode", "multiple", "elapsedMs" (0.0
// until the text is written), "localizationLimited", "scan" (the detection core's frame report
// read back into the tree), "localization", "searchWindows" and, when the detail search
// reported, "recovery". `mode` is the name the report gives the scanner's mode, so one routine
// serves every mode. A frame report that does not read back leaves "scan" an empty object
// rather than failing the scan, since a scan reads the same inspected or not.
template <candidate_scanner::Mode M>
Expected<nlohmann::json, sampling::Error> value(const engine::Result<M>& result, std::string_view mode);

}  // namespace brontive::result
