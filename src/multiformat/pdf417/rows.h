// The PDF417 axis scan: reads PDF417 rows along evenly spaced image rows and columns, groups the
// row readings of one symbol, rebuilds its codeword matrix from the row indicators by voting,
// corrects and decodes it.
#pragma once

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

// Copies line `index` of an image (a row, or with `columns` a column) into `out`.
void sample_line(std::span<const std::uint8_t> gray, std::uint64_t width, std::uint64_t height,
                 bool columns, std::uint64_t index, std::vector<std::uint8_t>& out);

// Scans `lines` evenly spaced rows and then columns of a gray image (rows of `width` bytes) in
// two threshold modes and both reading directions. Every located symbol joins `regions` as
// "PDF417"; every decoded one is returned. Nothing is read when `gray` holds fewer than
// width x height bytes.
std::vector<Detection> detect_axes(std::span<const std::uint8_t> gray, std::uint64_t width,
                                   std::uint64_t height, regions::Regions& regions, std::uint64_t lines);

}  // namespace brontive::multiformat::pdf417
