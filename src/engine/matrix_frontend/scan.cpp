/*
 * Scans one gray frame for matrix symbols and tidies the outcome. After the size checks, scan
 * hands the frame to matrix_pass with search_aztec as a callback, and both write into the same
 * regions and detections. The detections are then reduced to distinct ones, which in turn decide
 * which regions remain. cached_row_transitions feeds the Aztec search row offsets from the runs
 * kept with each binary image.
 */
#include "engine/matrix_frontend/scan.h"

#include <algorithm>

#include "multiformat/binarization/images.h"
#include "support/format.h"
#include "multiformat/detections/regions.h"
#include "multiformat/scan/scan.h"
#include "multiformat/scan/scan_groups.h"
#include "multiformat/thresholds/thresholds.h"

namespace brontive::matrix_frontend {
namespace {

constexpr std::uint32_t kMatrixBits = format::Set::kMatrix;

// The mode's Aztec search over binary images 0 … 3 of the frame's cache (1 and 3 only when they
// differ from 0 and 2), then over the frame's contrast images.
bool search_aztec(const Mode& mode, multiformat::binarization::Images& cache,
                  multiformat::regions::Regions& regions,
                  std::vector<multiformat::Detection>& found) {
    const std::uint64_t width = cache.width(), height = cache.height();
    // Grows with the frame: a height of 1800 gives 3, and the lower bound keeps it at 1 for frames
    // under 600 rows, where the division gives 0.
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 600);
    // One search object serves all the images, so its detections and its truncated flag build up
    // over the threshold and contrast steps.
    aztec_frontend::Search search(mode.aztec);
    for (std::size_t variant = 0; variant < 4; ++variant) {
        if ((variant == 1 || variant == 3) && cache.local_equals_global()) continue;
        const auto with_runs = cache.get_with_runs(variant, step);
        const aztec_frontend::ImageRef image{with_runs.image, cache.gray(), width, height, variant};
        // The context parameter is a plain void pointer, hence the cast; cached_row_transitions
        // turns it back into a const pointer and does not modify the cache.
        search.threshold_candidates(image, regions,
                                    const_cast<multiformat::binarization::RunCache*>(&with_runs.runs),
                                    cached_row_transitions, std::nullopt);
    }
    search.contrast(cache.gray(), width, height, regions);
    for (auto& d : search.detections) found.push_back(std::move(d));
    return search.truncated;
}

}  // namespace

void cached_row_transitions(void* context, std::uint64_t y, std::span<const std::uint8_t> row,
                            std::uint64_t, std::vector<std::uint64_t>& out) {
    // A null context is allowed and leads to computing the offsets from the row, as does a row the
    // cache lacks.
    const auto* cache = static_cast<const multiformat::binarization::RunCache*>(context);
    if (const auto* entry = cache ? cache->find(y) : nullptr) {
        out.assign(entry->offsets.begin(), entry->offsets.end());
        return;
    }
    multiformat::transition_offsets_into(row, out);
}

multiformat::Scan scan(const Mode& mode, std::span<const std::uint8_t> gray, std::uint64_t width,
                       std::uint64_t height, std::uint32_t mask, multiformat::ScanDepth effort,
                       multiformat::MatrixMemo* memo) {
    multiformat::Scan out;
    // Callers pass whole frames; anything shorter is scanned as nothing rather than read past.
    if (width == 0 || height == 0 || height > UINT64_MAX / width || gray.size() < width * height) {
        // The order of the tests matters: zero sides go first because the overflow test divides by
        // width, and that test precedes the product, which could otherwise wrap to a small number
        // and pass.
        return out;
    }
    if ((mask & kMatrixBits) == 0) return out;
    // Bytes beyond width × height are cut off here, so a longer buffer is accepted.
    const multiformat::GrayImage frame{gray.first(static_cast<std::size_t>(width * height)), width,
                                       height};
    multiformat::regions::Regions regions;
    std::vector<multiformat::Detection> found;
    bool truncated = false;
    multiformat::matrix_pass(frame, mask & kMatrixBits, effort, regions, found, truncated,
                             [&mode](multiformat::binarization::Images& cache,
                                     multiformat::regions::Regions& r,
                                     std::vector<multiformat::Detection>& list) {
                                 return search_aztec(mode, cache, r, list);
                             },
                             memo);
    out.detections = multiformat::distinct_by_support(std::move(found));
    // Needs the final detections, so it follows the reduction above and precedes moving the
    // regions out.
    multiformat::regions::retain_uncovered(regions.regions, out.detections);
    out.regions = std::move(regions.regions);
    // Set when a search stopped early or the region list overflowed.
    out.truncated = truncated || regions.overflow;
    return out;
}

}  // namespace brontive::matrix_frontend
