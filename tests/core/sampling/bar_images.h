// Small raster fixtures for the sampling tests: bar blocks drawn with anti-aliased edges,
// rotated or sheared, on a light background.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/sampling/image_view.h"

namespace brontive::sampling::testing {

inline constexpr std::uint8_t kInk = 30;
inline constexpr std::uint8_t kPaper = 230;

struct GrayImage {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> pixels;

    GrayImage(std::uint64_t w, std::uint64_t h, std::uint8_t fill = kPaper) : width(w), height(h), pixels(w * h, fill) {}
    ImageView view() const { return ImageView{pixels.data(), pixels.size(), width, height, 1, width}; }
    std::uint8_t& at(std::uint64_t c, std::uint64_t r) { return pixels[r * width + c]; }
};

// Fills every pixel from the share of its area (pixel (c, r) covers c +- 0.5, r +- 0.5) that
// `dark` claims, sampled on an 8 x 8 grid.
inline void paint(GrayImage& image, const std::function<bool(double, double)>& dark) {
    constexpr int kSub = 8;
    for (std::uint64_t r = 0; r < image.height; ++r) {
        for (std::uint64_t c = 0; c < image.width; ++c) {
            int hits = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx)
                    hits += dark(static_cast<double>(c) - 0.5 + (sx + 0.5) / kSub,
                                 static_cast<double>(r) - 0.5 + (sy + 0.5) / kSub);
            const double share = hits / double(kSub * kSub);
            image.at(c, r) = static_cast<std::uint8_t>(std::lround(kPaper + (kInk - kPaper) * share));
        }
    }
}

// Dark runs of a bar pattern as [start, end) positions along it, from module widths that
// alternate bar, space, bar, ... and a module size in pixels.
inline std::vector<std::pair<double, double>> bar_runs(const std::vector<int>& modules, double module) {
    std::vector<std::pair<double, double>> runs;
    double at = 0;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const double w = modules[i] * module;
        if (i % 2 == 0) runs.emplace_back(at, at + w);
        at += w;
    }
    return runs;
}

inline double pattern_length(const std::vector<int>& modules, double module) {
    double total = 0;
    for (int m : modules) total += m * module;
    return total;
}

inline bool in_runs(const std::vector<std::pair<double, double>>& runs, double along) {
    for (const auto& [a, b] : runs)
        if (along >= a && along < b) return true;
    return false;
}

// A module sequence with bars and spaces of 1 to 4 modules, the same for every run.
inline std::vector<int> sample_modules() {
    return {2, 1, 1, 3, 1, 1, 4, 2, 1, 2, 3, 1, 1, 1, 2, 4, 1, 3, 2, 1, 1, 2, 3, 3, 1,
            1, 2, 2, 4, 1, 1, 3, 2, 1, 1, 1, 3, 2, 2, 1, 4, 1, 1, 2, 1, 3, 1, 1, 2};
}

// Separable Gaussian blur with the ends repeated, in place.
inline void blur(GrayImage& image, double sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int k = -radius; k <= radius; ++k) sum += kernel[k + radius] = std::exp(-k * k / (2 * sigma * sigma));
    for (double& k : kernel) k /= sum;
    const auto w = static_cast<std::int64_t>(image.width), h = static_cast<std::int64_t>(image.height);
    std::vector<double> tmp(image.pixels.size());
    for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t c = 0; c < w; ++c) {
            double acc = 0;
            for (int k = -radius; k <= radius; ++k)
                acc += kernel[k + radius] * image.pixels[r * w + std::clamp<std::int64_t>(c + k, 0, w - 1)];
            tmp[r * w + c] = acc;
        }
    for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t c = 0; c < w; ++c) {
            double acc = 0;
            for (int k = -radius; k <= radius; ++k)
                acc += kernel[k + radius] * tmp[std::clamp<std::int64_t>(r + k, 0, h - 1) * w + c];
            image.pixels[r * w + c] = static_cast<std::uint8_t>(std::lround(acc));
        }
}

}  // namespace brontive::sampling::testing
