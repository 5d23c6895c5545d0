// What a scanner handle names: the configuration chosen at creation and one mode's engine.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/entry/scanner.h"
#include "support/expected.h"
#include "support/types.h"

namespace brontive::api {

// Scanner::run's inspect: the inspection report is made as well.
inline constexpr bool kInspect = true;
inline constexpr bool kScanOnly = false;

class Scanner {
public:
    // config: bits 0-31 format mask, 32-39 mode (0-3), 40-47 add-on policy; checked by the caller.
    explicit Scanner(std::uint64_t config);

    // One scan; needs exclusive use of the scanner.
    Expected<types::InspectionResult, types::Error> run(const sampling::ImageView& image, bool has_override,
                                                        std::uint32_t override_mask, bool inspect);
    Expected<std::vector<types::Barcode>, types::Error> scan_with_options(const sampling::ImageView& image,
                                                                          bool has_override,
                                                                          std::uint32_t override_mask);

    std::uint32_t formats() const { return formats_; }
    std::uint8_t mode() const { return mode_; }
    std::uint8_t ean_addon_policy() const { return ean_addon_policy_; }

private:
    engine::Scanner engine_;
    std::uint32_t formats_;
    std::uint8_t mode_;
    std::uint8_t ean_addon_policy_;
};

// The layout checks of a scan, in order; the message of the first that fails.
const char* check_layout(const sampling::ImageView& image);

}  // namespace brontive::api
