/*
 * Looks for bull's-eye centres in a grey frame at two brightness splits, variant 4 with the dark
 * split and variant 6 with the light one. For each usable split, sampled rows are thresholded into
 * one reused buffer and their transitions feed scan_rows. The centres found go on to
 * threshold_candidates unless existing detections already cover them all.
 */
#include <algorithm>

#include "core/aztec_frontend/bullseye.h"
#include "core/aztec_frontend/search.h"
#include "core/qr_frontend/binarization.h"

namespace brontive::aztec_frontend {
namespace {

constexpr std::size_t kMaxCentres = 64;

// Gives threshold_candidates the same transition search as the centre scan below; the offsets
// depend on the row alone, so the other inputs go unused.
void row_transitions(void*, std::uint64_t, std::span<const std::uint8_t> row, std::uint64_t,
                     std::vector<std::uint64_t>& out) {
    qr_frontend::transition_offsets_into(row, out);
}

}  // namespace

void Search::contrast(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                      multiformat::regions::Regions& regions) {
    // Dividing avoids overflow in width * height: at width 100 and height 50, 4999 bytes give 49
    // and the search stops. Past this line the product fits.
    if (width == 0 || height == 0 || gray.size() / width < height) return;
    const auto frame = gray.first(width * height);
    qr_frontend::binarization::Images images(frame, width, height);
    std::vector<std::uint8_t> row(width, 0);
    for (std::size_t variant : {4u, 6u}) {
        const bool dark_split = images.has_qr_contrast();
        const auto& split = variant == 4 ? images.dark_split() : images.light_split();
        // The contrast test gates variant 4 alone; variant 6 needs only a split that is present.
        if ((variant == 4 && !dark_split) || !split.present()) continue;
        const GreyPixels pixels{frame, width, split.threshold};
        // The threshold and width in locals and the row through plain pointers: a byte store
        // through the row could otherwise change them, and the loop would neither keep them in
        // registers nor vectorise.
        const auto threshold = split.threshold;
        auto centres = scan_rows(pixels, width, height,
                                 [&](std::uint64_t y, std::vector<std::uint64_t>& out) {
                                     const std::uint8_t* const line = frame.data() + y * width;
                                     std::uint8_t* const marks = row.data();
                                     const std::uint64_t n = width;
                                     // Every element is rewritten on each call, so nothing carries
                                     // over from the previous sampled row.
                                     for (std::uint64_t x = 0; x < n; ++x)
                                         marks[x] = line[x] <= threshold ? 1 : 0;
                                     qr_frontend::transition_offsets_into(row, out);
                                 });
        if (centres.empty()) continue;
        const bool all_covered = std::all_of(centres.begin(), centres.end(), [&](const auto& e) {
            return covered(detections, e.x, e.y, e.module);
        });
        // No candidates are tried here, yet a list of 65 or more centres still sets truncated; 64
        // does not.
        if (all_covered) {
            if (centres.size() > kMaxCentres) truncated = true;
            continue;
        }
        const ImageRef image{images.get(variant), frame, width, height, variant};
        threshold_candidates(image, regions, nullptr, row_transitions, std::move(centres));
    }
}

}  // namespace brontive::aztec_frontend
