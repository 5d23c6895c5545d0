#include "core/multi_profile/retail_short/short_reads.h"

#include <algorithm>
#include <cmath>

namespace brontive::multi_profile::retail_short {

void insert(ShortReads& list, const ShortRead& read, std::uint64_t cap) {
    for (const Span& span : list.blocked)
        if (spans_overlap(read.start, read.end, span.start, span.end)) return;

    const auto first = std::find_if(list.reads.begin(), list.reads.end(), [&](const ShortRead& stored) {
        return spans_overlap(read.start, read.end, stored.start, stored.end);
    });

    if (first == list.reads.end()) {
        if (list.reads.size() < cap) list.reads.push_back(read);
        else list.overflow = true;
        return;
    }

    if (first->kind == read.kind && first->digits == read.digits) {
        if (read.error < first->error) *first = read;
        return;
    }

    // Two readings of one stretch of profile disagree: trust neither, nor anything near them.
    // fmin/fmax take the other value where one is NaN.
    const Span joint{std::fmin(read.start, first->start), std::fmax(read.end, first->end)};
    std::erase_if(list.reads, [&](const ShortRead& stored) {
        return spans_overlap(stored.start, stored.end, joint.start, joint.end);
    });
    list.blocked.push_back(joint);
}

}  // namespace brontive::multi_profile::retail_short
