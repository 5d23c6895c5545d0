// The detail search's inspection report: what it tried and what each try produced.
#pragma once

#include <chrono>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "engine/detail/records.h"
#include "engine/reads/read.h"
#include "support/types.h"

namespace brontive::detail {

// "axis", "candidate_indices" (null when absent), "polygon", "support" and "text" of a read.
nlohmann::json read_summary(const read::Read& read);

// "polygon", "score" and "text" of a scanned quad.
nlohmann::json proposal_json(const Proposal& proposal);

// One scanned quad: its window, its frame report (window coordinates), its reads and deferred
// reads, its one proposal and whether it is unfinished.
nlohmann::json attempt_json(const Attempt& attempt);

// The "recovery" object: the appended 13-digit reads, the attempts and their proposals in scan
// order, the milliseconds since `start`, and "searchLimited".
types::Report recovery_report(std::span<const read::Read> additions, std::span<const Attempt> attempts,
                              std::span<const Proposal> proposals, std::chrono::steady_clock::time_point start);

}  // namespace brontive::detail
