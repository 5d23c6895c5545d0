// The bull's-eye tests and template measures of the cores' Aztec search. They are the
// multi-format Aztec detector's own, over either pixel form: a binary image (`BinaryPixels`)
// for the searches on the front's binary images and a grey frame against one threshold
// (`GreyPixels`) for the rows of the contrast pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <algorithm>
#include <vector>

#include "core/aztec_frontend/center_index.h"
#include "multiformat/aztec/bullseye.h"
#include "multiformat/aztec/detect.h"

namespace brontive::aztec_frontend {

using multiformat::aztec_detect::BinaryPixels;
using multiformat::aztec_detect::CrossHit;
using multiformat::aztec_detect::GreyPixels;
using multiformat::aztec_detect::merge_centres;
using multiformat::aztec_detect::reference_error;
using multiformat::aztec_detect::search_row;
using multiformat::aztec_detect::template_error;
using multiformat::aztec_detect::template_scores;
using multiformat::aztec_detect::TemplateScore;
using Transform = multiformat::aztec_detect::Homography;

namespace reference_points {
using multiformat::aztec_detect::reference_points::grid;
using multiformat::aztec_detect::reference_points::Point;
}  // namespace reference_points

template <class Pixels>
std::optional<CrossHit> cross(const Pixels& image, std::uint64_t width, std::uint64_t height,
                              std::uint64_t x, std::uint64_t y, bool vertical, float module) {
    if (x >= width || y >= height) return std::nullopt;
    return multiformat::aztec_detect::cross_section(image, width, height, x, y, vertical, module);
}

template <class Pixels>
bool has_oblique_rings(const Pixels& image, std::uint64_t width, std::uint64_t height,
                       const center_index::Entry& entry, std::uint64_t required) {
    return multiformat::aztec_detect::oblique_rings(image, width, height, entry.x, entry.y,
                                                    entry.module, required);
}

template <class Pixels>
bool has_two_directions(const Pixels& image, std::uint64_t width, std::uint64_t height, float cx,
                        float cy, float radius) {
    return multiformat::aztec_detect::two_directions(image, width, height, cx, cy, radius);
}

// Keeps, in order, the entries whose surroundings show gradients in two directions and rings on
// all four diagonals. The diagonals first: a walk of a few dozen pixels that mostly stops early,
// where the texture test sums gradients over a window of hundreds.
template <class Pixels>
void filter_centres(std::vector<center_index::Entry>& list, const Pixels& image,
                    std::uint64_t width, std::uint64_t height) {
    std::erase_if(list, [&](const center_index::Entry& e) {
        return !has_oblique_rings(image, width, height, e, 3) ||
               !has_two_directions(image, width, height, e.x, e.y, 5.0f * e.module);
    });
}

// The centre list of one pass over sampled rows: the row search of every row whose offsets
// `offsets_of(y, out)` provides, the merge of both indexes and the filter; with two or more
// entries, ordered by hit count, highest first (stable).
template <class Pixels, class RowOffsets>
std::vector<center_index::Entry> scan_rows(const Pixels& image, std::uint64_t width,
                                           std::uint64_t height, RowOffsets&& offsets_of) {
    center_index::Index single(width, height), both(width, height);
    multiformat::aztec_detect::DarkColumns columns(width);
    std::vector<std::uint64_t> offsets;
    const std::uint64_t step = std::max<std::uint64_t>(1, height / 600);
    for (std::uint64_t y = 0; y < height; y += step) {
        offsets_of(y, offsets);
        search_row(image, width, height, y, offsets, single, both, columns);
    }
    auto list = merge_centres(single, both);
    filter_centres(list, image, width, height);
    if (list.size() >= 2)
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.hits > b.hits; });
    return list;
}

}  // namespace brontive::aztec_frontend
