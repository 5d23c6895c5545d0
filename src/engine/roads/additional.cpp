#include "engine/roads/additional.h"

#include <algorithm>
#include <optional>

#include "engine/fast_sparse/prepared.h"
#include "engine/roads/gray.h"
#include "engine/high_front/scaled_retry.h"
#include "engine/matrix_grid/grid.h"
#include "engine/signal_recovery/filters.h"
#include "support/format.h"
#include "multiformat/scan/scan.h"
#include "support/error.h"

namespace brontive::formats {
namespace {

constexpr std::uint32_t kRetailPipeline = format::Set::kLongRetail;
// QR Code, Data Matrix, PDF417 and MaxiCode: what may accompany Aztec into the matrix front.
constexpr std::uint32_t kMatrixCompanions = format::QRCode | format::DataMatrix | format::PDF417 | format::MaxiCode;
constexpr std::uint32_t kMatrix = kMatrixCompanions | format::Aztec;
// Images whose longer side exceeds this are retried reduced when a QR Code or MaxiCode
// selection found nothing.
constexpr std::uint64_t kDownscaleAbove = 1920;
constexpr std::uint64_t kQrTarget = 960;
constexpr std::uint64_t kMaxiCodeTargets[] = {1600, 1200};
constexpr multiformat::ScanDepth kQrRetryEffort = multiformat::ScanDepth::Thorough;
// The recovery stage repairs at most the first eight candidates of a scan.
constexpr std::size_t kRepairedRegions = 8;
// The last looks at a QR-only selection scan the full image only up to this many pixels; the
// scans after the low-contrast one run at this depth.
constexpr std::uint64_t kRescueMaxPixels = 2097152;
constexpr multiformat::ScanDepth kRescueEffort = multiformat::ScanDepth::Thorough;
// A linear group above this holds Codabar, Code 93, DataBar or DataBar Expanded.
constexpr std::uint32_t kBelowCodabar = 0x7F;

struct Gray {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width;
    std::uint64_t height;
};

bool any_detection(const std::vector<multiformat::Scan>& scans) {
    return std::any_of(scans.begin(), scans.end(), [](const multiformat::Scan& s) { return !s.detections.empty(); });
}

// Retries of a selection of one symbology whose scan found nothing. Every mode reads a large
// image's QR Code once more on a 960-pixel copy; the rest are the single-symbology retries of the
// modes that make them.
void retry_empty(const FrontMode& mode, const Gray& gray, std::uint32_t group, multiformat::ScanDepth effort,
                 const multiformat::Scan& first, std::vector<multiformat::Scan>& retries) {
    const bool large = std::max(gray.width, gray.height) > kDownscaleAbove;
    if (group == format::QRCode && large) {
        retries.push_back(scaled_matrix_retry(mode, gray.pixels, gray.width, gray.height, kQrTarget,
                                              mode.first_qr_retry_effort));
        return;
    }
    if (!mode.single_symbology_retries) return;
    if (group == format::MaxiCode && large) {
        for (std::uint64_t target : kMaxiCodeTargets) {
            const ScaledCopy copy = scaled_copy(gray.pixels, gray.width, gray.height, target);
            multiformat::Scan scan = scan_group(mode, copy.pixels, copy.width, copy.height, group, effort);
            map_from_copy(scan, copy, gray.width, gray.height);
            retries.push_back(std::move(scan));
        }
    } else if (group == format::QRCode) {
        if (first.truncated && !first.regions.empty())
            retries.push_back(scan_group(mode, gray.pixels, gray.width, gray.height, group, kQrRetryEffort));
    } else if (group == format::DataBar) {
        const fast_sparse::Prepared prepared(gray.pixels, gray.width, gray.height);
        retries.push_back(prepared.scan(mode, format::DataBar, multiformat::ScanDepth::Quick));
    }
}

// The symbology bit of a candidate region that the recovery stage repairs, when the group holds
// that symbology; 0 for every other region.
std::uint32_t requested_bit(const multiformat::regions::Region& region, std::uint32_t group) {
    return format::of(region.name) & (format::Aztec | format::DataMatrix | format::QRCode) & group;
}

bool covered_by(const multiformat::regions::Region& region, std::span<const multiformat::Detection> detections) {
    return std::any_of(detections.begin(), detections.end(), [&](const multiformat::Detection& d) {
        return d.format == region.name && signal_recovery::covered(region.quad, d.polygon);
    });
}

bool covered_by(const multiformat::regions::Region& region, const std::vector<multiformat::Scan>& scans) {
    return std::any_of(scans.begin(), scans.end(),
                       [&](const multiformat::Scan& s) { return covered_by(region, s.detections); });
}

// The last looks at a QR-only image in which nothing was read, each made only while nothing is
// read: the image for low contrast and sharpened, then the mode's reduced copies, then the
// image equalised and inverted. Every scan made joins the list, read or not.
void qr_rescue(const FrontMode& mode, const QrRescue& rescue, const Gray& gray, std::vector<multiformat::Scan>& scans) {
    const std::uint64_t pixels = gray.width * gray.height;
    const bool full_resolution = pixels <= kRescueMaxPixels;
    auto qr = [&](std::span<const std::uint8_t> image, bool low_contrast, multiformat::ScanDepth effort) {
        multiformat::Scan scan;
        qr_frontend::scan_impl(*mode.qr, scan, image, gray.width, gray.height, low_contrast, effort);
        scans.push_back(std::move(scan));
        return !scans.back().detections.empty();
    };
    const bool located =
        std::any_of(scans.begin(), scans.end(), [](const multiformat::Scan& s) { return !s.regions.empty(); });
    // An image of 0 and 255 alone gains nothing from a low-contrast scan or from sharpening.
    const bool graded =
        std::any_of(gray.pixels.begin(), gray.pixels.end(), [](std::uint8_t v) { return v != 0 && v != 255; });
    if (full_resolution && !any_detection(scans) && !(rescue.only_without_regions && located) && graded) {
        if (!qr(gray.pixels, qr_frontend::kLowContrast, multiformat::ScanDepth::Quick) && pixels <= rescue.sharpened_max_pixels) {
            const auto sharpened = signal_recovery::sharpen(gray.pixels, gray.width, gray.height, 2);
            if (!std::equal(sharpened.begin(), sharpened.end(), gray.pixels.begin(), gray.pixels.end()) &&
                !qr(sharpened, qr_frontend::kPlainContrast, rescue.sharpened_effort))
                qr(sharpened, qr_frontend::kLowContrast, multiformat::ScanDepth::Quick);
        }
    }
    const std::uint64_t longest = std::max(gray.width, gray.height);
    for (const std::uint64_t target : rescue.scaled_targets) {
        if (any_detection(scans)) return;
        if (longest > target)
            scans.push_back(
                scaled_matrix_retry(mode, gray.pixels, gray.width, gray.height, target, kRescueEffort));
    }
    if (!rescue.equalized_and_inverted || !full_resolution || any_detection(scans)) return;
    const auto equalized = signal_recovery::equalize(gray.pixels);
    if (!std::equal(equalized.begin(), equalized.end(), gray.pixels.begin(), gray.pixels.end()) &&
        qr(equalized, qr_frontend::kPlainContrast, kRescueEffort))
        return;
    // 255 − v never equals v, so the inverted image always differs and is always scanned.
    std::vector<std::uint8_t> inverted(gray.pixels.size());
    std::transform(gray.pixels.begin(), gray.pixels.end(), inverted.begin(),
                   [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); });
    qr(inverted, qr_frontend::kPlainContrast, kRescueEffort);
}

}  // namespace

