#include "engine/additional.h"

#include "engine/gray.h"
#include "multiformat/format_bits.h"
#include "multiformat/scan.h"

namespace brontive::formats {

Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         engine::Mode mode,
                                                                         std::vector<std::uint8_t>& gray) {
    namespace bits = multiformat::format_bits;
    if (addon_policy == 0) mask &= ~(bits::kEan13 | bits::kUpcA);
    std::vector<multiformat::Scan> scans;
    if (mask == 0) return scans;
    auto plane = gray_image(image, gray);
    if (!plane) return unexpected(plane.error());
    const std::uint32_t word = mask | std::uint32_t{addon_policy} << 15;
    scans.push_back(multiformat::scan_observed(*plane, image.width, image.height, word,
                                               static_cast<std::uint64_t>(mode)));
    return scans;
}

}  // namespace brontive::formats
