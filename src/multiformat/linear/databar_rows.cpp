// DataBar and DataBar Expanded rows that lie whole on one scan line. The frame calls this at
// every start, without the quiet pre-test; Expanded goes first, and each only while nothing
// at this start has confirmed.
#include "multiformat/databar/databar.h"
#include "multiformat/databar/expanded.h"
#include "multiformat/linear/detail.h"

namespace brontive::multiformat::linear {

void decode_databar_rows(const Line& line, std::size_t s, Attempt& attempt) {
    // Both rows hold a finder from run s + 9, and both matchers begin with its module test, which
    // about half of all starts fail: those need neither reader.
    if (s + 9 > line.size() || !databar::finder_module_holds(line.w.subspan(s + 9))) return;
    if (!attempt.done() && line.has(format::DataBarExpanded)) {
        if (auto read = expanded::read_row(line.w, s)) attempt.offer(std::move(*read));
    }
    if (!attempt.done() && line.has(format::DataBar)) {
        if (auto read = databar::read_row(line.w, s)) attempt.offer(std::move(*read));
    }
}

}  // namespace brontive::multiformat::linear
