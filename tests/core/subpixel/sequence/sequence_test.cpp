/*
 * Tests the sequence decoder on synthetic least-squares problems instead of images. make_model
 * builds the pixel-by-module weights, their normal matrix, its band and its mean diagonal;
 * correlation then projects simulated pixel values of a symbol onto the same weights. Both results
 * go to decode together with the offset and scale used for the simulation, so the right answer is
 * known exactly. The remaining tests disturb one input at a time and expect no digits.
 */
#include "core/subpixel/sequence/sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/ean/symbols.h"

namespace brontive::subpixel::sequence {
namespace {

using test::digits_of;

// Normal equations of a few pixel rows across a symbol: each pixel averages the Gaussian-blurred
// module pattern over its width, rows start at different phases, and the blur is cut at a
// radius so the matrix is banded.
struct Model {
    // A 95 x 95 matrix stored by rows: the design matrix's transpose times itself. It must be
    // built from the same design that correlation uses, or the two sides of the equations
    // disagree.
    std::vector<double> normal = std::vector<double>(95 * 95, 0.0);
    std::vector<double> design;  // pixels x 95
    std::size_t pixels = 0;
    // The largest distance between two modules that share a pixel; normal is zero beyond it.
    std::uint64_t band = 0;
    double mean_diagonal = 0;