std::vector<multiformat::Scan> recover_matrix(const signal_recovery::Mode& stage, std::span<const std::uint8_t> gray,
                                              std::uint64_t width, std::uint64_t height, std::uint32_t mask,
                                              std::uint32_t group, multiformat::Scan& scan) {
    std::vector<multiformat::Scan> repairs;
    std::uint64_t samples = stage.sample_budget;
    std::uint64_t pixels = stage.pixel_budget;
    if (mask & format::Aztec) matrix_grid::resolve_runes(gray, width, height, scan, samples);
    const auto& regions = scan.regions;
    // With no detection at all, one requested region is enough.
    if (std::any_of(regions.begin(), regions.end(), [&](const multiformat::regions::Region& r) {
            return requested_bit(r, group) != 0 && !covered_by(r, scan.detections);
        }))
        scan.truncated = true;
    // The eight are counted over every region, those passed over included.
    const std::size_t n = std::min<std::size_t>(regions.size(), kRepairedRegions);
    for (std::size_t i = 0; i < n; ++i) {
        const multiformat::regions::Region& region = regions[i];
        const std::uint32_t bit = requested_bit(region, group);
        if (bit == 0 || covered_by(region, scan.detections) || covered_by(region, repairs)) continue;
        const std::span<const multiformat::regions::Region> one(&region, 1);
        if (samples > 0 && bit != format::QRCode)
            repairs.push_back(matrix_grid::recover(gray, width, height, bit, one, samples));
        if (pixels > 0 && !covered_by(region, repairs)) {
            auto retried = signal_recovery::region_retries(stage, gray, width, height, bit, one, pixels);
            for (auto& r : retried) repairs.push_back(std::move(r));
        }
    }
    return repairs;
}

std::vector<std::uint64_t> sample_indices(std::uint64_t src, std::uint64_t dst) {
    std::vector<std::uint64_t> out(dst);
    if (src == 0) return out;
    // 128-bit products: a long side times a copy index overflows 64 bits only for absurd sizes,
    // but the index must never wrap.
    for (std::uint64_t i = 0; i < dst; ++i) {
        const auto at = (static_cast<unsigned __int128>(2 * i + 1) * src) / (2 * static_cast<unsigned __int128>(dst));
        out[i] = std::min<std::uint64_t>(src - 1, static_cast<std::uint64_t>(at));
    }
    return out;
}

