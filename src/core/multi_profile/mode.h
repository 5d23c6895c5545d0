// What the profile splitter and the one-call EAN-13 decoder look like in each detection core.
// The window search itself is the same everywhere; only the entry points differ in whether
// they take (and check) a read cap.
#pragma once

#include "core/sampling/mode.h"

namespace brontive::multi_profile {

struct Mode {
    sampling::Effort effort;
    // sample_runs takes a read cap and refuses one outside 1..64.
    bool split_checks_cap;
    // decode_mode takes a read cap; without it the cap is 64.
    bool decode_takes_cap;
};

}  // namespace brontive::multi_profile
