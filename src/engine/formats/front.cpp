#include "engine/formats/front.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include <nlohmann/json.hpp>

#include "core/modes.h"
#include "engine/second_look/add_ons.h"
#include "engine/roads/additional.h"
#include "engine/roads/ean13_road.h"
#include "engine/fast_linear/scan.h"
#include "engine/reads/finish.h"
#include "engine/formats/policy_road.h"
#include "engine/geometry/quads.h"
#include "engine/high_front/linear_recovery.h"
#include "engine/entry/front.h"
#include "engine/linear_duplicates/merge.h"
#include "engine/linear_recovery/medium.h"
#include "engine/modes.h"
#include "engine/reads/places.h"
#include "engine/second_look/weak_modules.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/report.h"
#include "engine/pipeline/restoration.h"
#include "multiformat/scan/matrix_memo.h"
#include "support/format.h"
#include "support/error.h"

namespace brontive::formats {
namespace {

constexpr std::uint32_t kRetailPipeline = format::Set::kLongRetail;
constexpr std::uint32_t kShortRetail = format::Set::kShortRetail;
// The symbologies whose selection under policy 0 calls for the linear recovery.
constexpr std::uint32_t kRecoveredLinear = format::Set::kWidthCoded;
constexpr std::uint32_t kOtherLinear = format::Set::kNonRetailLinear;
// The switches the pipeline receives from the caller; it always runs with multiple set, the
// front makes the single-result cut itself.
constexpr std::uint32_t kPipelineSwitches = kFlagUnbounded | kFlagMultiple | kFlagKeepRegions | kFlagInspect;

// Lines that must agree on a read of the sharpened retry.
constexpr std::uint64_t kRetrySupport = 4;

using Regions = Expected<std::vector<read::Region>, sampling::Error>;

// What the roads of one front over one image would otherwise compute again alike: the road with
// add-ons and the one without them, and the lower modes' roads, scan the same image.
struct FrontMemo {
    multiformat::MatrixMemo matrix;  // the matrix detectors' outcomes
    std::vector<add_ons::Refused> refused_add_ons;  // what the add-on searches found and refused
    // The pipeline's deblurred crops and detail scans: the road with add-ons and the one without
    // them, and the lower modes' roads, run the pipeline over the image, and deblur the same crop
    // when none read it, or look at the same windows of it.
    pipeline::Memo pipeline;
    // The unsharp-restored copy of the image of the sharpened retry, once a retry made it.
    const std::uint8_t* restored_from = nullptr;
    std::vector<std::uint8_t> restored;
};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    return (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) * 1000.0;
}

bool recovers_linear(const FrontMode& mode, std::uint32_t mask, std::uint8_t addon_policy) noexcept {
    return mode.linear_recovery && addon_policy == 0 &&
           ((mask & kRecoveredLinear) != 0 || (mode.recovers_expanded_alone && mask == format::DataBarExpanded));
}

// The pipeline's localisation proposals when it ran; otherwise the recovery localises itself.
template <candidate_scanner::Mode M>
std::optional<std::span<const Envelope>> proposals_of(const engine::Result<M>* retail) {
    if (!retail) return std::nullopt;
    return std::span<const Envelope>(retail->proposals);
}

// The mode's linear recovery: medium's own entry, or the high and very_high search on the line
// sampler and the stripe detector of the mode's pipeline records.
template <const pipeline::Mode& P>
Regions recover(const FrontMode& mode, engine::Scanner& engine, const pipeline::Result<P>* retail,
                const sampling::ImageView& image, std::uint32_t mask, bool keep_regions,
                std::vector<read::Read>& reads, std::vector<read::Region>& regions) {
    if constexpr (P.stripe == nullptr) {
        return recover_linear_regions(engine, retail, image, mask, keep_regions, reads, regions);
    } else {
        return recover_linear<*P.linear, *P.stripe>(*mode.linear_traits, image, mask, keep_regions,
                                                    proposals_of(retail), engine.sampler<P.linear->core>(),
                                                    engine.stripe_detector, reads, regions);
    }
}

// The scanner's other_linear_selected for the length of one pipeline call, cleared however the
// call ends.
class OtherLinearScope {
public:
    OtherLinearScope(engine::Scanner& engine, bool selected) : selected_(engine.other_linear_selected()) {
        selected_ = selected;
    }
    ~OtherLinearScope() { selected_ = false; }
    OtherLinearScope(const OtherLinearScope&) = delete;
    OtherLinearScope& operator=(const OtherLinearScope&) = delete;

private:
    bool& selected_;
};

// The merge joins the lines that read one symbol into one outline over all its bars; a symbol
// read on single lines had its add-on looked for only beside their thin strips, where the
// add-on's bars may lie cut or skewed. A retail read without one whose outline the merge made
// anew is looked at once more; an outline already looked at in vain is not.
void look_again_at_merged(const add_ons::Mode& mode, std::vector<read::Read>& reads,
                          std::span<const read::Polygon> looked, const sampling::ImageView& image,
                          std::vector<add_ons::Refused>& refused) {
    std::vector<read::Read> merged;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const read::Read& r = reads[i];
        if (r.ean_add_on || !format::in(r.format, format::Set::kRetail) ||
            std::find(looked.begin(), looked.end(), r.polygon) != looked.end())
            continue;
        merged.push_back(r);
        at.push_back(i);
    }
    if (merged.empty()) return;
    add_ons::read_missing(mode, merged, image, &refused);
    for (std::size_t k = 0; k < at.size(); ++k) reads[at[k]].ean_add_on = std::move(merged[k].ean_add_on);
}

