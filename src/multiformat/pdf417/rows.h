// The PDF417 axis scan: reads PDF417 rows along evenly spaced image rows and columns, groups the
// row readings of one symbol, rebuilds its codeword matrix from the row indicators by voting,
// corrects and decodes it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/detections/detection.h"
#include "multiformat/detections/regions.h"

namespace brontive::multiformat::pdf417 {

// One PDF417 row read on one sampled line in one direction; positions in forward coordinates.
struct Row {
    std::optional<std::uint64_t> left;   // left row indicator codeword
    std::optional<std::uint64_t> right;  // right row indicator; none for a compact row
    // Data codewords in reading order; an entry is present only when its symbol character was
    // read and lies in the row's cluster.
    std::vector<std::optional<std::uint64_t>> codewords;
    std::uint64_t cluster = 0;  // the left indicator's cluster, else the right one's
    float start = 0.0f;         // along-line position of the first edge of the start pattern
    float end = 0.0f;           // along-line position of the end of the stop pattern or bar
    float line = 0.0f;          // index of the sampled line
};

struct Metadata {
    std::uint64_t rows = 0;      // 3 ... 90
    std::uint64_t columns = 0;   // 1 ... 30
    std::uint64_t ec = 0;        // number of check codewords, 2^(level + 1)

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Symbol geometry voted from the row indicators of a group. With `strict` every winning value
// needs at least two votes and a majority over the other values of its kind.
std::optional<Metadata> group_metadata(std::span<const Row> group, bool strict);
inline constexpr bool kStrictVote = true;
inline constexpr bool kPlainVote = false;

// Codewords of the matrix cells, each the one with most votes (the larger on ties); cells without
// votes become 0 and their indices are appended to `erasures` (ascending).
std::vector<std::uint64_t> resolve_cells(const std::vector<std::map<std::uint64_t, std::uint64_t>>& cells,
                                         std::vector<std::uint64_t>& erasures);

// The edges of the image lines an axis scan has thresholded, kept for a later search along the
// same lines (the localisation's upright and quarter-turned rows), which then need not threshold
// them again.
class LineEdges {
public:
    struct Line {
        std::span<const std::uint64_t> offsets;  // 0, every edge, the line's length
        bool first_dark = false;
        bool last_dark = false;
    };

    // Row `index` of the image (with `columns`, column `index`, read downwards) under threshold
    // mode `mode`, when kept; valid until the next keep.
    std::optional<Line> find(bool columns, std::uint64_t mode, std::uint64_t index) const;
    void keep(bool columns, std::uint64_t mode, std::uint64_t index, const Line& line);

private:
    struct Kept {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;  // begin when nothing is kept
        bool first_dark = false;
        bool last_dark = false;
    };
    std::array<std::vector<Kept>, 4> kept_;  // by 2 columns + mode, then by index
    std::vector<std::uint64_t> offsets_;
};

// Scans `lines` evenly spaced rows and then columns of a gray image (rows of `width` bytes) in
// two threshold modes and both reading directions. Every located symbol joins `regions` as
// "PDF417"; every decoded one is returned; the edges of the lines thresholded join `edges` when
// one is given. Nothing is read when `gray` holds fewer than width x height bytes.
std::vector<Detection> detect_axes(std::span<const std::uint8_t> gray, std::uint64_t width,
                                   std::uint64_t height, regions::Regions& regions, std::uint64_t lines,
                                   LineEdges* edges = nullptr);

}  // namespace brontive::multiformat::pdf417
