#include "engine/formats/front.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "engine/additional.h"
#include "engine/finish.h"
#include "engine/front.h"
#include "engine/linear_duplicates/merge.h"
#include "multiformat/format_bits.h"
#include "support/error.h"

namespace brontive::formats {
namespace {

namespace bits = multiformat::format_bits;

constexpr std::uint64_t kMaxPixels = 0x2000000;
constexpr std::uint32_t kRetailPipeline = bits::kEan13 | bits::kUpcA;
constexpr std::uint32_t kShortRetail = bits::kEan8 | bits::kUpcE;
// The linear symbologies that the medium front's linear recovery reads under policy 0.
constexpr std::uint32_t kRecoveredLinear = 0x1FF;

void sort_and_rank(std::vector<read::Read>& reads) {
    std::stable_sort(reads.begin(), reads.end(),
                     [](const read::Read& a, const read::Read& b) { return a.support > b.support; });
    for (std::size_t i = 0; i < reads.size(); ++i) reads[i].rank = i + 1;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    return (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) * 1000.0;
}

}  // namespace

std::optional<sampling::Error> check_request(const sampling::ImageView& image, std::uint32_t mask) noexcept {
    if (mask == 0 || (mask & ~format::kAccepted) != 0) return sampling::Error::Parameters;
    std::uint64_t pixels = 0;
    if (__builtin_mul_overflow(image.width, image.height, &pixels) || pixels > kMaxPixels)
        return sampling::Error::Parameters;
    if (const auto error = sampling::layout_error(image)) return error;
    if (image.width <= 2 || image.height <= 2) return sampling::Error::Parameters;
    return std::nullopt;
}

bool serves_whole(const FrontMode& mode, std::uint32_t mask, std::uint8_t addon_policy) noexcept {
    if (mask & kRetailPipeline) return false;
    if (addon_policy != 0) return true;
    // The low fast linear path; the medium pipeline's short retail reads and linear recovery.
    if (mode.mode == engine::Mode::Low) return (mask & bits::kLinear) == 0;
    return (mask & kRecoveredLinear) == 0 && mask != bits::kDataBarExpanded;
}

Expected<std::optional<nlohmann::json>, sampling::Error> format_diagnostics(
    const FrontMode& mode, std::optional<nlohmann::json> pipeline_report, const std::vector<read::Read>& reads,
    const std::vector<read::Region>& regions, std::uint32_t flags, double elapsed_ms) {
    if (!(flags & kFlagInspect)) return std::optional<nlohmann::json>{};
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
    if (flags & kFlagKeepRegions) {
        nlohmann::json listed = nlohmann::json::array();
        for (const auto& r : reads) listed.push_back(r.serialize());
        for (const auto& r : regions) listed.push_back(r.serialize());
        report["scan"]["regions"] = std::move(listed);
    }
    report["multiple"] = (flags & kFlagMultiple) != 0;
    report["elapsedMs"] = elapsed_ms;
    return std::optional<nlohmann::json>(std::move(report));
}

Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(const FrontMode& mode,
                                                                           engine::Scanner& engine,
                                                                           const sampling::ImageView& image,
                                                                           std::uint32_t flags, std::uint32_t mask,
                                                                           std::uint8_t addon_policy) {
    if (const auto error = check_request(image, mask)) return unexpected(*error);
    ensure(serves_whole(mode, mask, addon_policy), "request outside the front's general road");
    const auto start = std::chrono::steady_clock::now();
    const bool keep_regions = (flags & kFlagKeepRegions) != 0;

    const std::uint32_t additional_mask =
        addon_policy == 0 && mode.short_retail_by_pipeline ? mask & ~kShortRetail : mask;
    auto scans = scan_additional(mode, image, additional_mask, addon_policy, engine.gray);
    if (!scans) return unexpected(scans.error());

    std::vector<read::Read> reads;
    std::vector<read::Region> regions;
    bool unfinished = false;
    for (auto& scan : *scans) {
        for (auto& d : scan.detections) reads.push_back(read::Read::additional(std::move(d)));
        if (keep_regions)
            for (auto& r : scan.regions) regions.push_back(read::Region::candidate(std::move(r)));
        unfinished |= scan.truncated;
    }
    if (!scans->empty()) {
        apply_supplement_policy(reads, regions, addon_policy, keep_regions);
        reads = distinct(std::move(reads));
        regions = retain_unresolved(std::move(regions), reads);
    }
    reads = mode.low_duplicate_merge
                ? linear_duplicates::merge_output(std::move(reads), image)
                : linear_duplicates::merge_reads(*mode.duplicates, std::move(reads), image,
                                                 (mask & bits::kCode93) != 0, true);
    sort_and_rank(reads);

    auto report = format_diagnostics(mode, std::nullopt, reads, regions, flags, milliseconds_since(start));
    if (!report) return unexpected(report.error());
    if (!(flags & kFlagMultiple) && reads.size() > 1) {
        if (keep_regions)
            for (auto it = reads.begin() + 1; it != reads.end(); ++it) regions.push_back(read::Region::demoted(*it));
        reads.resize(1);
    }
    return typed_result(std::move(reads), regions, unfinished, std::move(*report));
}

const FrontMode* front_mode(engine::Mode mode) noexcept {
    switch (mode) {
        case engine::Mode::Low: return &kLow;
        case engine::Mode::Medium: return &kMedium;
        default: return nullptr;
    }
}

}  // namespace brontive::formats