template <const pipeline::Mode& P>
Expected<types::EngineScan, sampling::Error> general_road(const FrontMode& mode, engine::Scanner& engine,
                                                          const sampling::ImageView& image, std::uint32_t flags,
                                                          std::uint32_t mask, std::uint8_t addon_policy,
                                                          FrontMemo& memo) {
    const auto start = std::chrono::steady_clock::now();
    const engine::Flags switches = engine::flags_of(flags);
    const bool keep_regions = switches.keep_regions;
    const bool pipeline_short = mode.short_retail_by_pipeline && addon_policy == 0;
    const bool short_retail = pipeline_short && (mask & kShortRetail) != 0;

    auto scans = scan_additional(mode, image, pipeline_short ? mask & ~kShortRetail : mask, addon_policy, engine.gray,
                                 &memo.matrix);
    if (!scans) return unexpected(scans.error());

    std::optional<pipeline::Result<P>> retail;
    if ((mask & kRetailPipeline) != 0 || short_retail) {
        std::optional<OtherLinearScope> scope;
        if (mode.flags_other_linear) scope.emplace(engine, (mask & kOtherLinear) != 0);
        auto result = pipeline::scan<P>(engine, image, pipeline::flags_of((flags & kPipelineSwitches) | kFlagMultiple),
                                        {}, pipeline::kPrimaryUnmerged, short_retail, &memo.pipeline);
        if (!result) return unexpected(result.error());
        retail.emplace(std::move(*result));
    }

    std::vector<read::Read> reads;
    std::vector<read::Region> regions;
    bool unfinished = false;
    bool limited = false;
    if (retail) {
        reads = primary_reads(*retail);
        apply_upca_rule(reads, mask);
        extend_selected_retail(reads, retail->reads, mask);
        regions = unread_regions(*retail, reads);
        unfinished = retail->scan.frame.unfinished;
        limited = retail->localization_limited;
    }
    for (auto& scan : *scans) {
        for (auto& d : scan.detections) reads.push_back(read::Read::additional(std::move(d)));
        if (keep_regions)
            for (auto& r : scan.regions) regions.push_back(read::Region::candidate(std::move(r)));
        unfinished |= scan.truncated;
    }

    std::vector<read::Polygon> looked;  // outlines whose add-on was looked for in vain
    std::vector<read::Region> recovered;
    // A pipeline without a line sampler (low's) has no linear recovery to run.
    if constexpr (P.line != nullptr) {
        if (recovers_linear(mode, mask, addon_policy)) {
            if (const auto error = sampling::layout_error(image)) return unexpected(*error);
            auto found = recover<P>(mode, engine, retail ? &*retail : nullptr, image, mask, keep_regions, reads, regions);
            if (!found) return unexpected(found.error());
            recovered = std::move(*found);
            unfinished = true;
        }
    }

    if (!scans->empty()) {
        if (addon_policy != 0) {
            // The symbol's own reads first lend each other their add-ons; only a symbol that none
            // of them saw one behind is searched at its place, and what is read there is lent on.
            share_supplements(reads);
            add_ons::read_missing(*mode.add_ons, reads, image, &memo.refused_add_ons);
            for (const auto& r : reads)
                if (!r.ean_add_on) looked.push_back(r.polygon);
        }
        apply_supplement_policy(reads, regions, addon_policy, keep_regions);
        reads = distinct(std::move(reads));
        regions = retain_unresolved(std::move(regions), reads);
    }
    if (keep_regions) regions.insert(regions.end(), recovered.begin(), recovered.end());
    reads = mode.low_duplicate_merge
                ? linear_duplicates::merge_output(std::move(reads), image)
                : linear_duplicates::merge_reads(*mode.duplicates, std::move(reads), image,
                                                 (mask & format::Code93) != 0, linear_duplicates::kWriteFootprints);
    if (!scans->empty() && addon_policy != 0)
        look_again_at_merged(*mode.add_ons, reads, looked, image, memo.refused_add_ons);
    weak_modules::drop_unsupported(reads, image);
    settle_places(reads, image);
    sort_and_rank(reads);

    std::optional<nlohmann::json> pipeline_report;
    if (retail && switches.inspect) {
        auto value = result::value(*retail, mode.report_name);
        if (!value) return unexpected(value.error());
        pipeline_report = std::move(*value);
    }
    auto report =
        format_diagnostics(mode, std::move(pipeline_report), reads, regions, flags, milliseconds_since(start));
    if (!report) return unexpected(report.error());
    if (!switches.multiple && reads.size() > 1) {
        if (keep_regions)
            for (auto it = reads.begin() + 1; it != reads.end(); ++it) regions.push_back(read::Region::demoted(*it));
        reads.resize(1);
    }
    return typed_result(std::move(reads), regions, limited || unfinished, std::move(*report));
}