    // Simulates each pixel as the weighted sum of offset + scale * x, then multiplies by the
    // transposed design. With offset 0.1 and scale 0.7, a sample of 0 enters as 0.1 and a sample
    // of 1 as 0.8.
    std::vector<double> correlation(const ean::ModuleSamples& x, double offset, double scale, double noise = 0,
                                    unsigned seed = 1) const {
        std::mt19937 rng(seed);
        // A normal distribution needs a positive deviation, so 1.0 stands in when there is no
        // noise; the generator is then never drawn from.
        std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
        std::vector<double> c(95, 0.0);
        for (std::size_t j = 0; j < pixels; ++j) {
            double y = 0;
            for (std::size_t m = 0; m < 95; ++m) y += design[j * 95 + m] * (offset + scale * x[m]);
            if (noise > 0) y += gauss(rng);
            for (std::size_t m = 0; m < 95; ++m) c[m] += design[j * 95 + m] * y;
        }
        return c;
    }
};

// Widths, positions and sigma are in modules. Raising first_module leaves the columns before it at
// zero, as if no pixel saw those modules.
Model make_model(double pixel_modules, double sigma, int radius, std::size_t first_module = 0) {
    Model model;
    const std::vector<double> phases = {-0.3, 0.15, 0.55, 1.05};
    auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    for (double phase : phases) {
        // Starting up to 3 modules before the symbol and ending past module 94 lets pixels overlap
        // both edges.
        for (double u = phase - 3; u < 98; u += pixel_modules) {
            std::vector<double> row(95, 0.0);
            bool any = false;
            for (int s = 0; s < 8; ++s) {
                // Eight evenly spaced samples approximate the pixel's width. A pixel 1.6 modules
                // wide takes them 0.2 apart, the first 0.1 from its left edge.
                const double x = u + pixel_modules * (s + 0.5) / 8;
                const int centre = static_cast<int>(std::floor(x));
                for (int m = std::max<int>(static_cast<int>(first_module), centre - radius);
                     m <= std::min(94, centre + radius); ++m) {
                    // The weight is the share of a Gaussian centred on x that falls within module
                    // m, from m to m + 1. Without blur the whole weight goes to the module
                    // containing x.
                    const double w = sigma > 0 ? phi((m + 1 - x) / sigma) - phi((m - x) / sigma)
                                               : (m == centre ? 1.0 : 0.0);
                    row[static_cast<std::size_t>(m)] += w / 8;
                    any = any || w > 0;
                }
            }
            // Pixels that touch no module would add only zero rows, so they are dropped.
            if (!any) continue;
            model.design.insert(model.design.end(), row.begin(), row.end());
            ++model.pixels;
        }
    }
    for (std::size_t j = 0; j < model.pixels; ++j)
        for (std::size_t a = 0; a < 95; ++a)
            for (std::size_t b = 0; b < 95; ++b)
                model.normal[a * 95 + b] += model.design[j * 95 + a] * model.design[j * 95 + b];
    for (std::size_t a = 0; a < 95; ++a) {
        model.mean_diagonal += model.normal[a * 95 + a] / 95;
        // Weights are not negative, so their products cannot cancel out, and comparing with exact
        // zero finds the true band.
        for (std::size_t b = 0; b < 95; ++b)
            if (model.normal[a * 95 + b] != 0.0)
                model.band = std::max<std::uint64_t>(model.band, a > b ? a - b : b - a);
    }
    return model;
}

TEST(SubpixelSequence, ExactRenderingsDecodeAtEveryBandOrder) {
    struct Config {
        double pixel_modules, sigma;
        int radius;
    };
    // Narrow footprints give a first-order chain (band <= 7), wide ones a second-order chain.
    const std::vector<Config> configs = {{0.8, 0.0, 0}, {1.6, 0.5, 2}, {2.3, 0.9, 4}, {1.4, 1.2, 6}};
    bool first_order = false, second_order = false;
    for (const auto& cfg : configs) {
        const Model model = make_model(cfg.pixel_modules, cfg.sigma, cfg.radius);
        ASSERT_LE(model.band, 14u);
        first_order = first_order || model.band <= 7;
        second_order = second_order || model.band >= 8;
        for (const auto& s : test::ean13_symbols()) {
            const auto c = model.correlation(s.modules, 0.1, 0.7);
            auto d = decode(model.normal, c, model.band, 0.1, 0.7, model.mean_diagonal);
            ASSERT_TRUE(d) << s.id << " band " << model.band;
            EXPECT_EQ(*d, s.digits) << s.id << " band " << model.band;
        }
    }
    // These two flags keep a change of the configurations from silently dropping one of the chain
    // orders.
    EXPECT_TRUE(first_order);
    EXPECT_TRUE(second_order);
}

TEST(SubpixelSequence, NoisyPixelsStillDecode) {
    const Model model = make_model(1.7, 0.6, 3);
    int read = 0;
    for (const auto& s : test::ean13_symbols()) {
        // The noise deviation is 0.05 against a contrast of 0.8. The fixed seed gives every symbol
        // the same noise and makes the count below repeatable.
        const auto c = model.correlation(s.modules, 0.0, 0.8, 0.05, 7);
        auto d = decode(model.normal, c, model.band, 0.0, 0.8, model.mean_diagonal);
        // A refusal is tolerated under noise, but wrong digits are not.
        if (d) {
            EXPECT_EQ(*d, s.digits) << s.id;
            ++read;
        }
    }
    EXPECT_GE(read, 9);
}

TEST(SubpixelSequence, WiderBandsThanNeededGiveTheSameDigits) {
    // A first-order matrix holds no entries the second-order terms could add.
    const Model model = make_model(1.6, 0.5, 2);
    ASSERT_LE(model.band, 7u);
    const auto s = test::ean13_symbols()[4];
    const auto c = model.correlation(s.modules, 0.05, 0.5, 0.02, 3);
    const auto at_band = decode(model.normal, c, model.band, 0.05, 0.5, model.mean_diagonal);
    ASSERT_TRUE(at_band);
    for (std::uint64_t bw : {7u, 8u, 14u}) {
        EXPECT_EQ(decode(model.normal, c, bw, 0.05, 0.5, model.mean_diagonal), at_band) << bw;
    }
    // The limit applies to the band passed in, so 15 is refused even though this matrix is
    // narrower.
    EXPECT_FALSE(decode(model.normal, c, 15, 0.05, 0.5, model.mean_diagonal));
}

TEST(SubpixelSequence, ContrastLimit) {
    const Model model = make_model(1.6, 0.5, 2);
    const auto s = test::ean13_symbols()[2];
    const auto c = model.correlation(s.modules, 0.2, 0.1);
    EXPECT_EQ(decode(model.normal, c, model.band, 0.2, 0.1, model.mean_diagonal), s.digits);
    // The pixels are simulated with 0.099 as well, so the model still fits exactly and only the
    // contrast limit, which admits 0.1 itself, can refuse it.
    const auto c2 = model.correlation(s.modules, 0.2, 0.099);
    EXPECT_FALSE(decode(model.normal, c2, model.band, 0.2, 0.099, model.mean_diagonal));
    EXPECT_FALSE(decode(model.normal, c2, model.band, 0.2, std::nan(""), model.mean_diagonal));
}

TEST(SubpixelSequence, BestSequenceMustPassTheCheckDigit) {
    const Model model = make_model(1.6, 0.5, 2);
    // The check digit for 590123412345 is 7: 17 + 3 * 22 = 83, and 7 more make 90. The pattern
    // ending in 8 fits perfectly, yet decode must return nothing rather than the next best valid
    // number.
    const auto c = model.correlation(ean::encode(digits_of("5901234123458")), 0.1, 0.7);
    EXPECT_FALSE(decode(model.normal, c, model.band, 0.1, 0.7, model.mean_diagonal));
}

// The left guard takes 3 modules and six digits take 6 * 7 = 42, so module 45 is the first of the
// centre guard. The first digit is carried only by the parities of the left half, so it is lost
// too.
TEST(SubpixelSequence, UnseenLeftHalfIsAmbiguous) {
    // Pixels see only the modules from 45 on: every left half and first digit explain them
    // equally, so the margin is 0.
    const Model model = make_model(1.6, 0.5, 2, 45);
    const auto s = test::ean13_symbols()[0];
    const auto c = model.correlation(s.modules, 0.1, 0.7);
    EXPECT_FALSE(decode(model.normal, c, model.band, 0.1, 0.7, model.mean_diagonal));
}

TEST(SubpixelSequence, MarginMustExceedTheDiagonalShare) {
    const Model model = make_model(1.6, 0.5, 2);
    const auto s = test::ean13_symbols()[1];
    const auto c = model.correlation(s.modules, 0.1, 0.7);
    EXPECT_TRUE(decode(model.normal, c, model.band, 0.1, 0.7, model.mean_diagonal));
    // A huge mean diagonal demands a margin no sequence has; a NaN one is never met.
    EXPECT_FALSE(decode(model.normal, c, model.band, 0.1, 0.7, 1e12));
    EXPECT_FALSE(decode(model.normal, c, model.band, 0.1, 0.7, std::nan("")));
}

TEST(SubpixelSequence, MalformedInputGivesNothing) {
    const Model model = make_model(1.6, 0.5, 2);
    const auto s = test::ean13_symbols()[1];
    auto c = model.correlation(s.modules, 0.1, 0.7);
    EXPECT_FALSE(decode(std::span<const double>(model.normal).first(95 * 94), c, model.band, 0.1, 0.7, 1.0));
    EXPECT_FALSE(decode(model.normal, std::span<const double>(c).first(94), model.band, 0.1, 0.7, 1.0));
    auto bad = model.normal;
    // Only the diagonal is spoiled; the sizes, the band and the other entries stay valid.
    for (std::size_t i = 0; i < 95; ++i) bad[i * 95 + i] = std::nan("");
    EXPECT_FALSE(decode(bad, c, model.band, 0.1, 0.7, model.mean_diagonal));
    // This changes c itself, so it has to come after the checks that need finite correlations.
    c[50] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(decode(model.normal, c, model.band, 0.1, 0.7, model.mean_diagonal));
}

}  // namespace
}  // namespace brontive::subpixel::sequence
