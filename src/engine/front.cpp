#include "engine/front.h"

#include <nlohmann/json.hpp>

#include "core/qr_frontend/scan.h"
#include "engine/finish.h"
#include "engine/formats/front.h"
#include "engine/gray.h"
#include "engine/matrix_frontend/scan.h"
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

namespace bits = multiformat::format_bits;

// Aztec with nothing beside it but the other matrix symbologies and PDF417.
bool matrix_selection(std::uint32_t mask) noexcept {
    return (mask & ~(bits::kQrCode | bits::kDataMatrix | bits::kPdf417 | bits::kMaxiCode)) ==
           bits::kAztec;
}

// Such a selection goes to the mode's matrix front end, as the additional-format scan of each
// mode sends it: the mode's QR Code pass when QR Code is selected, the plain one otherwise.
multiformat::Scan scan_matrix(engine::Mode mode, std::span<const std::uint8_t> gray,
                              std::uint64_t width, std::uint64_t height, std::uint32_t mask) {
    const std::uint64_t effort = (mask & bits::kQrCode) ? static_cast<std::uint64_t>(mode) : 1;
    return matrix_frontend::scan(matrix_frontend::mode_of(mode), gray, width, height, mask, effort);
}

}  // namespace

// Interim front until the effort modes' own pipelines are wired in: the whole selection goes to
// the multi-format driver on the gray image, with more effort in the higher modes (QR Code
// alone goes to the core's QR reader, Aztec among matrix symbologies to the matrix front end).
// For an inspection it reports an empty object.
Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(engine::Scanner& engine,
                                                                           const sampling::ImageView& image,
                                                                           std::uint32_t flags, std::uint32_t mask,
                                                                           std::uint8_t addon_policy) {
    if (const FrontMode* own = front_mode(engine.mode))
        return scan_formats_typed_with_addons(*own, engine, image, flags, mask, addon_policy);
    auto gray = gray_image(image, engine.gray);
    if (!gray) return unexpected(gray.error());
    const std::uint32_t word = mask | std::uint32_t{addon_policy} << 15;
    auto found = mask == bits::kQrCode ? scan_qr_alone(engine.mode, *gray, image.width, image.height)
                 : matrix_selection(mask)
                     ? scan_matrix(engine.mode, *gray, image.width, image.height, mask)
                     : multiformat::scan_observed(*gray, image.width, image.height, word,
                                                  static_cast<std::uint64_t>(engine.mode));

    std::vector<read::Read> reads;
    std::vector<read::Region> regions;
    for (auto& detection : found.detections) reads.push_back(read::Read::additional(std::move(detection)));
    const bool keep_regions = (flags & kFlagKeepRegions) != 0;
    if (keep_regions)
        for (auto& region : found.regions) regions.push_back(read::Region::candidate(std::move(region)));
    if (addon_policy == 2) require_supplement(reads, regions, keep_regions);

    auto scan = typed_result(std::move(reads), regions, false, std::nullopt);
    // This road writes no report content yet: an inspection gets an empty object.
    if (scan && (flags & kFlagInspect) != 0)
        scan->report = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    return scan;
}

}  // namespace brontive::formats