// EAN-13 alone without add-ons is the retail pipeline's alone; everything else the general road.
template <const pipeline::Mode& P>
Expected<types::EngineScan, sampling::Error> road(const FrontMode& mode, engine::Scanner& engine,
                                                  const sampling::ImageView& image, std::uint32_t flags,
                                                  std::uint32_t mask, std::uint8_t addon_policy,
                                                  FrontMemo& memo) {
    if (mask == format::EAN13 && addon_policy == 0) return scan_ean13<P>(engine, image, flags, mode.report_name);
    return general_road<P>(mode, engine, image, flags, mask, addon_policy, memo);
}

using geometry::quad_of;
using geometry::same_place;

// Whether two outlines hold one symbol: they share a quarter of the smaller one, or they cover
// the same stretch of bars. A read that only touches another one, or lies beside it as a
// parallel strip, is a neighbour: a label holds its symbols close together.
bool same_symbol(const Quad& a, const Quad& b) {
    return geometry::overlap_quads(a, b).first >= 0.25 || geometry::same_stretch(a, b) ||
           geometry::same_stretch(b, a);
}

// A located region that reaches along a read's bars to more than twice the read's length holds
// room for a second symbol in line with it, as where one proposal spans two labels side by side;
// a proposal of one symbol with its quiet zones stays within that. A retail symbol's add-on lies in
// line with it too: where the add-on was read, its place is the read's own, and the region may
// reach that much further at one end (the outline does not tell which end the add-on follows). A
// read without one may have another symbol there: labels put two symbols in line at that gap.
constexpr double kRoomForAnother = 2.0;

bool reaches_past(const Quad& region, const types::Barcode& read) {
    const Quad place = quad_of(read.polygon);
    const double dx = place[1].x - place[0].x;
    const double dy = place[1].y - place[0].y;
    const double length = std::hypot(dx, dy);
    if (!(length >= 1.0)) return false;
    double lo = 0.0, hi = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
        const double t = ((region[k].x - place[0].x) * dx + (region[k].y - place[0].y) * dy) / length;
        if (!std::isfinite(t)) return false;
        lo = k == 0 ? t : std::fmin(lo, t);
        hi = k == 0 ? t : std::fmax(hi, t);
    }
    double reach = hi - lo;
    const double modules = format::retail_modules(read.format);
    if (read.ean_add_on && modules > 0) {
        const double beyond = std::fmax(std::fmax(-lo, 0.0), std::fmax(hi - length, 0.0));
        reach -= std::fmin(beyond, format::kAddOnRoomModules * length / modules);
    }
    return reach > kRoomForAnother * length;
}

