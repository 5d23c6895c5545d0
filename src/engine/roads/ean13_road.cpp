/*
 * Runs the retail pipeline on one image and turns its result into the typed scan that the fronts
 * return. scan_ean13 hands a successful pipeline result to primary_result, which makes reads from
 * the frame's barcodes, passes them through two checks against the image, and then collects the
 * regions left unread. An error from the pipeline or the report ends the scan and goes back to the
 * caller. The templates are defined here, so the macros at the end must instantiate them for each
 * mode.
 */
#include "engine/roads/ean13_road.h"

#include <set>

#include <nlohmann/json.hpp>

#include "core/modes.h"
#include "engine/reads/finish.h"
#include "engine/modes.h"
#include "engine/reads/places.h"
#include "engine/second_look/weak_modules.h"
#include "engine/pipeline/report.h"
#include "support/digits.h"
#include "support/each_mode.h"

namespace brontive::formats {

template <candidate_scanner::Mode M>
std::vector<read::Region> unread_regions(const engine::Result<M>& result, const std::vector<read::Read>& reads) {
    std::vector<read::Region> regions;
    if (!result.keep_regions()) return regions;
    std::set<std::uint64_t> used;
    // A read without candidate indices claims no proposal, so whatever it was read from still
    // counts as unread.
    for (const auto& r : reads)
        if (r.candidate_indices) used.insert(r.candidate_indices->begin(), r.candidate_indices->end());
    // The indices are positions in result.proposals: with three proposals and one read made from 0
    // and 2, only proposal 1 is returned.
    for (std::uint64_t i = 0; i < result.proposals.size(); ++i)
        if (!used.contains(i)) regions.push_back(read::Region::proposal(result.proposals[i].quad.coordinates()));
    // The recovery's regions are appended as they are, without a comparison with the reads.
    if (result.recovery)
        regions.insert(regions.end(), result.recovery->regions.begin(), result.recovery->regions.end());
    return regions;
}

template <candidate_scanner::Mode M>
std::vector<read::Read> primary_reads(const engine::Result<M>& result) {
    std::vector<read::Read> reads;
    for (const auto& b : result.scan.frame.barcodes) {
        reads.push_back(read::Read::primary(digit_text(b.digits), b.polygon.coordinates(), b.support, b.axis, b.candidate_indices));
    }
    return reads;
}

template <candidate_scanner::Mode M>
Expected<types::EngineScan, sampling::Error> primary_result(const engine::Result<M>& result,
                                                            const sampling::ImageView& image,
                                                            std::string_view report_mode) {
    std::vector<read::Read> reads = primary_reads(result);
    weak_modules::drop_unsupported(reads, image);
    settle_places(reads, image);
    // This must follow the two steps above: a read they remove no longer claims its proposals,
    // which then come back as unread regions.
    auto regions = unread_regions(result, reads);
    std::optional<nlohmann::json> report;
    if (result.inspect()) {
        // The report is built from the pipeline's result, not from `reads`, so it does not show
        // what the steps above changed.
        auto value = result::value(result, report_mode);
        if (!value) return unexpected(value.error());
        report = std::move(*value);
    }
    return typed_result(std::move(reads), regions, result.scan.frame.unfinished, std::move(report));
}

template <const pipeline::Mode& P>
Expected<types::EngineScan, sampling::Error> scan_ean13(engine::Scanner& scanner, const sampling::ImageView& image,
                                                        std::uint32_t flags, std::string_view report_mode) {
    auto result = pipeline::scan<P>(scanner, image, pipeline::flags_of(flags), {}, pipeline::kMergePrimary,
                                    pipeline::kNoShortRetail);
    if (!result) return unexpected(result.error());
    return primary_result(*result, image, report_mode);
}

#define BRONTIVE_PRIMARY_RESULT(M)                                                                                \
    template std::vector<read::Region> unread_regions(const engine::Result<M>&, const std::vector<read::Read>&);  \
    template std::vector<read::Read> primary_reads(const engine::Result<M>&);                                    \
    template Expected<types::EngineScan, sampling::Error> primary_result(                                        \
        const engine::Result<M>&, const sampling::ImageView&, std::string_view);
BRONTIVE_EACH_MODE_IN(candidate_scanner, BRONTIVE_PRIMARY_RESULT)
#undef BRONTIVE_PRIMARY_RESULT

#define BRONTIVE_SCAN_EAN13(P)                                                                                \
    template Expected<types::EngineScan, sampling::Error> scan_ean13<P>(engine::Scanner&, const sampling::ImageView&, \
                                                                        std::uint32_t, std::string_view);
BRONTIVE_EACH_MODE_IN(pipeline, BRONTIVE_SCAN_EAN13)
#undef BRONTIVE_SCAN_EAN13

}  // namespace brontive::formats
