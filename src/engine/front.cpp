/*
 * Picks the front settings for the scanner's effort mode and runs the front with them, returning
 * its scan or sampling error unchanged.
 */
#include "engine/front.h"

#include "engine/formats/front.h"
#include "support/error.h"

namespace brontive::formats {

Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(engine::Scanner& engine,
                                                                           const sampling::ImageView& image,
                                                                           std::uint32_t flags, std::uint32_t mask,
                                                                           std::uint8_t addon_policy) {
    const FrontMode* mode = front_mode(engine.mode);
    // The lookup gives null for a mode it doesn't know, so this check must precede the
    // dereference.
    ensure(mode != nullptr, "scanner of an unknown effort mode");
    return run_front(*mode, engine, image, flags, mask, addon_policy);
}

}  // namespace brontive::formats
