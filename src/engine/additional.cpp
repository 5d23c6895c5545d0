/*
 * The selected symbologies are scanned on one gray plane in two groups, linear first and the rest
 * second, each with its own effort. A group's first scan can be followed by retries if it found
 * nothing, by recovery of candidate regions that no detection explains, and by a grid pass for QR
 * Code alone, which is given what the group found before it. Results are appended as first scan,
 * retries, grid, repairs. A last pass over the collected scans is reserved for a QR-only request.
 * The gray view may lie in the caller's buffer, which must stay unchanged until scanning ends.
 */
#include "engine/additional.h"

#include <algorithm>
#include <optional>

#include "engine/fast_sparse/prepared.h"
#include "engine/gray.h"
#include "engine/matrix_grid/grid.h"
#include "engine/signal_recovery/filters.h"
#include "multiformat/format_bits.h"
#include "multiformat/scan.h"
#include "support/error.h"

namespace brontive::formats {
namespace {

namespace bits = multiformat::format_bits;

constexpr std::uint32_t kRetailPipeline = bits::kEan13 | bits::kUpcA;
// QR Code, Data Matrix, PDF417 and MaxiCode: what may accompany Aztec into the matrix front.
constexpr std::uint32_t kMatrixCompanions = bits::kQrCode | bits::kDataMatrix | bits::kPdf417 | bits::kMaxiCode;
// Images whose longer side exceeds this are retried reduced when a QR Code or MaxiCode
// selection found nothing.
constexpr std::uint64_t kDownscaleAbove = 1920;
// Targets are the longer side of the reduced copy in pixels; the MaxiCode ones are both scanned,
// in this order.
constexpr std::uint64_t kQrTarget = 960;
constexpr std::uint64_t kMaxiCodeTargets[] = {1600, 1200};
constexpr std::uint64_t kQrRetryEffort = 2;
// The recovery stage repairs at most the first eight candidates of a scan.
constexpr std::size_t kRepairedRegions = 8;
// Limits on width times height: 2097152 equals 2048 x 1024, above which the final QR pass does
// nothing, and 262144 equals 512 x 512, above which it leaves out the sharpened scans.
constexpr std::uint64_t kFinalQrMaxPixels = 2097152;
constexpr std::uint64_t kFinalQrSharpenedMaxPixels = 262144;
// A linear group above this holds Codabar, Code 93, DataBar or DataBar Expanded.
constexpr std::uint32_t kBelowCodabar = 0x7F;

// Borrowed view of a packed one-channel image: row y starts at y * width, and the pixels must
// outlive the view.
struct Gray {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width;
    std::uint64_t height;
};

// The selection scanned again on a copy whose longer side is `target`, with every corner mapped
// back to the image. The copy's scan counts as truncated.
multiformat::Scan downscaled(const FrontMode& mode, const Gray& gray, std::uint64_t target, std::uint32_t word,
                             std::uint64_t effort) {
    // Both sides are rounded to nearest and kept at 3 or more. For 4000 x 3000 and target 960 the
    // copy is 960 x 720; for 4000 x 10 the height works out as 11600 / 4000 = 2 and is raised to
    // 3. An empty image would divide by zero, but callers come here only with a side above
    // `kDownscaleAbove`.
    const std::uint64_t longest = std::max(gray.width, gray.height);
    const std::uint64_t w = std::max<std::uint64_t>(3, (target * gray.width + longest / 2) / longest);
    const std::uint64_t h = std::max<std::uint64_t>(3, (target * gray.height + longest / 2) / longest);
    const auto columns = sample_indices(gray.width, w);
    const auto rows = sample_indices(gray.height, h);
    std::vector<std::uint8_t> reduced(w * h);
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* src = gray.pixels.data() + rows[y] * gray.width;
        for (std::uint64_t x = 0; x < w; ++x) reduced[y * w + x] = src[columns[x]];
    }
    multiformat::Scan scan = scan_group(mode, reduced, w, h, word, effort);
    // One factor per axis, since rounding and the minimum of 3 can make them differ: 4000 x 10
    // reduced to 960 x 3 gives about 4.17 across and 3.33 down.
    const float fx = static_cast<float>(gray.width) / static_cast<float>(w);
    const float fy = static_cast<float>(gray.height) / static_cast<float>(h);
    // Corners are stored as alternating x and y. Detections and regions both need mapping, because
    // a retry's results are used side by side with those of the full-size scan.
    auto scale = [&](multiformat::Quad& quad) {
        for (std::size_t i = 0; i < quad.size(); i += 2) {
            quad[i] *= fx;
            quad[i + 1] *= fy;
        }
    };
    for (auto& d : scan.detections) scale(d.polygon);
    for (auto& r : scan.regions) scale(r.quad);
    scan.truncated = true;
    return scan;
}

// Retries of a selection of one symbology whose scan found nothing.
void retry_empty(const FrontMode& mode, const Gray& gray, std::uint32_t group, std::uint64_t effort,
                 const multiformat::Scan& first, std::vector<multiformat::Scan>& retries) {
    const bool large = std::max(gray.width, gray.height) > kDownscaleAbove;
    // Independent of `single_symbology_retries`, and final: a large QR Code image gets the reduced
    // copy in place of the retry at `kQrRetryEffort` below.
    if (group == bits::kQrCode && large) {
        retries.push_back(downscaled(mode, gray, kQrTarget, group, effort));
        return;
    }
    if (!mode.single_symbology_retries) return;
    if (group == bits::kMaxiCode && large) {
        for (std::uint64_t target : kMaxiCodeTargets) retries.push_back(downscaled(mode, gray, target, group, effort));
    } else if (group == bits::kQrCode) {
        // Both conditions are needed: a scan that was not truncated, or that left no candidate
        // region, is not repeated.
        if (first.truncated && !first.regions.empty())
            retries.push_back(scan_group(mode, gray.pixels, gray.width, gray.height, group, kQrRetryEffort));
    } else if (group == bits::kDataBar) {
        // Prepared afresh from the full image, so this retry also works in modes where
        // `sparse_crop` is off.
        const fast_sparse::Prepared prepared(gray.pixels, gray.width, gray.height);
        retries.push_back(prepared.scan(mode, bits::kDataBar, 0));
    }
}


// The symbology bit of a candidate region that the recovery stage repairs, when the group holds
// that symbology; 0 for every other region.
std::uint32_t requested_bit(const multiformat::regions::Region& region, std::uint32_t group) {
    std::uint32_t bit = 0;
    if (region.name == "Aztec") bit = bits::kAztec;
    else if (region.name == "DataMatrix") bit = bits::kDataMatrix;
    else if (region.name == "QRCode") bit = bits::kQrCode;
    return bit & group;
}

// The format has to match as well as the outline: an Aztec detection lying over a QR Code region
// does not explain that region.
bool covered_by(const multiformat::regions::Region& region, std::span<const multiformat::Detection> detections) {
    return std::any_of(detections.begin(), detections.end(), [&](const multiformat::Detection& d) {
        return d.format == region.name && signal_recovery::covered(region.quad, d.polygon);
    });
}

bool covered_by(const multiformat::regions::Region& region, const std::vector<multiformat::Scan>& scans) {
    return std::any_of(scans.begin(), scans.end(),
                       [&](const multiformat::Scan& s) { return covered_by(region, s.detections); });
}

// The matrix recovery stage of the other group: Aztec runes resolved in place, then each of the
// first eight candidate regions that no detection explains re-sampled on module grids and
// retried on enhanced crops, all within the stage's two budgets.
void recover_matrix(const signal_recovery::Mode& stage, const Gray& gray, std::uint32_t mask, std::uint32_t group,
                    multiformat::Scan& scan, std::vector<multiformat::Scan>& repairs) {
    // Local copies, so each call starts from the stage's full budgets. Runes and module grids
    // share the samples; the enhanced crops have the pixels to themselves.
    std::uint64_t samples = stage.sample_budget;
    std::uint64_t pixels = stage.pixel_budget;
    // Runs before coverage is tested, because it works on `scan` itself, whose detections decide
    // which regions still count as unexplained.
    if (mask & bits::kAztec) matrix_grid::resolve_runes(gray.pixels, gray.width, gray.height, scan, samples);
    const auto& regions = scan.regions;
    // Judged over all regions, beyond the first eight too, and before repair: the mark stays even
    // when a repair then reads the region.
    if (std::any_of(regions.begin(), regions.end(), [&](const multiformat::regions::Region& r) {
            return requested_bit(r, group) != 0 && !covered_by(r, scan.detections);
        }))
        scan.truncated = true;
    const std::size_t n = std::min<std::size_t>(regions.size(), kRepairedRegions);
    for (std::size_t i = 0; i < n; ++i) {
        const multiformat::regions::Region& region = regions[i];
        const std::uint32_t bit = requested_bit(region, group);
        // `repairs` grows during the loop, so a region already covered by an earlier repair of the
        // same format costs no further budget.
        if (bit == 0 || covered_by(region, scan.detections) || covered_by(region, repairs)) continue;
        const std::span<const multiformat::regions::Region> one(&region, 1);
        // QR Code regions go straight to the enhanced crops. Their grid pass is `qr_grid` in
        // `scan_additional`, which runs only when the group is QR Code alone.
        if (samples > 0 && bit != bits::kQrCode)
            repairs.push_back(matrix_grid::recover(gray.pixels, gray.width, gray.height, bit, one, samples));
        // Coverage is checked again because the grid step just above may have read this region.
        if (pixels > 0 && !covered_by(region, repairs)) {
            auto retried = signal_recovery::region_retries(stage, gray.pixels, gray.width, gray.height, bit, one, pixels);
            for (auto& r : retried) repairs.push_back(std::move(r));
        }
    }
}

// The last look at a QR-only image in which nothing at all was found: its low-contrast variants,
// and a small image sharpened, plain and for low contrast.
void final_qr_pass(const FrontMode& mode, const Gray& gray, std::vector<multiformat::Scan>& scans) {
    const std::uint64_t pixels = gray.width * gray.height;
    if (pixels > kFinalQrMaxPixels) return;
    if (std::any_of(scans.begin(), scans.end(),
                    [](const multiformat::Scan& s) { return !s.detections.empty() || !s.regions.empty(); }))
        return;
    // With nothing but 0 and 255 in the image there is no low contrast to bring out. An empty
    // image passes this test as well and ends here.
    if (std::all_of(gray.pixels.begin(), gray.pixels.end(), [](std::uint8_t v) { return v == 0 || v == 255; }))
        return;
    // The dimensions are those of `gray`, so an image passed in must have the same size.
    auto qr = [&](std::span<const std::uint8_t> image, bool low_contrast, std::uint64_t effort) {
        multiformat::Scan scan;
        qr_frontend::scan_impl(*mode.qr, scan, image, gray.width, gray.height, low_contrast, effort);
        return scan;
    };
    scans.push_back(qr(gray.pixels, true, 0));
    if (!scans.back().detections.empty() || pixels > kFinalQrSharpenedMaxPixels) return;
    const std::vector<std::uint8_t> sharpened = signal_recovery::sharpen(gray.pixels, gray.width, gray.height, 2);
    // If sharpening changed no pixel, there is no new image to scan.
    if (std::equal(sharpened.begin(), sharpened.end(), gray.pixels.begin(), gray.pixels.end())) return;
    scans.push_back(qr(sharpened, false, 1));
    if (scans.back().detections.empty()) scans.push_back(qr(sharpened, true, 0));
}

}  // namespace

