// Grid repairs of located but undecoded Data Matrix and Aztec symbols, and the pieces they
// share: a module grid read from the gray frame over any corner quadrilateral within a sample
// budget, the re-sizing of a quadrilateral in module units about its centre, the per-grid
// threshold that turns samples into module bits, and the detection record of a decoded grid.
//
// Corner order of a grid of cols × rows modules: corner 0 is the outer corner of the first
// module of the first row, corner 1 the outer corner after its last module, corner 2 the corner
// opposite corner 0, corner 3 the outer corner of the first module of the last row. Pixel
// centres lie at half-integer coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/geometry/grid.h"
#include "multiformat/qr/payload.h"

namespace brontive::matrix_grid {

using Point = multiformat::qr_detect::Point;
using Corners = std::array<Point, 4>;

// The format bits of the two symbologies repaired here, as in a front's format mask.
inline constexpr std::uint32_t kDataMatrixGroup = 1024;
inline constexpr std::uint32_t kAztecGroup = 4096;

// Sub-module offsets at which the repairs read a grid, in modules along both axes.
inline constexpr float kSamplingOffsets[] = {0.0f, -0.15f, 0.15f};

// The gray value at image point p, bilinearly interpolated between the pixel centres (pixel
// (i, j) centred at (i + 0.5, j + 0.5)); nothing when p is not finite or lies beyond the outer
// pixel centres. gray must hold width × height bytes.
std::optional<float> gray_at(std::span<const std::uint8_t> gray, std::uint64_t width,
                             std::uint64_t height, Point p) noexcept;

// Gray values at the centres of a cols × rows module grid laid over the quadrilateral, each
// moved by `offset` modules along both grid axes, bilinearly interpolated and rounded; row-major.
// The grid's size is charged to the budget before any pixel is read, and stays charged when the
// read then fails. Nothing, with the budget untouched, when the size overflows or exceeds the
// budget; nothing (charged) when the corners admit no projective map, a centre falls outside
// the image or is not finite, or gray holds fewer than width × height bytes.
std::optional<std::vector<std::uint8_t>> sample(std::span<const std::uint8_t> gray,
                                                std::uint64_t width, std::uint64_t height,
                                                const Corners& quad, std::uint64_t cols,
                                                std::uint64_t rows, float offset,
                                                std::uint64_t& budget);

// The quadrilateral of the centred to × to module square of the from × from square that the
// given corners cover: same centre, same orientation. Nothing for a degenerate quadrilateral.
std::optional<Corners> reframe(const Corners& quad, std::uint64_t from, std::uint64_t to);

// Module bits (1 = dark) of one sampled grid: dark at or below the Otsu level of that grid's own
// samples, the level 128 when the samples do not split.
std::vector<std::uint8_t> grid_bits(std::span<const std::uint8_t> samples);

// The decoded grid as a detection: "DataMatrix" for the Data Matrix group, "Aztec" for any
// other, polygon the given corners.
multiformat::Detection detection(multiformat::qr::Payload payload, const Corners& corners,
                                 std::uint32_t group, std::uint64_t support);

// The 32 full-range Aztec sides, one per layer count.
std::vector<std::uint64_t> full_aztec_sizes();

// An Aztec symbol of size × size modules whose grid over the corners did not decode: its
// bull's-eye is located for a compact, then a full-range symbol, its corners moved in shrinking
// steps until the sampled rings agree best with the ideal ones, and the symbol read again over
// the bull's-eye projected back out. The payload and the corners that read it, or nothing.
std::optional<std::pair<multiformat::qr::Payload, Corners>> refine_aztec(
    std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
    const Corners& quad, std::uint64_t size, std::uint64_t& budget);

// Re-reads the first eight regions of the list as symbols of the group at every plausible grid
// size, in all eight corner orientations and at three sub-module offsets. The scan holds at most
// one detection per region, no regions, the number of decode attempts in `lines`, and is always
// marked truncated.
multiformat::Scan recover(std::span<const std::uint8_t> gray, std::uint64_t width,
                          std::uint64_t height, std::uint32_t group,
                          std::span<const multiformat::regions::Region> regions,
                          std::uint64_t& budget);

// Replaces every Aztec rune among the first eight detections of the scan that is in fact the core
// of a larger compact or full-range symbol by that symbol, in place. A rune further down the list
// marks the scan truncated, and so does a budget too small for the next read.
void resolve_runes(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                   multiformat::Scan& scan, std::uint64_t& budget);

// Corners of a region's quadrilateral, and the quadrilateral of four corners.
Corners corners_of(const multiformat::Quad& quad) noexcept;
multiformat::Quad quad_of(const Corners& corners) noexcept;

}  // namespace brontive::matrix_grid
