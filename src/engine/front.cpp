#include "engine/front.h"

#include <nlohmann/json.hpp>

#include "core/qr_frontend/scan.h"
#include "engine/ean13_road.h"
#include "engine/finish.h"
#include "engine/gray.h"
#include "engine/read.h"
#include "multiformat/format_bits.h"
#include "multiformat/scan.h"

namespace brontive::formats {

namespace {

// A selection of QR Code alone goes to the core's own QR reader, as the additional-format scan
// of each mode sends it: low contrast off, the mode's effort.
multiformat::Scan scan_qr_alone(engine::Mode mode, std::span<const std::uint8_t> gray,
                                std::uint64_t width, std::uint64_t height) {
    const auto effort = static_cast<std::uint64_t>(mode);
    if (mode == engine::Mode::Low) return qr_frontend::scan_with_effort(gray, width, height, effort);
    multiformat::Scan scan;
    qr_frontend::scan_impl(qr_frontend::core_mode(static_cast<sampling::Effort>(mode)), scan, gray,
                           width, height, false, effort);
    return scan;
}

}  // namespace

// Interim front until the effort modes' own pipelines are wired in: the whole selection goes to
// the multi-format driver on the gray image, with more effort in the higher modes (QR Code
// alone goes to the core's QR reader). For an inspection it reports an empty object.
Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(engine::Scanner& engine,
                                                                           const sampling::ImageView& image,
                                                                           std::uint32_t flags, std::uint32_t mask,
                                                                           std::uint8_t addon_policy) {
    if (engine.mode == engine::Mode::Medium && mask == multiformat::format_bits::kEan13 && addon_policy == 0)
        return scan_ean13(engine, image, flags);

    types::EngineScan scan;
    if (flags & kFlagInspect) scan.report = std::make_shared<const nlohmann::json>(nlohmann::json::object());

    auto gray = gray_image(image, engine.gray);
    if (!gray) return unexpected(gray.error());
    const std::uint32_t word = mask | std::uint32_t{addon_policy} << 15;
    auto found = mask == multiformat::format_bits::kQrCode
                     ? scan_qr_alone(engine.mode, *gray, image.width, image.height)
                     : multiformat::scan_observed(*gray, image.width, image.height, word,
                                                  static_cast<std::uint64_t>(engine.mode));

    std::vector<read::Read> reads;
    std::vector<read::Region> regions;
    for (auto& detection : found.detections) reads.push_back(read::Read::additional(std::move(detection)));
    const bool keep_regions = (flags & kFlagKeepRegions) != 0;
    if (keep_regions)
        for (auto& region : found.regions) regions.push_back(read::Region::candidate(std::move(region)));
    if (addon_policy == 2) require_supplement(reads, regions, keep_regions);

    for (auto& r : reads) {
        auto barcode = std::move(r).into_public();
        if (!barcode) return unexpected(barcode.error());
        scan.barcodes.push_back(std::move(*barcode));
    }
    for (const auto& r : regions) {
        auto region = r.into_public();
        if (!region) return unexpected(region.error());
        scan.undecoded.push_back(*region);
    }
    return scan;
}

}  // namespace brontive::formats