// Whether a located region is explained by the reads: one of them lies at its place and the
// region holds no room for another symbol beside it.
bool explained(std::span<const types::Barcode> reads, const Quad& region) {
    return std::any_of(reads.begin(), reads.end(), [&](const types::Barcode& b) {
        return same_place(quad_of(b.polygon), region) && !reaches_past(region, b);
    });
}

// Whether the own road may have left a symbol that the lower road reads: it read nothing, or
// beside its reads it located a region that it could not decode, as where an image holds one
// symbol the higher effort reads and another one that only the lower effort's decoders read.
// An image whose every located region was read is done: the lower road would cost its whole
// time on most images that hold symbols, for a symbol that no road of the higher mode saw.
bool leaves_unread(const types::EngineScan& scan) {
    return scan.barcodes.empty() ||
           std::any_of(scan.undecoded.begin(), scan.undecoded.end(), [&](const types::UndecodedRegion& r) {
               return !explained(scan.barcodes, Quad::from_coordinates(r.polygon));
           });
}

// Under this many pixels a module an add-on's bars and spaces are one or two pixels wide, and
// which of a symbol's lines read it depends on where its edges fall between pixels: every
// mode's road sees it on lines of its own.
constexpr double kFineAddOnPixels = 2.0;

// Whether a search at the place of retail read `b` (of its format and text) left it without an
// add-on in a way that `counts`.
template <typename Counts>
bool searched_in_vain(const types::Barcode& b, std::span<const add_ons::Refused> refused, Counts counts) {
    return std::any_of(refused.begin(), refused.end(), [&](const add_ons::Refused& r) {
        return r.text == b.text && format::of(r.format) == b.format && counts(r);
    });
}

// Whether a retail read was left without an add-on that another mode's road may yet read: a
// line of a search at its place found one, but the lines did not agree on it, or (where the mode
// looks for unseen add-ons) the search saw too little of the symbol to tell, or its modules are
// fine enough for the lines a road happens to take to decide. The lower mode's front then looks,
// and an add-on it reads with the same symbol is lent to the read (take_unplaced).
bool add_on_open(const FrontMode& mode, const types::EngineScan& scan, std::span<const add_ons::Refused> refused) {
    return std::any_of(scan.barcodes.begin(), scan.barcodes.end(), [&](const types::Barcode& b) {
        const double modules = format::retail_modules(b.format);
        if (modules == 0 || b.ean_add_on) return false;
        const Quad place = quad_of(b.polygon);
        const double length = std::hypot(place[1].x - place[0].x, place[1].y - place[0].y);
        return length < kFineAddOnPixels * modules || searched_in_vain(b, refused, [&](const add_ons::Refused& r) {
                   return !r.unseen || mode.unseen_add_ons_looked_for;
               });
    });
}

// Whether a retail read is left without an add-on where a search at its place saw too little
// of the symbol to tell.
bool add_on_unseen(const types::EngineScan& scan, std::span<const add_ons::Refused> refused) {
    return std::any_of(scan.barcodes.begin(), scan.barcodes.end(), [&](const types::Barcode& b) {
        return format::retail_modules(b.format) != 0 && !b.ean_add_on &&
               searched_in_vain(b, refused, [](const add_ons::Refused& r) { return r.unseen; });
    });
}

// Whether one of the first `own` reads is the symbol read at `found`'s place; the one of them with
// its text and no add-on takes found's add-on, in `report` too.
bool lend_add_on(std::vector<types::Barcode>& barcodes, std::size_t own, nlohmann::json* report,
                 types::Barcode& found) {
    const Quad place = quad_of(found.polygon);
    const auto end = barcodes.begin() + static_cast<std::ptrdiff_t>(own);
    const auto held = std::find_if(barcodes.begin(), end,
                                   [&](const types::Barcode& b) { return same_symbol(quad_of(b.polygon), place); });
    if (held == end) return false;
    if (!held->ean_add_on && found.ean_add_on && held->format == found.format && held->text == found.text) {
        held->ean_add_on = std::move(found.ean_add_on);
        if (report && report->contains(nlohmann::json::json_pointer("/scan/barcodes"))) {
            auto& entries = (*report)["scan"]["barcodes"];
            const auto at = static_cast<std::size_t>(held - barcodes.begin());
            if (entries.is_array() && at < entries.size()) entries[at]["eanAddOn"] = *held->ean_add_on;
        }
    }
    return true;
}

