// The engine's entry for one image: the engine flag word, and the front of the scanner's effort
// mode (engine/formats/front.h), which serves every request of that mode.
#pragma once

#include <cstdint>

#include "core/sampling/image_view.h"
#include "engine/entry/scanner.h"
#include "support/expected.h"
#include "support/types.h"

namespace brontive::formats {

// Engine flag word: each switch is bit 0 of one byte. These make a word; code that reads one
// asks engine::flags_of (engine/pipeline/result.h) for the switches by name.
inline constexpr std::uint32_t kFlagUnbounded = 0x1;
inline constexpr std::uint32_t kFlagMultiple = 0x100;
inline constexpr std::uint32_t kFlagKeepRegions = 0x10000;
inline constexpr std::uint32_t kFlagInspect = 0x1000000;

Expected<types::EngineScan, sampling::Error> scan_formats_typed_with_addons(engine::Scanner& engine,
                                                                           const sampling::ImageView& image,
                                                                           std::uint32_t flags, std::uint32_t mask,
                                                                           std::uint8_t addon_policy);

}  // namespace brontive::formats
