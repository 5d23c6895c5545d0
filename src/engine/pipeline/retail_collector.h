// The short-retail collector set up for one core scan of a retail pipeline.
#pragma once

#include "core/retail_pipeline/collector.h"
#include "support/format.h"

namespace brontive::engine {

// EAN-13 only, or with `retail` all four retail formats and the collector's short-read searches;
// then emptied for the scan.
template <candidate_scanner::Mode M>
void prepare_collector(retail_pipeline::Collector<M>& collector, bool retail) {
    collector.formats = retail ? format::Set::kRetail : format::EAN13;
    collector.run_search = collector.peak_reads = collector.wide_peak_budget = retail;
    collector.reset();
}

}  // namespace brontive::engine