// Takes over the lower road's reads that lie where the own road read nothing, in their order,
// with their report entries; the own road's undecoded regions under a taken read are dropped. A
// lower read of the symbol of an own read is not taken whatever its text: with the same text it
// is that read again, and with another one place would hold two symbols, while the own read
// passed the checks of the higher effort. Only its add-on is lent to the same read without one.
// Whether the lower road runs is decided by the looser place test of leaves_unread: a read
// beside an own one is taken, but a region merely touching an own read does not call for the
// lower road's cost.
void take_unplaced(types::EngineScan& scan, types::EngineScan&& lower) {
    nlohmann::json lower_entries;
    if (lower.report)
        lower_entries = lower.report->value(nlohmann::json::json_pointer("/scan/barcodes"), nlohmann::json());
    std::optional<nlohmann::json> report;
    if (scan.report) report.emplace(*scan.report);
    const std::size_t own = scan.barcodes.size();
    for (std::size_t i = 0; i < lower.barcodes.size(); ++i) {
        types::Barcode& found = lower.barcodes[i];
        if (lend_add_on(scan.barcodes, own, report ? &*report : nullptr, found)) continue;
        const Quad place = quad_of(found.polygon);
        std::erase_if(scan.undecoded, [&](const types::UndecodedRegion& r) {
            return same_place(Quad::from_coordinates(r.polygon), place);
        });
        scan.barcodes.push_back(std::move(found));
        if (report && lower_entries.is_array() && i < lower_entries.size()) {
            nlohmann::json entry = std::move(lower_entries[i]);
            entry["rank"] = scan.barcodes.size();
            (*report)["scan"]["barcodes"].push_back(std::move(entry));
        }
    }
    if (report && lower.report) {
        const auto own_ms = report->find("elapsedMs");
        const auto lower_ms = lower.report->find("elapsedMs");
        if (own_ms != report->end() && own_ms->is_number() && lower_ms != lower.report->end() &&
            lower_ms->is_number())
            *own_ms = own_ms->get<double>() + lower_ms->get<double>();
    }
    if (report) scan.report = std::make_shared<const nlohmann::json>(std::move(*report));
}

Expected<types::EngineScan, sampling::Error> own_road(const FrontMode& mode, engine::Scanner& engine,
                                                      const sampling::ImageView& image, std::uint32_t flags,
                                                      std::uint32_t mask, std::uint8_t addon_policy,
                                                      FrontMemo& memo);

// The undecoded regions of an image that neither this mode's road nor the lower mode's front
// read, those at a place of a region the lower front left first, each group in this road's order.
// The retries of an unread image (the enlarged regions) spend their budget on the regions in this
// order, so a region the lower mode would have looked at again is looked at here before one this
// road alone located; otherwise a region of the higher effort's own (a dark blot its deeper scan
// proposes) could spend the budget that the lower mode spends on the symbol it then reads.
void put_lower_places_first(std::vector<types::UndecodedRegion>& own, std::span<const types::UndecodedRegion> lower) {
    std::stable_partition(own.begin(), own.end(), [&](const types::UndecodedRegion& r) {
        const Quad place = Quad::from_coordinates(r.polygon);
        return std::any_of(lower.begin(), lower.end(), [&](const types::UndecodedRegion& l) {
            return same_place(Quad::from_coordinates(l.polygon), place);
        });
    });
}

// The working state of `target`, a mode below `mode` on its chain of lower modes: each scanner
// keeps the one of its next lower mode.
engine::Scanner& scanner_of(const FrontMode& mode, engine::Scanner& engine, const FrontMode& target) {
    const FrontMode* at = &mode;
    engine::Scanner* scanner = &engine;
    while (at != &target) {
        ensure(at->lower != nullptr, "lower front outside the mode's chain");
        scanner = &scanner->lower(at->lower->mode);
        at = at->lower;
    }
    return *scanner;
}

