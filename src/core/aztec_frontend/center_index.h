// Bull's-eye centres seen on many sampled rows, folded into one entry per bull's-eye: the
// cores use the multi-format Aztec detector's index, whose cells, merge rule and moves are the
// same. An entry's `hits` is the number of observations folded into it.
#pragma once

#include "multiformat/aztec/detect.h"

namespace brontive::aztec_frontend::center_index {

using multiformat::aztec_detect::center_index::Entry;
using multiformat::aztec_detect::center_index::Index;

}  // namespace brontive::aztec_frontend::center_index
