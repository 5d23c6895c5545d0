/*
 * Unpacks a configuration word, checks an image's memory layout and runs one timed scan through
 * the engine. A bad layout is turned away before the engine is given the image; otherwise run
 * moves the engine's findings into a result and adds the size, mode and elapsed time.
 * scan_with_options takes the same path and keeps just the barcodes.
 */
#include "api/scanner.h"

#include <chrono>
#include <limits>
#include <string>

#include "engine/entry/front.h"

namespace brontive::api {

// For 0x0000010200000005 the format mask is 5, the mode 2 and the add-on policy 1; the narrowing
// casts drop the higher bits.
Scanner::Scanner(std::uint64_t config)
    : engine_(static_cast<engine::Mode>((config >> 32) & 0xFF)),
      formats_(static_cast<std::uint32_t>(config)),
      mode_(static_cast<std::uint8_t>(config >> 32)),
      ean_addon_policy_(static_cast<std::uint8_t>(config >> 40)) {}

namespace {

// True means overflow, and product then holds the wrapped value, so test the result before using
// it.
bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    return __builtin_mul_overflow(a, b, &product);
}

}  // namespace

const char* check_layout(const sampling::ImageView& image) {
    // The minimum side also keeps height - 1 below from wrapping. The literal is split before the
    // 3 because a hex escape would take in that digit too.
    if (image.width < sampling::kMinScanSide || image.height < sampling::kMinScanSide ||
        !sampling::pixels_within_limit(image.width, image.height))
        return "dimensions must be at least 3\xC3\x97" "3 and at most 32 megapixels";
    std::uint64_t row = 0;
    if (mul_overflows(image.width, image.channels, row)) return "row size overflow";
    if (image.stride < row) return "stride is smaller than a pixel row";
    std::uint64_t body = 0;
    std::uint64_t layout = 0;
    // The last row needs no padding after it: width 100, 3 channels, stride 320 and height 50 need
    // 49 * 320 + 300 = 15980 bytes, not 16000.
    if (mul_overflows(image.height - 1, image.stride, body) || __builtin_add_overflow(body, row, &layout))
        return "buffer size overflow";
    if (layout > sampling::kMaxLayoutBytes || image.length < layout)
        return "buffer is too short or exceeds the 128 MiB layout limit";
    return nullptr;
}

Expected<types::InspectionResult, types::Error> Scanner::run(const sampling::ImageView& image, bool has_override,
                                                             std::uint32_t override_mask, bool inspect) {
    const auto start = std::chrono::steady_clock::now();
    if (const char* message = check_layout(image)) return unexpected(types::Error::image(message));

    // has_override decides, not the mask's value, so an override of 0 is passed on as 0.
    const std::uint32_t selection = has_override ? override_mask : formats_;
    const std::uint32_t flags =
        formats::kFlagMultiple | formats::kFlagKeepRegions | (inspect ? formats::kFlagInspect : 0u);
    auto scan = formats::scan_formats_typed_with_addons(engine_, image, flags, selection, ean_addon_policy_);
    if (!scan) return unexpected(types::Error::engine(std::string("invalid sampler ") +
                                                      std::string(sampling::error_name(scan.error()))));

    types::InspectionResult result;
    result.barcodes = std::move(scan->barcodes);
    result.undecoded = std::move(scan->undecoded);
    result.diagnostics.report = std::move(scan->report);
    result.diagnostics.width = image.width;
    result.diagnostics.height = image.height;
    result.diagnostics.mode = mode_;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    // For example, 1250000000 ns becomes 1 s and 250000000 ns.
    result.diagnostics.elapsed.seconds = static_cast<std::uint64_t>(ns / 1000000000);
    result.diagnostics.elapsed.nanoseconds = static_cast<std::uint32_t>(ns % 1000000000);
    return result;
}

Expected<std::vector<types::Barcode>, types::Error> Scanner::scan_with_options(const sampling::ImageView& image,
                                                                               bool has_override,
                                                                               std::uint32_t override_mask) {
    auto result = run(image, has_override, override_mask, kScanOnly);
    if (!result) return unexpected(result.error());
    return std::move(result->barcodes);
}

}  // namespace brontive::api