// Whether the sharpened retry follows `first`, the mode's road over an image: the mode retries and
// a linear selection read nothing though the road located regions it could not decode. Where the
// road located nothing, soft edges were not what it missed, and the retry, which costs as much as
// the road, is not made.
bool wants_sharpened(const FrontMode& mode, const Expected<types::EngineScan, sampling::Error>& first,
                     std::uint32_t mask) {
    return mode.sharpened_linear_retry && first && first->barcodes.empty() && !first->undecoded.empty() &&
           (mask & format::Set::kLinear) != 0;
}

// The road over the linear symbologies of the selection on the unsharp-restored gray image, with
// the reads that stand there. The restored image has the source's size, so outlines need no
// mapping back.
template <const pipeline::Mode& P>
Expected<types::EngineScan, sampling::Error> sharpened_road(const FrontMode& mode, engine::Scanner& engine,
                                                            const sampling::ImageView& image, std::uint32_t flags,
                                                            std::uint32_t mask, std::uint8_t addon_policy,
                                                            FrontMemo& memo) {
    if (memo.restored_from != image.data || memo.restored.size() != image.width * image.height) {
        std::vector<std::uint32_t> scratch;
        restoration::restore_with_kernel<restoration::kSmoothKernel>(image, memo.restored, scratch);
        memo.restored_from = image.data;
    }
    const std::vector<std::uint8_t>& restored = memo.restored;
    const sampling::ImageView sharpened{restored.data(), restored.size(), image.width, image.height, 1, image.width};
    auto retry = road<P>(mode, engine, sharpened, flags, mask & format::Set::kLinear, addon_policy, memo);
    // The restoration also steepens the edges of blur that hides other digits: a read of the
    // restored image stands only where several lines agree on it.
    if (retry) std::erase_if(retry->barcodes, [](const types::Barcode& b) { return b.support < kRetrySupport; });
    return retry;
}

// Calls `road`, a lambda templated on the pipeline's mode record, with the record of `mode`.
template <class Road>
Expected<types::EngineScan, sampling::Error> with_pipeline_of(engine::Mode mode, Road&& road) {
    switch (mode) {
        case engine::Mode::Low: return road.template operator()<pipeline::kLow>();
        case engine::Mode::Medium: return road.template operator()<pipeline::kMedium>();
        case engine::Mode::High: return road.template operator()<pipeline::kHigh>();
        case engine::Mode::VeryHigh: return road.template operator()<pipeline::kVeryHigh>();
    }
    throw InternalError("engine front of an unknown mode");
}

}  // namespace

std::optional<sampling::Error> check_request(const sampling::ImageView& image, std::uint32_t mask) noexcept {
    if (mask == 0 || (mask & ~format::kAccepted) != 0) return sampling::Error::Parameters;
    if (!sampling::pixels_within_limit(image.width, image.height)) return sampling::Error::Parameters;
    if (const auto error = sampling::layout_error(image)) return error;
    if (image.width < sampling::kMinScanSide || image.height < sampling::kMinScanSide) return sampling::Error::Parameters;
    return std::nullopt;
}

void apply_upca_rule(std::vector<read::Read>& reads, std::uint32_t mask) {
    const bool ean13 = (mask & format::EAN13) != 0;
    const bool upca = (mask & format::UPCA) != 0;
    std::erase_if(reads, [&](read::Read& r) {
        if (upca && r.text.starts_with('0')) {
            r.text.erase(0, 1);
            r.format = "UPCA";
            return false;
        }
        return !ean13;
    });
}

void extend_selected_retail(std::vector<read::Read>& reads, const std::vector<read::Read>& short_reads,
                            std::uint32_t mask) {
    for (const auto& r : short_reads)
        if (format::in(r.format, format::Set::kShortRetail & mask))
            reads.push_back(r);
}

void sort_and_rank(std::vector<read::Read>& reads) {
    std::stable_sort(reads.begin(), reads.end(),
                     [](const read::Read& a, const read::Read& b) { return a.support > b.support; });
    for (std::size_t i = 0; i < reads.size(); ++i) reads[i].rank = i + 1;
}

