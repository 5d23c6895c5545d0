// Rotation-tolerant PDF417 localisation: start and stop patterns found on rotated rows are
// followed across rows as strips, straight lines are fitted to the strips, and the lines become
// candidate quadrilaterals (a start line paired with a stop line, or a start line alone measured
// by the row indicators read across it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/detections/regions.h"

namespace brontive::multiformat::pdf417 {
class LineEdges;
}

namespace brontive::multiformat::pdf_localize {

inline constexpr std::size_t kMaxCandidates = 24;
inline constexpr std::size_t kMaxStrips = 1024;
inline constexpr std::size_t kMaxUnpairedStarts = 64;

struct Candidate {
    // Corners in image pixels: corner 0 to 1 along the symbol's rows, corner 0 to 3 across them.
    Quad quad{};
    std::uint64_t support = 0;  // rows on which the start (and stop) pattern was seen
};

struct Candidates {
    std::vector<Candidate> candidates;  // paired ones first, then estimated ones
    bool truncated = false;
};

// One start or stop column followed across the rows of a rotated frame.
struct Strip {
    std::vector<std::pair<float, float>> points;  // (u, v) per row, in row order
    float module = 0.0f;                         // running module width along the row
    std::uint8_t kind = 0;                       // 1 start pattern, 0 stop pattern
    std::uint8_t direction = 0;                  // 0 read left to right, 1 right to left
};

struct StripLine {
    std::uint64_t count = 0;
    float module = 0.0f;  // across the fitted line
    float slope = 0.0f;   // du/dv
    float intercept = 0.0f;
    float v_first = 0.0f;
    float v_last = 0.0f;
    std::uint8_t kind = 0;
    std::uint8_t direction = 0;
};

// The straight line u = slope * v + intercept through a strip, or nothing when the strip is too
// short, too slanted, too ragged or spans too few rows.
std::optional<StripLine> fit_strip(const Strip& strip);

// Binary samples of a row from its sample `first` on.
struct FilledBinary {
    std::uint64_t first = 0;
    std::span<const std::uint8_t> samples;
};

// threshold_into(row, mode, out) for a row whose samples before `first` and from `last` on are
// the 255 that stands for points outside the image, which is light in every mode: the same
// binary samples from one before `first` to one past `last` (within the row) are returned, held
// in `out` (which may hold more). The fill's share of the work (counted level by level, or
// windowed sample by sample) is mostly left out.
FilledBinary threshold_filled_into(std::span<const std::uint8_t> row, std::uint64_t first, std::uint64_t last,
                                   std::uint64_t mode, std::vector<std::uint8_t>& out);

// Candidate quadrilaterals of PDF417 symbols in a gray image of width x height bytes; the image
// lines kept in `known` (by an axis scan of the same image) are not thresholded again.
Candidates candidates(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                      const pdf417::LineEdges* known = nullptr);

}  // namespace brontive::multiformat::pdf_localize
