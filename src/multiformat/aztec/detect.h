// Finding and reading Aztec Code symbols in one frame's binary images: a row search for the
// bull's-eye cross-section, column and row cross-checks, a cell index that merges repeated hits,
// transforms from the bull's-eye ring outlines and a rotation search, the rune and mode-message
// readings through those transforms, and for large full-size symbols a corner refinement
// against the reference grid.
//
// Transforms map module space (u along a symbol row, v down it) to pixel-corner image
// coordinates. A centred transform has its module origin at the bull's-eye centre.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/aztec/bullseye.h"
#include "multiformat/aztec/decode_ledger.h"
#include "multiformat/detections/detection.h"
#include "multiformat/geometry/grid.h"
#include "multiformat/geometry/outline.h"
#include "multiformat/detections/regions.h"
#include "support/numeric.h"

namespace brontive::multiformat::binarization {
class Images;
}

namespace brontive::multiformat::aztec_detect {

using qr_detect::Homography;

// The whole search over images 0 … 3 of the frame's cache: the detections in the order found and
// whether a cap cut the work short. Every symbol whose mode message was read and whose grid
// could be sampled is also added to the regions as "Aztec".
std::pair<std::vector<Detection>, bool> detect(std::uint64_t width, std::uint64_t height,
                                               regions::Regions& regions,
                                               binarization::Images& images);

// One binary image of the frame (1 = dark, width × height bytes) with the transition offsets of
// its rows: `row_offsets(y, out)` fills out with 0, every x where pixel x differs from pixel
// x - 1, and the width.
struct BinaryImage {
    std::span<const std::uint8_t> pixels;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::function<void(std::uint64_t y, std::vector<std::uint64_t>& out)> row_offsets;
    // The texture test that discards candidates in one-directional texture.
    std::function<bool(float cx, float cy, float radius)> two_directions;
};

// Modules of data decoding one frame's search may spend (each decode pays for its grid).
inline constexpr std::uint64_t kDecodeBudget = 1'000'000;

// The search over one binary image; detections are appended (earlier ones, from other images of
// the frame, keep the candidates near them from being read again) and truncated is only set.
// The data decodes draw on `decodes`, shared by the frame's images, or on a budget of the
// image's own.
void detect_image(const BinaryImage& image, regions::Regions& regions,
                  std::vector<Detection>& detections, bool& truncated);
void detect_image(const BinaryImage& image, regions::Regions& regions,
                  std::vector<Detection>& detections, bool& truncated,
                  aztec::DecodeLedger& decodes);

// The seven-run bull's-eye cross-section through pixel (x, y), along its column (vertical) or
// its row; runs longer than ceil(2.9 × module estimate) fail it.
std::optional<CrossHit> cross(std::span<const std::uint8_t> image, std::uint64_t width,
                              std::uint64_t height, std::uint64_t x, std::uint64_t y,
                              bool vertical, float module_estimate);

namespace center_index {

struct Entry {
    std::uint64_t hits = 0;
    float x = 0.0f;
    float y = 0.0f;
    float module = 0.0f;
};

// Candidate centres of one image in 32-pixel cells: a new hit within `radius` of an entry is
// averaged into the first such entry instead of starting its own.
class Index {
public:
    Index(std::uint64_t width, std::uint64_t height);
    void insert(float x, float y, float module, float radius);
    const std::vector<Entry>& entries() const noexcept { return entries_; }

private:
    std::uint64_t cell_of(float x, float y) const noexcept;
    std::uint64_t col_of(float x) const noexcept;
    std::uint64_t row_of(float y) const noexcept;