Expected<std::optional<nlohmann::json>, sampling::Error> format_diagnostics(
    const FrontMode& mode, std::optional<nlohmann::json> pipeline_report, const std::vector<read::Read>& reads,
    const std::vector<read::Region>& regions, std::uint32_t flags, double elapsed_ms) {
    const engine::Flags switches = engine::flags_of(flags);
    if (!switches.inspect) return std::optional<nlohmann::json>{};
    nlohmann::json report;
    if (pipeline_report) {
        report = std::move(*pipeline_report);
    } else {
        report = nlohmann::json::object();
        report["schemaVersion"] = 2;
        report["mode"] = std::string(mode.report_name);
        report["multiple"] = true;
        report["elapsedMs"] = 0.0;
        report["localizationLimited"] = false;
        report["scan"] = {{"barcodes", nlohmann::json::array()}, {"unfinished", false}};
    }
    if (switches.keep_regions) {
        nlohmann::json listed = nlohmann::json::array();
        for (const auto& r : reads) listed.push_back(r.serialize());
        for (const auto& r : regions) listed.push_back(r.serialize());
        report["scan"]["regions"] = std::move(listed);
    }
    report["multiple"] = switches.multiple;
    report["elapsedMs"] = elapsed_ms;
    return std::optional<nlohmann::json>(std::move(report));
}

namespace {

// The front over one image, with the memo that the roads of this mode and of the modes below
// share; it lasts for this one front.
Expected<types::EngineScan, sampling::Error> front_of(const FrontMode& mode, engine::Scanner& engine,
                                                      const sampling::ImageView& image, std::uint32_t flags,
                                                      std::uint32_t mask, std::uint8_t addon_policy,
                                                      FrontMemo& memo) {
    if (const auto error = check_request(image, mask)) return unexpected(*error);
    auto scan = own_road(mode, engine, image, flags, mask, addon_policy, memo);
    if (!scan || !mode.lower) return scan;
    const bool add_on_left = addon_policy != 0 && add_on_open(mode, *scan, memo.refused_add_ons);
    if (!add_on_left && !leaves_unread(*scan)) return scan;
    // An add-on left open is looked for by the next lower front, whose road reads most like this
    // one; beside its own reads that front runs the front of its beside_reads in turn.
    const FrontMode& next = scan->barcodes.empty() || add_on_left ? *mode.lower : *mode.beside_reads;
    auto lower = front_of(next, scanner_of(mode, engine, next), image, flags, mask, addon_policy, memo);
    if (!lower) return unexpected(lower.error());
    std::vector<types::UndecodedRegion> lower_regions = std::move(lower->undecoded);
    take_unplaced(*scan, std::move(*lower));
    if (scan->barcodes.empty()) put_lower_places_first(scan->undecoded, lower_regions);
    return scan;
}

}  // namespace

Expected<types::EngineScan, sampling::Error> run_front(const FrontMode& mode, engine::Scanner& engine,
                                                       const sampling::ImageView& image, std::uint32_t flags,
                                                       std::uint32_t mask, std::uint8_t addon_policy) {
    FrontMemo memo;
    auto scan = front_of(mode, engine, image, flags, mask, addon_policy, memo);
    if (scan && addon_policy != 0 && mode.unseen_add_ons_looked_for)
        scan->add_on_unseen = add_on_unseen(*scan, memo.refused_add_ons);
    return scan;
}

void lend_add_ons(types::EngineScan& scan, types::EngineScan&& other) {
    // Most often there is nothing to lend, and the report is not copied for nothing.
    const auto wants = [&](const types::Barcode& found) {
        const auto without = [&](const types::Barcode& b) {
            return !b.ean_add_on && b.format == found.format && b.text == found.text;
        };
        return found.ean_add_on && std::any_of(scan.barcodes.begin(), scan.barcodes.end(), without);
    };
    if (std::none_of(other.barcodes.begin(), other.barcodes.end(), wants)) return;
    std::optional<nlohmann::json> report;
    if (scan.report) report.emplace(*scan.report);
    for (types::Barcode& found : other.barcodes)
        lend_add_on(scan.barcodes, scan.barcodes.size(), report ? &*report : nullptr, found);
    if (report) scan.report = std::make_shared<const nlohmann::json>(std::move(*report));
}

