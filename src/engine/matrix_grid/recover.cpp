/*
 * Re-reads located regions by trying module grids of every known size over them. recover visits
 * the regions in order and hands each to Recovery::region, whose search samples grids, drops those
 * whose border or mode message disagrees, and decodes the rest at once. Data Matrix grids with a
 * slightly damaged border are kept as candidates and decoded only after the search fails, cleanest
 * first. All regions draw on one sample budget, while the limit on failed decodes starts afresh
 * for each region.
 */
#include <algorithm>
#include <cmath>

#include "engine/matrix_grid/grid.h"
#include "core/aztec_frontend/decoder.h"
#include "multiformat/aztec/decode.h"
#include "multiformat/datamatrix/decode.h"
#include "multiformat/detections/regions.h"

namespace brontive::matrix_grid {
namespace {

constexpr std::size_t kMaxRegions = 8;
// Limits one region's failed decodes across both phases: 20 failures in the search leave 4
// candidates to be decoded, and 24 leave none.
constexpr std::uint64_t kMaxDecodes = 24;

struct Size {
    std::uint64_t cols, rows;
};

// Data Matrix sizes as (cols, rows): the rectangular extension, the square and the rectangular
// sizes of the decoder's own table.
constexpr Size kDataMatrixSizes[] = {
    {48, 8},   {64, 8},   {80, 8},   {96, 8},   {120, 8},  {144, 8},  {64, 12},  {88, 12},
    {64, 16},  {36, 20},  {44, 20},  {64, 20},  {48, 22},  {48, 24},  {64, 24},  {40, 26},
    {48, 26},  {64, 26},  {10, 10},  {12, 12},  {14, 14},  {16, 16},  {18, 18},  {20, 20},
    {22, 22},  {24, 24},  {26, 26},  {32, 32},  {36, 36},  {40, 40},  {44, 44},  {48, 48},
    {52, 52},  {64, 64},  {72, 72},  {80, 80},  {88, 88},  {96, 96},  {104, 104}, {120, 120},
    {132, 132}, {144, 144}, {18, 8},  {32, 8},   {26, 12},  {36, 12},  {36, 16},  {48, 16}};

// Compact and full-range symbols share some sides, such as 19 modules, and sampling such a side
// twice would waste budget. The sort must come before std::unique, which removes only adjacent
// duplicates.
std::vector<Size> aztec_sizes() {
    std::vector<std::uint64_t> sides = full_aztec_sizes();
    for (std::uint64_t layers = 1; layers <= 4; ++layers) {
        sides.push_back(multiformat::aztec::compact_size(layers));
    }
    std::sort(sides.begin(), sides.end());
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    std::vector<Size> sizes;
    for (std::uint64_t s : sides) sizes.push_back({s, s});
    return sizes;
}

// Border errors of a Data Matrix grid: solid finder along the left column and the bottom row,
// alternating timing along the top row (dark first) and the right column (light first).
std::uint64_t border_errors(std::span<const std::uint8_t> bits, std::uint64_t cols,
                            std::uint64_t rows) {
    // Makes 2 × (cols + rows) checks. A corner module belongs to two of the borders, so a wrong
    // corner counts twice. Bits must be exactly 0 or 1, as grid_bits produces them, because they
    // are compared with the expected value directly.
    std::uint64_t e = 0;
    for (std::uint64_t c = 0; c < cols; ++c) {
        e += bits[(rows - 1) * cols + c] == 0;
        e += bits[c] != (c % 2 == 0 ? 1 : 0);
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
        e += bits[r * cols] == 0;
        e += bits[r * cols + cols - 1] != (r % 2 == 0 ? 0 : 1);
    }
    return e;
}

// Whether the mode message read around the grid's centre gives the grid's own side.
bool aztec_side_agrees(std::span<const std::uint8_t> bits, std::uint64_t side) {
    // A compact mode that names another side is not a refusal: the full-range ring is still tried,
    // since the same grid may satisfy only that reading.
    if (const auto mode = aztec_frontend::decoder::read_mode(bits, side, aztec_frontend::decoder::kCompactRing)) {
        if (side == multiformat::aztec::compact_size(mode->layers)) return true;
    }
    if (const auto mode = aztec_frontend::decoder::read_mode(bits, side, aztec_frontend::decoder::kFullRing)) {
        if (side == multiformat::aztec::full_size(mode->layers)) return true;
    }
    return false;
}

// Keeps the sampled bits, so the later decode costs no budget and still works when the search
// ended because the budget ran out.
struct Candidate {
    std::uint64_t errors;
    Size size;
    std::vector<std::uint8_t> bits;
    Corners corners;
};

struct Recovery {
    std::span<const std::uint8_t> gray;
    std::uint64_t width, height;
    std::uint32_t group;
    // Refers to the caller's budget, so samples spent on one region are gone for the regions after
    // it.
    std::uint64_t& budget;
    std::vector<Size> sizes;
    std::vector<multiformat::Detection> detections;
    std::uint64_t attempts = 0;

    std::optional<multiformat::qr::Payload> decode(std::span<const std::uint8_t> bits, Size s) {
        // Counts the decodes made through this method; those inside refine_aztec call the decoder
        // directly and are not included.
        ++attempts;
        if (group == kDataMatrixGroup) return multiformat::datamatrix::decode_matrix(bits, s.cols, s.rows);
        return aztec_frontend::decoder::decode_matrix_impl(bits, s.cols, aztec_frontend::decoder::kEither, std::nullopt);
    }