std::vector<std::uint64_t> sample_indices(std::uint64_t src, std::uint64_t dst) {
    std::vector<std::uint64_t> out(dst);
    // The result is then `dst` zeros; going on would wrap `src - 1` around.
    if (src == 0) return out;
    // 128-bit products: a long side times a copy index overflows 64 bits only for absurd sizes,
    // but the index must never wrap.
    for (std::uint64_t i = 0; i < dst; ++i) {
        // Takes the source sample under the centre of each copy sample: for src 10 and dst 3 the
        // quotients 10/6, 30/6 and 50/6 give indices 1, 5 and 8.
        const auto at = (static_cast<unsigned __int128>(2 * i + 1) * src) / (2 * static_cast<unsigned __int128>(dst));
        out[i] = std::min<std::uint64_t>(src - 1, static_cast<std::uint64_t>(at));
    }
    return out;
}

multiformat::Scan scan_group(const FrontMode& mode, std::span<const std::uint8_t> gray, std::uint64_t width,
                             std::uint64_t height, std::uint32_t word, std::uint64_t effort) {
    // True when Aztec is selected with nothing but companions beside it. Any linear bit, or a
    // nonzero add-on policy in the upper bits, survives the mask and leads to the general driver.
    if ((word & ~kMatrixCompanions) == bits::kAztec)
        return matrix_frontend::scan(*mode.matrix, gray, width, height, word, effort);
    if (word == bits::kQrCode) {
        multiformat::Scan scan;
        qr_frontend::scan_impl(*mode.qr, scan, gray, width, height, false, effort);
        return scan;
    }
    return multiformat::scan_observed(gray, width, height, word, effort);
}

Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const FrontMode& mode,
                                                                         const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         std::vector<std::uint8_t>& buffer) {
    std::vector<multiformat::Scan> scans;
    const std::uint32_t selection = addon_policy == 0 ? mask & ~kRetailPipeline : mask;
    if (selection == 0) return scans;
    auto plane = gray_image(image, buffer);
    if (!plane) return unexpected(plane.error());
    const Gray gray{*plane, image.width, image.height};

    std::optional<fast_sparse::Prepared> sparse;
    // Prepared once for both groups, and only if one of them could use it: the non-linear group,
    // or a linear selection without add-ons that touches `kSparseLinear`.
    if (mode.sparse_crop &&
        ((selection & ~bits::kLinear) != 0 || (addon_policy == 0 && (selection & fast_sparse::kSparseLinear) != 0)))
        sparse.emplace(gray.pixels, gray.width, gray.height);

    const std::uint32_t other = selection & ~bits::kLinear;
    struct Group {
        std::uint32_t symbologies;
        std::uint64_t effort;
    };
    // With policy 0 the mode decides which linear symbologies are scanned here, so a selected one
    // outside its set is passed over. The second group uses effort 0 if QR Code is selected and
    // the mode ties the effort to it, otherwise 1.
    const Group groups[] = {
        {selection & (addon_policy == 0 ? mode.linear_group_without_addons : bits::kLinear),
         addon_policy == 0 ? mode.linear_effort_without_addons : mode.linear_effort_with_addons},
        {other, mode.other_effort_follows_qr && (selection & bits::kQrCode) != 0 ? 0u : 1u},
    };
    for (const Group& group : groups) {
        const std::uint32_t g = group.symbologies;
        if (g == 0) continue;
        const std::uint32_t word = g | std::uint32_t{addon_policy} << 15;
        // The crop scan receives no add-on policy, so linear symbologies may use it only with
        // policy 0. The comparison with 0x7F holds exactly when bit 7 or a higher one is set: 0x81
        // passes, 0x41 does not.
        const bool via_crop = sparse && sparse->has_crop() &&
                              (g == other || (addon_policy == 0 && g > kBelowCodabar));
        multiformat::Scan first = via_crop ? sparse->scan(mode, g, group.effort)
                                           : scan_group(mode, gray.pixels, gray.width, gray.height, word, group.effort);
        std::vector<multiformat::Scan> retries;
        // Compared with the caller's full mask, not the reduced selection: a request for EAN-13
        // and QR Code leaves QR Code alone in its group but gets no retry.
        if (addon_policy == 0 && g == mask && first.detections.empty())
            retry_empty(mode, gray, g, group.effort, first, retries);
        std::vector<multiformat::Scan> repairs;
        if (addon_policy == 0 && g == other && mode.recovery)
            recover_matrix(*mode.recovery, gray, mask, g, first, repairs);
        std::optional<multiformat::Scan> grid;
        if (g == bits::kQrCode && !first.regions.empty()) {
            // What this group found so far: the retries', its own scan's, the repairs'.
            std::vector<const multiformat::Detection*> found;
            auto note = [&](const multiformat::Scan& s) {
                for (const auto& d : s.detections) found.push_back(&d);
            };
            for (const auto& s : retries) note(s);
            note(first);
            for (const auto& s : repairs) note(s);
            grid = qr_grid::recover(*mode.qr_grid, gray.pixels, gray.width, gray.height, first, found);
        }
        // Moved only now, since `found` held pointers to detections inside these scans while the
        // grid pass ran.
        scans.push_back(std::move(first));
        for (auto& retry : retries) scans.push_back(std::move(retry));
        if (grid) scans.push_back(std::move(*grid));
        for (auto& repair : repairs) scans.push_back(std::move(repair));
    }
    if (mode.final_qr_pass && addon_policy == 0 && mask == bits::kQrCode) final_qr_pass(mode, gray, scans);
    return scans;
}

Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         engine::Mode mode,
                                                                         std::vector<std::uint8_t>& gray) {
    const FrontMode* front = front_mode(mode);
    // Has to precede the dereference below, as the lookup can yield null.
    ensure(front != nullptr, "additional-format scan of a mode without a front record");
    return scan_additional(*front, image, mask, addon_policy, gray);
}

}  // namespace brontive::formats
