/*
 * Runs the shared variant search from image 0 over four or six binary images, and supplies the two
 * questions about the image cache that it may ask on the way.
 */
#include "multiformat/qr_detect/detect.h"

#include "multiformat/qr_detect/variants.h"

namespace brontive::multiformat::qr_detect {

std::pair<std::vector<Detection>, bool> detect_with_recovery(std::uint64_t width,
                                                             std::uint64_t height,
                                                             regions::Regions& regions,
                                                             binarization::Images& images,
                                                             bool six_images, bool extended) {
    return detect_variants(
        width, height, regions, images, 0, six_images ? 6 : 4, extended,
        [&](std::size_t t) { return t < 4 || images.has_qr_contrast(); },
        [&] { return images.local_equals_global(); });
}

}  // namespace brontive::multiformat::qr_detect