namespace {

Expected<types::EngineScan, sampling::Error> sharpened_of_policy(const FrontMode& mode, engine::Scanner& engine,
                                                                 const sampling::ImageView& image,
                                                                 std::uint32_t flags, std::uint32_t mask,
                                                                 std::uint8_t addon_policy, FrontMemo& memo) {
    return with_pipeline_of(mode.mode, [&]<const pipeline::Mode& P>() {
        return sharpened_road<P>(mode, engine, image, flags, mask, addon_policy, memo);
    });
}

// The retry's outcome replaces the first look's only where it read something.
void take_sharpened(Expected<types::EngineScan, sampling::Error>& first,
                    Expected<types::EngineScan, sampling::Error>&& retry) {
    if (retry && !retry->barcodes.empty()) first = std::move(retry);
}

// The mode's road under the policy; with `sharpen`, where wants_sharpened, the sharpened road
// follows.
Expected<types::EngineScan, sampling::Error> road_of_policy(const FrontMode& mode, engine::Scanner& engine,
                                                            const sampling::ImageView& image, std::uint32_t flags,
                                                            std::uint32_t mask, std::uint8_t addon_policy,
                                                            FrontMemo& memo, bool sharpen) {
    if (mode.fast_linear_handoff && (mask & format::Set::kLinear) != 0 && addon_policy == 0 &&
        !engine::flags_of(flags).unbounded)
        return fast_linear::scan(engine, image, flags, mask, &memo.matrix);
    auto first = with_pipeline_of(mode.mode, [&]<const pipeline::Mode& P>() {
        return road<P>(mode, engine, image, flags, mask, addon_policy, memo);
    });
    if (sharpen && wants_sharpened(mode, first, mask))
        take_sharpened(first, sharpened_of_policy(mode, engine, image, flags, mask, addon_policy, memo));
    return first;
}

// With add-ons asked for, every symbology goes to the multi-format driver, the one reader that
// sees add-ons, and it misses symbols that the road without them reads. Where it leaves the image
// unread or a region undecoded, that road reads too; its retail reads are given their add-ons
// at their place, and its reads where the first road read nothing are taken.
//
// Beside reads in hand, a mode with a lower one leaves what is left to the front of its
// beside_reads mode, which the front runs next over the same undecoded regions: the regions beside
// a read are nearly always its own digits and add-on, which no road reads, and this mode's road
// without add-ons costs as much as the first road for them. A symbol that the driver misses beside
// a read is a small or faint one, which the lower roads' decoders read.
//
// With add-ons asked for, the sharpened retries wait until both roads have read nothing on the
// image itself: a symbol that the driver misses is most often read at once by the road without
// add-ons, and the driver's retry, which costs as much as the driver, went for nothing there.
// The driver's retry still comes first, so a read of both keeps its add-on.
Expected<types::EngineScan, sampling::Error> own_road(const FrontMode& mode, engine::Scanner& engine,
                                                      const sampling::ImageView& image, std::uint32_t flags,
                                                      std::uint32_t mask, std::uint8_t addon_policy,
                                                      FrontMemo& memo) {
    const bool sharpen_later = addon_policy != 0 && mode.sharpened_linear_retry;
    auto scan = road_of_policy(mode, engine, image, flags, mask, addon_policy, memo, !sharpen_later);
    // A single result asked for and found is the answer; the other road would only add a second.
    const bool answered = !engine::flags_of(flags).multiple && scan && !scan->barcodes.empty();
    if (addon_policy == 0 || !scan || answered || !leaves_unread(*scan)) return scan;
    if (mode.lower && !scan->barcodes.empty()) return scan;
    auto plain = road_of_policy(mode, engine, image, flags, mask, 0, memo, !sharpen_later);
    if (!plain) return scan;
    if (sharpen_later && plain->barcodes.empty()) {
        if (wants_sharpened(mode, scan, mask)) {
            auto retry = sharpened_of_policy(mode, engine, image, flags, mask, addon_policy, memo);
            if (retry && !retry->barcodes.empty()) return retry;
        }
        if (wants_sharpened(mode, plain, mask))
            take_sharpened(plain, sharpened_of_policy(mode, engine, image, flags, mask, 0, memo));
    }
    attach_add_ons(*mode.add_ons, *plain, image, addon_policy, memo.refused_add_ons);
    take_unplaced(*scan, std::move(*plain));
    return scan;
}

}  // namespace

const FrontMode* front_mode(engine::Mode mode) noexcept {
    switch (mode) {
        case engine::Mode::Low: return &kLow;
        case engine::Mode::Medium: return &kMedium;
        case engine::Mode::High: return &kHigh;
        case engine::Mode::VeryHigh: return &kVeryHigh;
    }
    return nullptr;
}

}  // namespace brontive::formats
