/*
 * Keeps what a matrix detector made of an image, found again by size and pixel content, so that a
 * later pass can replay it. A caller takes the slots from outcomes_of, asks replays_onto, and only
 * then calls replay_regions.
 */
#include "multiformat/scan/matrix_memo.h"

#include <algorithm>

namespace brontive::multiformat {

// matrix_pass tests the same two thresholds when it sets up the detector; both must agree, or
// outcomes land under the wrong key.
MatrixDetector qr_detector(ScanDepth effort) noexcept {
    if (effort >= ScanDepth::Exhaustive) return MatrixDetector::QrCodeExtra;
    if (effort >= ScanDepth::Thorough) return MatrixDetector::QrCodeSix;
    return MatrixDetector::QrCode;
}

bool replays_onto(const DetectorOutcome& outcome, const regions::Regions& into, std::string_view name) noexcept {
    // Below the cap on both lists no addition was dropped on either: the list only grows, so
    // its largest size is its last.
    if (into.regions.size() + outcome.regions.size() >= regions::kMaxRegions) return false;
    return std::none_of(into.regions.begin(), into.regions.end(),
                        [&](const regions::Region& r) { return r.name == name; });
}

void replay_regions(const DetectorOutcome& outcome, regions::Regions& into) {
    into.regions.insert(into.regions.end(), outcome.regions.begin(), outcome.regions.end());
    into.overflow = into.overflow || outcome.overflow;
}

MatrixMemo::Outcomes* MatrixMemo::outcomes_of(const GrayImage& image) {
    const std::size_t size = static_cast<std::size_t>(image.width * image.height);
    if (image.pixels.size() < size) return nullptr;
    const auto pixels = image.pixels.first(size);
    for (const auto& entry : entries_) {
        if (entry->width == image.width && entry->height == image.height &&
            std::equal(pixels.begin(), pixels.end(), entry->pixels.begin(), entry->pixels.end()))
            return &entry->outcomes;
    }
    if (entries_.size() >= kMaxImages) return nullptr;
    // Entries live on the heap, so pointers handed out earlier stay valid as the vector grows; the
    // copied pixels do not depend on the caller's buffer.
    entries_.push_back(std::make_unique<Entry>(
        Entry{image.width, image.height, std::vector<std::uint8_t>(pixels.begin(), pixels.end()), {}}));
    return &entries_.back()->outcomes;
}

}  // namespace brontive::multiformat
