// Whole scans of hostile images through the C interface, each beside an ordinary image of the
// same pixel count: the cost of a scan should follow its pixels and symbols, whatever they hold.
// Arguments: effort mode, add-on policy.
//   bars/long        40,000 x 3 random bars (every diagonal line is short, the lines are many)
//   aztec/damaged    16 Aztec symbols of 151 modules on 1,258 x 1,258, their data replaced by noise
//                    and their bull's-eyes and mode messages intact
//   finder/huge      5,792 x 5,792 holding one QR-finder-like square of 570-pixel modules
// with noise/* (and blank/* for the finder frame, whose peak memory is compared with it) of the
// same sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "brontive.h"

namespace {

struct Gray {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

Gray noise(std::size_t width, std::size_t height) {
    Gray g{width, height, std::vector<std::uint8_t>(width * height)};
    std::mt19937 random(7);
    for (auto& p : g.pixels) p = static_cast<std::uint8_t>(random() & 0xFF);
    return g;
}

Gray blank(std::size_t width, std::size_t height) {
    return {width, height, std::vector<std::uint8_t>(width * height, 255)};
}

Gray random_bars(std::size_t width, std::size_t height) {
    Gray g{width, height, std::vector<std::uint8_t>(width * height)};
    std::mt19937 random(11);
    bool dark = true;
    for (std::size_t x = 0; x < width;) {
        const std::size_t run = 1 + random() % 4;
        for (std::size_t i = 0; i < run && x < width; ++i, ++x)
            for (std::size_t y = 0; y < height; ++y) g.pixels[y * width + x] = dark ? 20 : 235;
        dark = !dark;
    }
    return g;
}

// The module matrix of a 151-module Aztec symbol as zint dumps it (hex rows, 1 = dark).
std::vector<std::vector<bool>> aztec_modules() {
    std::ifstream in(BRONTIVE_BENCH_DATA_DIR "/aztec151.dump");
    std::vector<std::vector<bool>> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream hex(line);
        std::vector<bool> row;
        for (unsigned byte; hex >> std::hex >> byte;)
            for (int bit = 7; bit >= 0; --bit) row.push_back(((byte >> bit) & 1u) != 0);
        row.resize(151);
        rows.push_back(std::move(row));
    }
    if (rows.size() != 151) throw std::runtime_error("aztec151.dump: expected 151 rows");
    return rows;
}

// 4 x 4 symbols at 2 px per module, everything outside the 15 x 15 core replaced by noise.
Gray damaged_aztec_sheet() {
    constexpr std::size_t kSide = 1258, kCell = kSide / 4, kModule = 2, kSize = 151;
    const auto modules = aztec_modules();
    Gray g = blank(kSide, kSide);
    std::mt19937 random(13);
    for (std::size_t cy = 0; cy < 4; ++cy)
        for (std::size_t cx = 0; cx < 4; ++cx) {
            const std::size_t x0 = cx * kCell + (kCell - kSize * kModule) / 2;
            const std::size_t y0 = cy * kCell + (kCell - kSize * kModule) / 2;
            for (std::size_t r = 0; r < kSize; ++r)
                for (std::size_t c = 0; c < kSize; ++c) {
                    const bool core = r >= 68 && r <= 82 && c >= 68 && c <= 82;
                    const bool dark = core ? modules[r][c] : (random() & 1u) != 0;
                    for (std::size_t dy = 0; dy < kModule; ++dy)
                        for (std::size_t dx = 0; dx < kModule; ++dx)
                            g.pixels[(y0 + r * kModule + dy) * kSide + x0 + c * kModule + dx] = dark ? 0 : 255;
                }
        }
    return g;
}

// A finder pattern's 7 x 7 rings (dark, light 5 x 5, dark 3 x 3) at 570 px per module, centred.
Gray finder_frame() {
    constexpr std::size_t kSide = 5792, kModule = 570, kSpan = 7 * kModule;
    Gray g = blank(kSide, kSide);
    const std::size_t o = (kSide - kSpan) / 2;
    for (std::size_t y = 0; y < kSpan; ++y)
        for (std::size_t x = 0; x < kSpan; ++x) {
            const std::size_t ring = std::min(std::min(x, kSpan - 1 - x), std::min(y, kSpan - 1 - y)) / kModule;
            if (ring != 1) g.pixels[(o + y) * kSide + o + x] = 0;
        }
    return g;
}

void scan(benchmark::State& state, const Gray& image) {
    const brontive_options options{static_cast<std::uint32_t>(state.range(0)), BRONTIVE_FORMAT_ALL,
                                   static_cast<std::uint32_t>(state.range(1))};
    std::uint64_t scanner = 0;
    if (brontive_scanner_create(&options, &scanner, nullptr) != BRONTIVE_STATUS_OK) {
        state.SkipWithError("create failed");
        return;
    }
    const brontive_image view{image.pixels.data(), image.pixels.size(), image.width, image.height, 1, 0};
    for (auto _ : state) {
        std::uint64_t result = 0;
        if (brontive_scan(scanner, &view, nullptr, &result, nullptr) != BRONTIVE_STATUS_OK) {
            state.SkipWithError("scan failed");
            break;
        }
        brontive_result_destroy(result);
    }
    brontive_scanner_destroy(scanner);
}

void modes_and_policies(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mode", "policy"});
    for (int mode : {1, 3})
        for (int policy : {0, 1}) b->Args({mode, policy});
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

void BM_BarsLong(benchmark::State& s) { static const Gray g = random_bars(40000, 3); scan(s, g); }
void BM_NoiseOfBarsLong(benchmark::State& s) { static const Gray g = noise(400, 300); scan(s, g); }
void BM_AztecDamaged(benchmark::State& s) { static const Gray g = damaged_aztec_sheet(); scan(s, g); }
void BM_NoiseOfAztecDamaged(benchmark::State& s) { static const Gray g = noise(1258, 1258); scan(s, g); }
void BM_FinderHuge(benchmark::State& s) { static const Gray g = finder_frame(); scan(s, g); }
void BM_BlankOfFinderHuge(benchmark::State& s) { static const Gray g = blank(5792, 5792); scan(s, g); }
void BM_NoiseOfFinderHuge(benchmark::State& s) { static const Gray g = noise(5792, 5792); scan(s, g); }

BENCHMARK(BM_BarsLong)->Apply(modes_and_policies);
BENCHMARK(BM_NoiseOfBarsLong)->Apply(modes_and_policies);
BENCHMARK(BM_AztecDamaged)->Apply(modes_and_policies);
BENCHMARK(BM_NoiseOfAztecDamaged)->Apply(modes_and_policies);
BENCHMARK(BM_FinderHuge)->Apply(modes_and_policies);
BENCHMARK(BM_BlankOfFinderHuge)->Apply(modes_and_policies);
BENCHMARK(BM_NoiseOfFinderHuge)->Apply(modes_and_policies);

}  // namespace

BENCHMARK_MAIN();
