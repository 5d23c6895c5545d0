// The matrix detectors' outcomes on the gray images of one engine scan. The fronts of one scan
// run the same detectors over the same image more than once: the road with add-ons and the one
// without them, the lower mode's road after the higher one. Each detector is a function of the
// image alone (QR Code's of its recovery depth too), so its outcome is kept, by the image's
// content, for the scan's later matrix passes. The memo lives as long as one engine scan and is
// never kept between scans.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/detections/regions.h"
#include "multiformat/scan/depth.h"
#include "multiformat/scan/scan_groups.h"

namespace brontive::multiformat {

// The detectors of the matrix pass whose outcome is kept: QR Code at each of its three recovery
// depths (with the sharpened copy where the depth makes it), and the shared Data Matrix, Aztec,
// MaxiCode and PDF417 detectors.
enum class MatrixDetector : std::uint8_t { QrCode, QrCodeSix, QrCodeExtra, DataMatrix, Aztec, MaxiCode, PDF417 };
inline constexpr std::size_t kMatrixDetectors = 7;

// The QR Code detector's entry for a scan depth: four images below Thorough, six from it on, and
// the damaged-symbol recovery at Exhaustive.
MatrixDetector qr_detector(ScanDepth effort) noexcept;

// What one detector made of an image when it ran on a region list of its own.
struct DetectorOutcome {
    std::vector<Detection> detections;
    bool truncated = false;  // a budget of the detector ran out
    std::vector<regions::Region> regions;
    bool overflow = false;  // the detector's region list flagged overflow
};

// Whether `outcome`, made on an empty list, is what the detector makes on `into`: every detector
// adds regions of its own symbology alone and reads only those, so it is where `into` holds none
// of `name` and neither list reached the cap, which would have dropped an addition.
bool replays_onto(const DetectorOutcome& outcome, const regions::Regions& into, std::string_view name) noexcept;

// Appends the outcome's regions to `into` and raises its overflow flag with the outcome's.
void replay_regions(const DetectorOutcome& outcome, regions::Regions& into);

class MatrixMemo {
public:
    using Outcomes = std::array<std::optional<DetectorOutcome>, kMatrixDetectors>;

    // The outcomes kept for an image of this content and size, made empty on its first call;
    // null once the memo holds kMaxImages other images (that image's detectors simply run).
    Outcomes* outcomes_of(const GrayImage& image);

    // The crops, copies and channels of one scan stay well below this.
    static constexpr std::size_t kMaxImages = 8;

private:
    struct Entry {
        std::uint64_t width;
        std::uint64_t height;
        std::vector<std::uint8_t> pixels;
        Outcomes outcomes;
    };
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace brontive::multiformat
