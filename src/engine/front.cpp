#include "engine/front.h"

#include <nlohmann/json.hpp>

#include "engine/finish.h"
#include "engine/gray.h"
#include "engine/read.h"
#include "multiformat/scan.h"

namespace brontive::formats {

// Interim front until the effort modes' own pipelines are wired in: the whole selection goes to
// the multi-format driver on the gray image, with more effort in the higher modes. For an
// inspection it reports an empty object.
Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(engine::Scanner& engine,
                                                                           const sampling::ImageView& image,
                                                                           std::uint32_t flags, std::uint32_t mask,
                                                                           std::uint8_t addon_policy) {
    types::EngineScan scan;
    if (flags & kFlagInspect) scan.report = std::make_shared<const nlohmann::json>(nlohmann::json::object());

    auto gray = gray_image(image, engine.gray);
    if (!gray) return unexpected(gray.error());
    const std::uint32_t word = mask | std::uint32_t{addon_policy} << 15;
    auto found = multiformat::scan_observed(*gray, image.width, image.height, word,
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
