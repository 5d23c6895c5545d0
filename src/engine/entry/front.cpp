#include "engine/entry/front.h"

#include <optional>
#include <vector>

#include "engine/entry/contrast_channel.h"
#include "engine/entry/enlarged_regions.h"
#include "engine/formats/front.h"
#include "engine/roads/gray.h"
#include "engine/signal_recovery/filters.h"
#include "support/error.h"
#include "support/format.h"

namespace brontive::formats {
namespace {

// A bar code that a filtered or single-channel image gives on one line alone stands on too
// little: the blur that calms the noise also softens the narrow bars, the stretch of one channel
// raises its noise with its bars, and one line may join them wrongly.
constexpr std::uint64_t kRetryLinearSupport = 2;

// The mode's front over `plane`, a gray image of the source's size (so outlines need no mapping
// back): its outcome, without bar codes that stand on one line, where it read something.
std::optional<types::EngineScan> rescan(const FrontMode& mode, engine::Scanner& engine,
                                        const sampling::ImageView& image, const std::vector<std::uint8_t>& plane,
                                        std::uint32_t flags, std::uint32_t mask, std::uint8_t addon_policy) {
    if (plane.empty()) return std::nullopt;
    const sampling::ImageView view{plane.data(), plane.size(), image.width, image.height, 1, image.width};
    auto retry = run_front(mode, engine, view, flags, mask, addon_policy);
    if (!retry) return std::nullopt;
    std::erase_if(retry->barcodes, [](const types::Barcode& b) {
        return (b.format & format::Set::kLinear) != 0 && b.support < kRetryLinearSupport;
    });
    if (retry->barcodes.empty()) return std::nullopt;
    return std::move(*retry);
}

// The mode's scan, then, where it read nothing on a noisy image, the same scan of the gray image
// smoothed; its outcome replaces the first only when it read something. Where the first left a
// retail read without an add-on because the noise hid the symbol from the add-on search's lines,
// the smoothed scan's add-on of that symbol is lent to it.
Expected<types::EngineScan, sampling::Error> scan_with_noisy_retry(const FrontMode& mode, engine::Scanner& engine,
                                                                   const sampling::ImageView& image,
                                                                   std::uint32_t flags, std::uint32_t mask,
                                                                   std::uint8_t addon_policy) {
    auto first = run_front(mode, engine, image, flags, mask, addon_policy);
    if (!first || mode.noisy_retry_level == 0) return first;
    const bool unread = first->barcodes.empty();
    if (!unread && !first->add_on_unseen) return first;
    std::vector<std::uint8_t> buffer;
    const auto gray = gray_image(image, buffer);
    if (!gray) return first;
    if (signal_recovery::noise_level(*gray, image.width, image.height) < mode.noisy_retry_level) return first;
    auto retry = rescan(mode, engine, image, signal_recovery::smooth(*gray, image.width, image.height), flags,
                        mask, addon_policy);
    if (!retry) return first;
    if (unread) *first = std::move(*retry);
    else lend_add_ons(*first, std::move(*retry));
    return first;
}

}  // namespace

Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(engine::Scanner& engine,
                                                                           const sampling::ImageView& image,
                                                                           std::uint32_t flags, std::uint32_t mask,
                                                                           std::uint8_t addon_policy) {
    const FrontMode* mode = front_mode(engine.mode);
    ensure(mode != nullptr, "scanner of an unknown effort mode");
    auto scan = scan_with_noisy_retry(*mode, engine, image, flags, mask, addon_policy);
    if (scan) read_enlarged_regions(*mode, engine, image, flags, mask, addon_policy, *scan);
    // Last, a colour image still unread is looked at once in its channel of most bar contrast.
    if (scan && scan->barcodes.empty()) {
        auto retry = rescan(*mode, engine, image, contrast_channel(image, mode->channel_gain_percent), flags, mask,
                            addon_policy);
        if (retry) *scan = std::move(*retry);
    }
    return scan;
}

}  // namespace brontive::formats
