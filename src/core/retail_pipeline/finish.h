// Finishing a short-retail collection: the reads of each coverage joined into tracks, a second
// chance for coverages that gathered evidence but assembled nothing (recovery boxes scanned
// along pixel rows and columns, and lines beside single EAN-8 reads), the results that lie on a
// full-length barcode removed, and the short-retail report.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/candidate_scanner/records.h"
#include "core/retail_pipeline/collector.h"

namespace brontive::retail_pipeline {

struct RetailResult {
    // EAN-8 (format code 14 in digit byte 0) and UPC-E (18) results; bytes 5..12 hold the digits.
    std::vector<candidate_scanner::Track> items;
    std::optional<std::string> report;
    bool unfinished = false;  // a limit cut the collection, a recovery pass or the association short
};

// Allowance of one finishing's associations.
inline constexpr association::Budget kFinishBudget{100000, 1000000};

// Removes, keeping the order of the rest, every item whose middle line runs along a protected
// full-length barcode; returns how many went.
template <candidate_scanner::Mode M>
std::size_t retain_unprotected(std::vector<candidate_scanner::Track>& items, const Collector<M>& collector);

}  // namespace brontive::retail_pipeline

namespace brontive::retail_roi {

// The indices, ascending, of the coverages that assembled nothing and whose score is not zero.
template <candidate_scanner::Mode M>
std::vector<std::size_t> unassembled_coverages(const std::vector<bool>& assembled,
                                               const retail_pipeline::Collector<M>& collector);

// Darkness (1 - gray / 255) at the whole pixels first..last of one row (or column when
// `vertical`), bilinear; empty when first > last.
std::vector<float> row_profile(const sampling::ImageView& image, bool vertical, std::int64_t fixed,
                               std::int64_t first, std::int64_t last);

// Up to three boxes around the best-scoring unassembled coverages, each scanned along ten rows
// and ten columns; the tracks their reads give.
template <candidate_scanner::Mode M>
std::vector<candidate_scanner::Track> recover_boxes(retail_pipeline::Collector<M>& collector,
                                                    const sampling::ImageView& image, const std::vector<bool>& assembled,
                                                    association::Budget& budget, candidate_scanner::Work<M>& work);

}  // namespace brontive::retail_roi

namespace brontive::retail_anchors {

// One single EAN-8 read of an unassembled coverage, beside which lines are scanned.
struct Anchor {
    Quad quad;
    std::uint64_t coverage = 0;
    std::uint64_t axis = 0;
    double offset = 0;
};

template <candidate_scanner::Mode M>
std::vector<Anchor> collect_anchors(retail_pipeline::Collector<M>& collector, const std::vector<bool>& assembled);

// Eight lines, 1 to 8 pixels beside each of the first three anchors; the tracks that come of it.
template <candidate_scanner::Mode M>
std::vector<candidate_scanner::Track> recover_anchors(retail_pipeline::Collector<M>& collector,
                                                      const sampling::ImageView& image, const std::vector<bool>& assembled,
                                                      association::Budget& budget, candidate_scanner::Work<M>& work);

}  // namespace brontive::retail_anchors