    std::uint64_t cols_;
    std::uint64_t rows_;
    std::vector<Entry> entries_;
    std::vector<std::vector<std::uint64_t>> cells_;
};

}  // namespace center_index

// The row search of one sampled row y, given its transition offsets (0, each x where the dark
// answer changes, width): every window of seven runs around a dark middle run (the row's first
// and last runs excluded) that looks like a bull's-eye cross-section is checked along the
// column through its middle; a centre confirmed there goes into `single`, and one confirmed
// along its row as well into `both`. `columns` carries what the column checks of the image's
// earlier rows learnt.
template <class Pixels>
void search_row(const Pixels& image, std::uint64_t width, std::uint64_t height, std::uint64_t y,
                std::span<const std::uint64_t> offsets, center_index::Index& single,
                center_index::Index& both, DarkColumns& columns) {
    if (offsets.size() < 10) return;
    const std::size_t runs = offsets.size() - 1;
    auto run = [&](std::size_t i) { return offsets[i + 1] - offsets[i]; };
    for (std::size_t h = 0; h + 8 < runs; ++h) {
        if (offsets[h] >= width || !image.dark(offsets[h], y)) continue;
        // The window's runs h + 1 … h + 7 add up to the span of their offsets (modulo 2^64, as
        // their sum does), and each is read only if the test gets to it.
        float z = 0.0f;
        if (!runs_pass(offsets[h + 8] - offsets[h + 1],
                       [&](int i) { return run(h + 1 + static_cast<std::size_t>(i)); }, z))
            continue;
        const std::uint64_t xi = offsets[h + 4] + run(h + 4) / 2;
        if (xi >= width) continue;
        const auto v = cross_section(image, width, height, xi, y, kVertical, z, &columns);
        if (!v) continue;
        const float rv = v->module / z;
        if (!(rv >= 0.6f && rv <= 1.7f)) continue;
        const float x_mid =
            static_cast<float>(offsets[h + 4]) + 0.5f * static_cast<float>(run(h + 4));
        single.insert(x_mid, v->center, (z + v->module) * 0.5f, 1.5f * z);
        const std::uint64_t row =
            std::min(saturate_cast<std::uint64_t>(std::floor(v->center)), height - 1);
        const auto hz = cross_section(image, width, height, xi, row, kHorizontal, v->module);
        if (!hz) continue;
        const float rh = hz->module / v->module;
        if (!(rh >= 0.6f && rh <= 1.7f)) continue;
        const float m2 = (v->module + hz->module) * 0.5f;
        both.insert(hz->center, v->center, m2, 1.5f * m2);
    }
}

// The entries of `single`, then those of `both` that no listed entry already matches (centre
// nearer than 0.2 modules and module size within 5 %).
std::vector<center_index::Entry> merge_centres(const center_index::Index& single,
                                               const center_index::Index& both);

// A centre's template fit: the smallest bull's-eye template error over rotations of 0° to 75°
// in steps of 15°, with the entry's count and its place in the list.
struct TemplateScore {
    std::uint64_t score = 81;
    std::uint64_t count = 0;
    std::uint64_t index = 0;
};
std::vector<TemplateScore> template_scores(const std::vector<center_index::Entry>& entries,
                                           std::span<const std::uint8_t> image,
                                           std::uint64_t width, std::uint64_t height);

// True when each of the four diagonals from the centre crosses at least `required_changes`
// colour changes within 29 quarter-module steps.
bool has_oblique_rings(std::span<const std::uint8_t> image, std::uint64_t width,
                       std::uint64_t height, const center_index::Entry& candidate,
                       std::uint64_t required_changes);

// Mismatches of the 9 × 9 bull's-eye sampled through the transform (module origin at the
// bull's-eye's top-left corner); stops at limit + 1; 81 when a sample leaves the image.
std::uint64_t template_error(std::span<const std::uint8_t> image, std::uint64_t width,
                             std::uint64_t height, const Homography& transform,
                             std::uint64_t limit);

// Centred transforms fitted to the outline of bull's-eye ring `ring` found along `angle` from the
// centre: from its reduced hull and from its enclosing quadrilateral. `outlines`, when given,
// must be a cache of the first width × height bytes of this image.
std::optional<std::vector<Homography>> ring_quads(std::span<const std::uint8_t> image,
                                                  std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t ring, bool& truncated,
                                                  float center_x, float center_y, float angle,
                                                  float module,
                                                  component_geometry::OutlineCache* outlines = nullptr);

// Mean disagreement (0 … 1) of the bull's-eye and reference-grid modules of an n × n full-size
// symbol seen through the transform (module origin at the symbol's top-left corner), read
// bilinearly from the 0/1 image. n above 151 is an internal invariant failure.
float reference_error(std::span<const std::uint8_t> image, std::uint64_t width,
                      std::uint64_t height, const Homography& transform, std::uint64_t size);

namespace reference_points {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool dark = false;
};

// The bull's-eye and reference-grid modules of an n × n symbol (n odd, at most 151), in
// row-major order, built on first request and shared read-only.
const std::vector<Point>& grid(std::uint64_t size);

}  // namespace reference_points

// Transform algebra: T(u - s, v - s) renormalised, and T(f u, f v).
Homography shifted(const Homography& t, float s) noexcept;
Homography scaled(const Homography& t, float f) noexcept;

}  // namespace brontive::multiformat::aztec_detect