std::array<Group, 2> format_groups(const FrontMode& mode, std::uint32_t selection, std::uint8_t addon_policy) noexcept {
    const std::uint32_t other = selection & kMatrix;
    return {{
        {selection & (addon_policy == 0 ? mode.linear_group_without_addons : format::Set::kLinear),
         addon_policy == 0 ? mode.linear_effort_without_addons : mode.linear_effort_with_addons},
        {other, (selection & format::QRCode) != 0 ? mode.other_effort_with_qr : mode.other_effort_without_qr},
    }};
}

GroupScanner group_scanner(std::uint32_t word) noexcept {
    if ((word & ~kMatrixCompanions) == format::Aztec) return GroupScanner::Matrix;
    if (word == format::QRCode) return GroupScanner::Qr;
    return GroupScanner::Driver;
}

multiformat::Scan scan_group(const FrontMode& mode, std::span<const std::uint8_t> gray, std::uint64_t width,
                             std::uint64_t height, std::uint32_t word, multiformat::ScanDepth effort,
                             multiformat::MatrixMemo* memo) {
    switch (group_scanner(word)) {
        case GroupScanner::Matrix:
            return matrix_frontend::scan(*mode.matrix, gray, width, height, word, effort, memo);
        case GroupScanner::Qr: {
            multiformat::Scan scan;
            qr_frontend::scan_impl(*mode.qr, scan, gray, width, height, qr_frontend::kPlainContrast, effort);
            return scan;
        }
        case GroupScanner::Driver: break;
    }
    return multiformat::scan_observed(gray, width, height, word, effort, memo);
}

Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const FrontMode& mode,
                                                                         const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         std::vector<std::uint8_t>& buffer,
                                                                         multiformat::MatrixMemo* memo) {
    std::vector<multiformat::Scan> scans;
    const std::uint32_t selection = addon_policy == 0 ? mask & ~kRetailPipeline : mask;
    if (selection == 0) return scans;
    auto plane = gray_image(image, buffer);
    if (!plane) return unexpected(plane.error());
    const Gray gray{*plane, image.width, image.height};

    std::optional<fast_sparse::Prepared> sparse;
    if (mode.sparse_crop &&
        ((selection & ~format::Set::kLinear) != 0 ||
         (addon_policy == 0 && (selection & fast_sparse::kSparseLinear) != 0)))
        sparse.emplace(gray.pixels, gray.width, gray.height);

    const auto groups = format_groups(mode, selection, addon_policy);
    const std::uint32_t other = groups[1].symbologies;
    for (const Group& group : groups) {
        const std::uint32_t g = group.symbologies;
        if (g == 0) continue;
        const std::uint32_t word = g | std::uint32_t{addon_policy} << 15;
        const bool via_crop = sparse && sparse->has_crop() &&
                              (g == other || (addon_policy == 0 && g > kBelowCodabar));
        multiformat::Scan first = via_crop ? sparse->scan(mode, g, group.effort)
                                           : scan_group(mode, gray.pixels, gray.width, gray.height, word, group.effort,
                                                        memo);
        std::vector<multiformat::Scan> retries;
        if (addon_policy == 0 && g == mask && first.detections.empty())
            retry_empty(mode, gray, g, group.effort, first, retries);
        std::vector<multiformat::Scan> repairs;
        if (addon_policy == 0 && g == other && mode.recovery)
            repairs = recover_matrix(*mode.recovery, gray.pixels, gray.width, gray.height, mask, g, first);
        std::optional<multiformat::Scan> grid;
        if (g == format::QRCode && !first.regions.empty()) {
            // What this group found so far: the retries', its own scan's, the repairs'. The grid
            // recovery only asks whether some detection covers a region, so their order is free.
            std::vector<const multiformat::Detection*> found;
            auto note = [&](const multiformat::Scan& s) {
                for (const auto& d : s.detections) found.push_back(&d);
            };
            for (const auto& s : retries) note(s);
            note(first);
            for (const auto& s : repairs) note(s);
            grid = qr_grid::recover(*mode.qr_grid, gray.pixels, gray.width, gray.height, first, found);
        }
        scans.push_back(std::move(first));
        for (auto& retry : retries) scans.push_back(std::move(retry));
        if (grid) scans.push_back(std::move(*grid));
        for (auto& repair : repairs) scans.push_back(std::move(repair));
    }
    if (mode.qr_rescue && addon_policy == 0 && mask == format::QRCode) qr_rescue(mode, *mode.qr_rescue, gray, scans);
    return scans;
}

Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         engine::Mode mode,
                                                                         std::vector<std::uint8_t>& gray,
                                                                         multiformat::MatrixMemo* memo) {
    const FrontMode* front = front_mode(mode);
    ensure(front != nullptr, "additional-format scan of a mode without a front record");
    return scan_additional(*front, image, mask, addon_policy, gray, memo);
}

}  // namespace brontive::formats