    void region(const multiformat::regions::Region& region) {
        std::uint64_t failed = 0;
        std::vector<Candidate> candidates;
        // Search adds its own detection when it succeeds. On false, candidates may hold grids, but
        // only for Data Matrix, as the Aztec path never fills the list.
        if (search(region, failed, candidates)) return;
        // A stable sort keeps grids with equal errors in search order, so unmirrored orientations
        // and the zero offset stay ahead.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.errors < b.errors; });
        const std::uint64_t allowed = kMaxDecodes - std::min(failed, kMaxDecodes);
        for (std::size_t i = 0; i < candidates.size() && i < allowed; ++i) {
            if (auto p = decode(candidates[i].bits, candidates[i].size)) {
                detections.push_back(detection(std::move(*p), candidates[i].corners, group, region.support));
                return;
            }
        }
    }

    // The grid search of one region: true when it read the symbol.
    bool search(const multiformat::regions::Region& region, std::uint64_t& failed,
                std::vector<Candidate>& candidates) {
        const Corners q = corners_of(region.quad);
        for (bool mirrored : {false, true}) {
            for (std::size_t n = 0; n < 4; ++n) {
                // Each of the four corners serves as the grid's origin, in both directions round.
                // With n = 1 the plain order is q1, q2, q3, q0 and the mirrored one q1, q0, q3,
                // q2.
                const Corners c = mirrored ? Corners{q[n], q[(n + 3) % 4], q[(n + 2) % 4], q[(n + 1) % 4]}
                                           : Corners{q[n], q[(n + 1) % 4], q[(n + 2) % 4], q[(n + 3) % 4]};
                const float e01 = std::hypot(c[1].x - c[0].x, c[1].y - c[0].y);
                const float e03 = std::hypot(c[3].x - c[0].x, c[3].y - c[0].y);
                for (const Size& s : sizes) {
                    const float fc = static_cast<float>(s.cols), fr = static_cast<float>(s.rows);
                    // A module must span at least 0.8 pixels along both edges: a 40-pixel edge
                    // admits 48 columns (0.83) but not 52 (0.77). This also removes zero-length
                    // edges before e03 is used as a divisor.
                    if (e01 / fc < 0.8f || e03 / fr < 0.8f) continue;
                    // The ratio of module width to module height, 1 for square modules. Edges of
                    // 100 and 50 pixels give 1 for 48 × 24 but 2 for 24 × 24, which is rejected.
                    // The negated test also rejects NaN from non-finite corners.
                    const float aspect = (e01 / e03) / (fc / fr);
                    if (!(aspect >= 0.6f && aspect <= 1.6f)) continue;
                    for (float offset : kSamplingOffsets) {
                        // Tested here because sample returns nothing both for a spent budget and
                        // for a grid that leaves the image. The first ends the search of this
                        // region, the second only skips this offset.
                        if (s.cols * s.rows > budget) return false;
                        const auto grid = sample(gray, width, height, c, s.cols, s.rows, offset, budget);
                        if (!grid) continue;
                        std::vector<std::uint8_t> bits = grid_bits(*grid);
                        if (group == kDataMatrixGroup) {
                            const std::uint64_t e = border_errors(bits, s.cols, s.rows);
                            // Accepts errors in up to a fifth of the border checks. A 10 × 10 grid
                            // has 40 checks, so 8 errors pass and 9 are rejected.
                            if (5 * e > 2 * (s.cols + s.rows)) continue;
                            // An imperfect border defers the grid, so doubtful grids cannot use up
                            // the decode limit before a clean one is met.
                            if (e > 0) {
                                candidates.push_back({e, s, std::move(bits), c});
                                continue;
                            }
                        } else if (!aztec_side_agrees(bits, s.cols)) {
                            continue;
                        }
                        if (failed >= kMaxDecodes) return false;
                        if (auto p = decode(bits, s)) {
                            detections.push_back(detection(std::move(*p), c, group, region.support));
                            return true;
                        }
                        if (group != kDataMatrixGroup) {
                            // The mode message already confirmed this side, so a failed decode
                            // suggests slightly misplaced corners; refining them spends the same
                            // budget as the search. A decode and refinement that both fail count
                            // as one failure.
                            if (auto r = refine_aztec(gray, width, height, c, s.cols, budget)) {
                                detections.push_back(
                                    detection(std::move(r->first), r->second, group, region.support));
                                return true;
                            }
                        }
                        ++failed;
                    }
                }
            }
        }
        return false;
    }
};

}  // namespace

multiformat::Scan recover(std::span<const std::uint8_t> gray, std::uint64_t width,
                          std::uint64_t height, std::uint32_t group,
                          std::span<const multiformat::regions::Region> regions,
                          std::uint64_t& budget) {
    // Aggregate initialisation follows the declaration order of Recovery's fields, so reordering
    // those means changing this list too.
    Recovery recovery{gray, width, height, group, budget,
                      group == kDataMatrixGroup
                          ? std::vector<Size>(std::begin(kDataMatrixSizes), std::end(kDataMatrixSizes))
                          : aztec_sizes(),
                      {}, 0};
    for (std::size_t i = 0; i < regions.size() && i < kMaxRegions; ++i) {
        const auto& region = regions[i];
        // A region covered by a symbol already read here is skipped, which avoids reporting it
        // twice and saves budget. It still counts as one of the first eight regions.
        const bool read = std::any_of(
            recovery.detections.begin(), recovery.detections.end(),
            [&](const multiformat::Detection& d) { return multiformat::regions::overlap(d.polygon, region.quad) > 0.75f; });
        if (read) continue;
        recovery.region(region);
    }
    multiformat::Scan scan;
    scan.detections = std::move(recovery.detections);
    scan.lines = recovery.attempts;
    scan.truncated = true;
    return scan;
}

}  // namespace brontive::matrix_grid
