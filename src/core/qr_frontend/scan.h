// The QR Code reader of each detection core: a pass plan over the frame's binary variants,
// chosen by a low-contrast switch and a scan depth, a second pass over a sharpened copy at the
// deeper ones, and the merge of the passes into one scan without repeated symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/sampling/mode.h"
#include "multiformat/detections/detection.h"
#include "multiformat/scan/depth.h"

namespace brontive::qr_frontend {

// What differs between the cores' QR readers: only whether the entry takes the low-contrast
// switch (the low core's entry always scans with it off).
struct CoreMode {
    sampling::Effort effort;
    bool low_contrast_switch;
};

// One detector pass: variants [first, end) with or without the bent-symbol recovery.
struct Pass {
    std::size_t first = 0;
    std::size_t end = 0;
    bool curved = false;
};

struct Plan {
    Pass frame;
    std::optional<Pass> sharpened;  // only for frames of at most kMaxSharpenedPixels
};

inline constexpr std::uint64_t kMaxSharpenedPixels = 1u << 20;

// Low contrast: the sub-threshold variants 4 … 7 alone. Otherwise variants 0 … 3 at Quick and
// Standard, 0 … 5 with a sharpened pass from Thorough, both bent-aware at Exhaustive.
Plan plan(bool low_contrast, multiformat::ScanDepth effort, std::uint64_t pixels) noexcept;

// The scan of one gray frame (width × height bytes in rows of `width`; extra bytes are not
// read). A zero side, a size that overflows or a buffer shorter than the frame gives an empty
// scan. The low-contrast switch is taken only by a core whose record has it; asking another is
// an internal invariant failure.
void scan_impl(const CoreMode& mode, multiformat::Scan& out, std::span<const std::uint8_t> gray,
               std::uint64_t width, std::uint64_t height, bool low_contrast, multiformat::ScanDepth effort);
// scan_impl's low_contrast by name.
inline constexpr bool kLowContrast = true;
inline constexpr bool kPlainContrast = false;

// The low core's entry: the scan with the switch off.
multiformat::Scan scan_with_effort(std::span<const std::uint8_t> gray, std::uint64_t width,
                                   std::uint64_t height, multiformat::ScanDepth effort);

}  // namespace brontive::qr_frontend
