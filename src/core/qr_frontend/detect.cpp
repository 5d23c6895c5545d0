#include "core/qr_frontend/detect.h"

#include "multiformat/qr_detect/variants.h"

namespace brontive::qr_frontend::qr_detect {

std::pair<std::vector<multiformat::Detection>, bool> detect_with_recovery(
    std::uint64_t width, std::uint64_t height, multiformat::regions::Regions& regions,
    binarization::Images& images, std::size_t t_from, std::size_t t_to, bool curved) {
    auto offered = [&](std::size_t t) {
        if (t < 4) return true;
        const bool dark = images.has_qr_contrast();
        return t < 6 ? dark : images.light_split().present();
    };
    // The two-finder recovery's header test reads "outside" off the image, as every other
    // header test of the detector does, rather than a light module.
    constexpr multiformat::qr_detect::VariantWalk kWalk{
        .two_finder_header = multiformat::qr_detect::partial::HeaderOutside::kOutside,
        .alignment_needs_centre_check = true,
        .decode_returns_unused_attempts = true,
        .single_check_after_every_finder = true};
    return multiformat::qr_detect::detect_variants(
        width, height, regions, images, t_from, t_to, curved, offered,
        [&] { return images.zero_equals_one(); }, kWalk);
}

}  // namespace brontive::qr_frontend::qr_detect
