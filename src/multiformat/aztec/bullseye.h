// The bull's-eye tests over any way of telling dark pixels from light ones: a binary image
// (byte 1 = dark) or a grey frame read against one threshold (grey ≤ t = dark). The
// multi-format Aztec detector and the Aztec search of the detection cores use the same tests;
// the cores' contrast pass reads rows of the grey frame without building the binary image.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/binarization/pixels.h"
#include "support/numeric.h"

namespace brontive::multiformat::aztec_detect {

using multiformat::BinaryPixels;
using multiformat::GreyPixels;
using multiformat::two_directions;

struct CrossHit {
    float center = 0.0f;  // pixel-edge coordinate of the centre run's midpoint along the line
    float module = 0.0f;
};

// Seven runs of roughly one module each: mean at least 0.8 pixel, none more than 70 % off it.
// `sum` is the runs' total and `run(i)` run i; the runs past the first that fails are not read.
template <class RunAt>
bool runs_pass(std::uint64_t sum, RunAt&& run, float& mean) noexcept {
    const float z = static_cast<float>(sum) / 7.0f;
    mean = z;
    if (!(z >= 0.8f)) return false;
    for (int i = 0; i < 7; ++i) {
        if (std::fabs(static_cast<float>(run(i)) - z) > 0.7f * z) return false;
    }
    return true;
}

inline bool runs_pass(const std::uint64_t* runs, float& mean) noexcept {
    std::uint64_t sum = 0;
    for (int i = 0; i < 7; ++i) sum += runs[i];
    return runs_pass(sum, [&](int i) { return runs[i]; }, mean);
}

// cross_section's `vertical` by name.
inline constexpr bool kVertical = true;
inline constexpr bool kHorizontal = false;

// Rows of each column known to be dark all through, as the vertical cross-sections of one row
// search walk them. A centre run too long for a bull's-eye in one row mostly is again in the
// rows below (the bars of a linear symbol, strokes of text), and its walk costs three modules of
// pixels each time; the known stretch, grown down to the new row, settles it instead.
class DarkColumns {
public:
    explicit DarkColumns(std::uint64_t width) : stretches_(width) {}

    // Whether the dark run of column x through row y is known to be longer than `length`; may
    // read the pixels between the known stretch and row y (a row step or so).
    template <class Pixels>
    bool longer_than(const Pixels& image, std::uint64_t x, std::uint64_t y, std::uint64_t length) {
        if (x >= stretches_.size()) return false;
        Stretch& s = stretches_[x];
        if (s.end == s.begin || y < s.begin || (y >= s.end && y - s.end >= kGrowth)) return false;
        while (s.end <= y) {
            if (!image.dark(x, s.end)) return false;
            ++s.end;
        }
        return s.end - s.begin > length;
    }

    // Rows begin … end − 1 of column x are dark.
    void note(std::uint64_t x, std::uint64_t begin, std::uint64_t end) {
        if (x < stretches_.size()) stretches_[x] = {begin, end};
    }

private:
    // Rows read to grow a stretch down to the new row, at most: more than a sampling step is a
    // walk of its own.
    static constexpr std::uint64_t kGrowth = 8;

    struct Stretch {
        std::uint64_t begin = 0, end = 0;
    };
    std::vector<Stretch> stretches_;
};

// The seven-run cross-section light, dark, light, DARK, light, dark, light through (x, y) along
// its column (vertical) or row; a run longer than ceil(2.9 × module estimate) fails it. The
// caller keeps (x, y) inside the width × height image. `columns`, when given, holds what earlier
// vertical cross-sections through the same pixels learnt, and learns from this one.
template <class Pixels>
std::optional<CrossHit> cross_section(const Pixels& image, std::uint64_t width,
                                      std::uint64_t height, std::uint64_t x, std::uint64_t y,
                                      bool vertical, float module_estimate,
                                      DarkColumns* columns = nullptr) {
    const std::uint64_t length = vertical ? height : width;
    const std::uint64_t pos = vertical ? y : x;
    auto dark = [&](std::uint64_t p) { return vertical ? image.dark(x, p) : image.dark(p, y); };
    if (!dark(pos)) return std::nullopt;
    const std::uint64_t max_run = saturate_cast<std::uint64_t>(std::ceil(2.9f * module_estimate));
    if (!vertical) columns = nullptr;
    // A centre run longer than max_run fails however far it goes.
    if (columns && columns->longer_than(image, x, y, max_run)) return std::nullopt;
    std::uint64_t runs[7];
    std::uint64_t start = pos, end = pos + 1;
    while (start > 0 && dark(start - 1) && end - start <= max_run) --start;
    while (end < length && dark(end) && end - start <= max_run) ++end;
    runs[3] = end - start;
    if (runs[3] > max_run) {
        if (columns) columns->note(x, start, end);
        return std::nullopt;
    }
    std::uint64_t p = start;
    for (int i = 0; i < 3; ++i) {
        const bool colour = i == 1;
        std::uint64_t count = 0;
        while (p > 0 && dark(p - 1) == colour && count <= max_run) {
            --p;
            ++count;
        }
        if (count > max_run) return std::nullopt;
        runs[2 - i] = count;
    }
    p = end;
    for (int i = 0; i < 3; ++i) {
        const bool colour = i == 1;
        std::uint64_t count = 0;
        while (p < length && dark(p) == colour && count <= max_run) {
            ++p;
            ++count;
        }
        if (count > max_run) return std::nullopt;
        runs[4 + i] = count;
    }
    float z = 0.0f;
    if (!runs_pass(runs, z)) return std::nullopt;
    return CrossHit{static_cast<float>(start + end) / 2.0f, z};
}

// Whether each diagonal from (cx, cy), walked in quarter-module steps for 29 samples, crosses
// at least `required_changes` colour changes before it leaves the image.
template <class Pixels>
bool oblique_rings(const Pixels& image, std::uint64_t width, std::uint64_t height, float cx,
                   float cy, float module, std::uint64_t required_changes) {
    static constexpr int kDirections[4][2] = {{-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    for (const auto& d : kDirections) {
        std::uint64_t changes = 0;
        bool previous = false;
        for (int i = 0; i <= 28 && changes < required_changes; ++i) {
            const float offset = 0.25f * module * static_cast<float>(i) * 0.70710677f;
            const float fx = std::floor(cx + static_cast<float>(d[0]) * offset);
            const float fy = std::floor(cy + static_cast<float>(d[1]) * offset);
            if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(width) &&
                  fy < static_cast<float>(height)))
                break;
            const bool dark =
                image.dark(saturate_cast<std::uint64_t>(fx), saturate_cast<std::uint64_t>(fy));
            if (i > 0 && previous != dark) ++changes;
            previous = dark;
        }
        if (changes < required_changes) return false;
    }
    return true;
}

}  // namespace brontive::multiformat::aztec_detect
