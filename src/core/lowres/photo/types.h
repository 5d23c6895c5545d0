// Records of the photo recovery: the pixels of a small region in symbol coordinates, the finely
// binned profile built from them, one whole-symbol hypothesis and the result of one patch scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brontive::lowres::photo {

// Thirteen EAN-13 digits, leading digit first.
using Digits = std::array<std::uint8_t, 13>;

// Bins of a profile: 8 per module unit, covering module units -16 to 111.875, so a symbol that
// fills its region (units 0 to 95) lies in bins 128 to 888 with 16 units of margin each side.
inline constexpr std::size_t kProfileBins = 1024;
inline constexpr double kBinsPerModule = 8.0;
inline constexpr double kProfileOrigin = -16.0;  // module unit of bin 0

// Darkness per bin, 1 = bar, 0 = space.
using Profile = std::array<double, kProfileBins>;

// Samples of the 95 modules, index m holding module m in reading order.
using ModuleSamples = std::array<float, 95>;

// One pixel of a region: where its centre lies in the region's symbol coordinates.
struct PixelSample {
    double along = 0;               // 95 x s: module units along the region's length
    double across = 0;              // t: 0 at the region's length edge p0 -> p1, 1 at p3 -> p2
    double gray = 0;                // gray value / 255, 0 = black
    std::uint64_t cell_parity = 0;  // colour of the pixel's 3 x 3 cell on a checkerboard
};

// One symbol hypothesis. The geometry fields say where the 95 modules lie on a profile (see
// module_position); the scoring fields hold the decode of that hypothesis and start as
// placeholders nobody reads.
struct Fit {
    double start_offset = 0;  // module position of the outer edge of module 0
    double end_offset = 0;    // the end edge lies at 95 + end_offset
    double shear = 0;         // along-shift per unit of height of the profiles used
    double bow = 0;           // module positions bend by bow x q x (1 - q)
    double sharpen = 0;       // gain of the unsharp step of module_samples
    double quiet = 1.0;       // larger quiet score of the two sides
    float mean_error = 1.0f;
    float min_margin = 0.0f;
    float guard_error = 1.0f;
    Digits digits{};
    float error = 1.0f;       // (84 x mean_error + 11 x guard_error) / 95, the ranking key
    bool reversed = false;    // the symbol reads from its end edge to its start edge
    bool local = false;       // profiles of the hypothesis use local normalisation
};

// The result of one patch scan; the caller owns it.
struct PatchScan {
    std::vector<Fit> fits;  // at most 16 fits with distinct digits, best first
    std::uint64_t parity_agreements = 0;
    std::uint64_t min_strip_support = 0;
    std::uint64_t strip_conflicts = 0;
    std::uint64_t evaluated = 0;    // hypotheses decoded
    std::uint64_t pixel_count = 0;  // pixel samples of the region
    float worst_error = 1.0f;
    float worst_margin = 0.0f;
};

}  // namespace brontive::lowres::photo

namespace brontive {
// The records are usually named from their own family.
namespace photo = lowres::photo;
}  // namespace brontive
