// Time per unit of the sub-pixel recovery: one model fit of a small candidate, the unit its
// budget counts. The candidate is an EAN-13 drawn at 0.8 px per module and turned by 8 degrees.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "core/modes.h"
#include "core/subpixel/recovery/recover.h"
#include "engine/modes.h"

namespace {

using namespace brontive;

// 5901234123457 as zint draws it.
constexpr std::string_view kModules =
    "10100010110100111011001100100110111101001110101010110011011011001000010101110010011101000100101";

// One byte per pixel, rows packed without padding, so the width is also the row stride. The
// symbol's corners are in pixel coordinates.
struct Image {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    Quad symbol;
};

// Area coverage of the bars from an 8 x 8 grid per pixel.
Image draw(double module, double bar_height, double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    // Two perpendicular unit vectors: a runs along the row of modules, n along the bars. At 8
    // degrees a is about (0.990, 0.139) and n about (-0.139, 0.990).
    const double ax = std::cos(t), ay = std::sin(t), nx = -ay, ny = ax;
    // 95 modules of 0.8 px make 76 px, which with 24 px bars fits the 140 px square at this angle
    // and leaves background on every side.
    const double length = module * static_cast<double>(kModules.size());
    Image out;
    out.width = out.height = 140;
    const double ox = 20.37, oy = 30.21;
    // The corners go round the outline: start, end of the first edge, then the same two shifted by
    // the bar height in reverse order.
    out.symbol = Quad{{Point{ox, oy}, Point{ox + length * ax, oy + length * ay},
                       Point{ox + length * ax + bar_height * nx, oy + length * ay + bar_height * ny},
                       Point{ox + bar_height * nx, oy + bar_height * ny}}};
    out.pixels.resize(out.width * out.height);
    constexpr int kSub = 8;
    for (std::uint64_t r = 0; r < out.height; ++r)
        for (std::uint64_t c = 0; c < out.width; ++c) {
            int hits = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    // Samples sit at the centres of the sub-cells, measured from the symbol's
                    // corner.
                    const double dx = static_cast<double>(c) + (sx + 0.5) / kSub - ox;
                    const double dy = static_cast<double>(r) + (sy + 0.5) / kSub - oy;
                    const double across = dx * nx + dy * ny;
                    const double along = (dx * ax + dy * ay) / module;
                    // The range tests must precede the lookup, as they keep the truncated index
                    // inside kModules. A sample 8 px along gives 8 / 0.8 = 10 and reads module 10.
                    if (across >= 0 && across < bar_height && along >= 0 && along < static_cast<double>(kModules.size()) &&
                        kModules[static_cast<std::size_t>(along)] == '1')
                        ++hits;
                }
            // No hits give 215 and all 64 give 40; 32 hits give 215 - 87 = 128. Multiplying before
            // the integer division preserves the partial coverage.
            out.pixels[r * out.width + c] = static_cast<std::uint8_t>(215 - (175 * hits) / (kSub * kSub));
        }
    return out;
}

void BM_SubpixelRecoveryUnit(benchmark::State& state) {
    // Drawn once, outside the timed loop.
    const Image image = draw(0.8, 24, 8);
    const sampling::ImageView view{image.pixels.data(), image.pixels.size(), image.width, image.height, 1, image.width};
    std::uint64_t units = 0;
    for (auto _ : state) {
        // Each iteration starts from a new candidate and a full budget, because recover changes
        // both.
        auto candidate = candidate_scanner::Candidate<candidate_scanner::kVeryHigh>::make(0, image.symbol);
        candidate.work.max_run_count = 20;
        std::uint64_t budget = subpixel::kPassUnits;
        subpixel::recover(view, candidate, budget);
        if (candidate.observations.size() != 2) state.SkipWithError("the candidate was not read");
        // What recover took from the budget is the number of units this iteration spent.
        units += subpixel::kPassUnits - budget;
        benchmark::DoNotOptimize(candidate);
    }
    // The rate is units per second and the inversion makes it seconds per unit: 500 units in 2 s
    // show as 4 ms.
    state.counters["unit"] = benchmark::Counter(static_cast<double>(units), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SubpixelRecoveryUnit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
