// DataBar and DataBar Expanded rows that lie whole on one scan line.
//
// Reserved: the one-line frame already calls this at every start, between Code 93 and ITF and
// without the quiet pre-test, so adding the row readers here (Expanded first, then DataBar,
// each only while `attempt` holds no confirmed read, each gated on its own mask bit) changes
// nothing else in the frame.
#include "multiformat/linear/detail.h"

namespace brontive::multiformat::linear {

void decode_databar_rows(const Line& /*line*/, std::size_t /*s*/, Attempt& /*attempt*/) {}

}  // namespace brontive::multiformat::linear
