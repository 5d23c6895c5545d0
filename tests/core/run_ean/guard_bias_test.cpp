#include "core/run_ean/guard_bias.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/run_ean/ean_widths.h"
#include "core/run_ean/evidence.h"

namespace brontive::run_ean {
namespace {

using testing::ideal_widths;
using testing::kExample;
using testing::scaled;
using testing::spread;

void expect_near_widths(const std::array<float, kEan13Widths>& got, const std::vector<float>& want, float tol) {
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

// A spread the decoder alone cannot absorb is taken off exactly, and the symbol reads again.
TEST(RunEanGuardBias, UniformSpreadRemoved) {
    for (const float s : {0.35F, 0.4F, -0.2F, 0.1F}) {
        SCOPED_TRACE(s);
        for (const float module : {1.0F, 3.0F}) {
            const auto ideal = scaled(ideal_widths(kExample), module);
            const auto measured = spread(ideal, s * module);
            const auto corrected = guard_bias_widths(measured);
            ASSERT_TRUE(corrected.has_value());
            expect_near_widths(*corrected, ideal, 1e-5F * module);
            const auto e = decode_evidence(*corrected);
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->digits, kExample);
            EXPECT_NEAR(e->mean_error, 0.0F, 1e-6F);
        }
    }
    EXPECT_FALSE(decode_evidence(spread(ideal_widths(kExample), 0.35F)).has_value());
}

TEST(RunEanGuardBias, NoUsableBias) {
    // Too small to be worth correcting, and too large to be a spread.
    EXPECT_FALSE(guard_bias_widths(spread(ideal_widths(kExample), 0.03F)).has_value());
    EXPECT_FALSE(guard_bias_widths(spread(ideal_widths(kExample), 0.45F)).has_value());
    EXPECT_FALSE(guard_bias_widths(ideal_widths(kExample)).has_value());
    // One guard element far off its module: neither correction trusts the guards.
    auto w = spread(ideal_widths(kExample), 0.2F);
    w[1] = 2.5F;
    EXPECT_FALSE(guard_bias_widths(w).has_value());
    // Guards far wider than the symbol's module (2.2 modules each, spread 0.2).
    w = spread(ideal_widths(kExample), 0.2F);
    for (const std::size_t i : {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58}) w[i] += 1.2F;
    EXPECT_FALSE(guard_bias_widths(w).has_value());
    // Below the module floor.
    EXPECT_FALSE(guard_bias_widths(spread(scaled(ideal_widths(kExample), 0.7F), 0.2F)).has_value());
}

// A spread that fades out along the symbol leaves the medians unbiased; the per-guard biases
// interpolated between the guards still take it off.
TEST(RunEanGuardBias, SpreadVaryingAlongTheSymbol) {
    const auto ideal = ideal_widths(kExample);
    auto measured = ideal;
    float edge = 0.0F;
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        const float centre = edge + ideal[i] * 0.5F;
        edge += ideal[i];
        const float s = centre < 47.5F ? 0.35F * (1.0F - centre / 47.5F) : 0.0F;
        measured[i] += i % 2 == 0 ? s : -s;
    }
    const auto corrected = guard_bias_widths(measured);
    ASSERT_TRUE(corrected.has_value());
    expect_near_widths(*corrected, ideal, 0.01F);
    const auto e = decode_evidence(*corrected);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->digits, kExample);
}

// The two bars of the start guard agree on average but not one by one: that guard measures no
// bias, and there is no interpolation without it.
TEST(RunEanGuardBias, GuardElementsMustAgreeOneByOne) {
    auto w = ideal_widths(kExample);
    float edge = 0.0F;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const float centre = edge + w[i] * 0.5F;
        edge += w[i];
        const float s = 0.3F - 0.6F * centre / 95.0F;
        w[i] += i % 2 == 0 ? s : -s;
    }
    ASSERT_TRUE(guard_bias_widths(w).has_value());
    w[0] += 0.45F;
    w[2] -= 0.45F;
    EXPECT_FALSE(guard_bias_widths(w).has_value());
}

// Opposite spreads at the two ends: no single bias fits, the interpolation does.
TEST(RunEanGuardBias, OppositeSpreadsAtTheEnds) {
    const auto ideal = ideal_widths(kExample);
    auto measured = ideal;
    float edge = 0.0F;
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        const float centre = edge + ideal[i] * 0.5F;
        edge += ideal[i];
        const float s = 0.3F - 0.6F * centre / 95.0F;
        measured[i] += i % 2 == 0 ? s : -s;
    }
    const auto corrected = guard_bias_widths(measured);
    ASSERT_TRUE(corrected.has_value());
    expect_near_widths(*corrected, ideal, 0.02F);
}

TEST(RunEanGuardBias, InvalidInput) {
    auto w = spread(ideal_widths(kExample), 0.3F);
    EXPECT_FALSE(guard_bias_widths(std::span<const float>(w).first(58)).has_value());
    w.push_back(1.0F);
    EXPECT_FALSE(guard_bias_widths(w).has_value());
    for (const float v : {0.0F, -0.5F, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        for (const std::size_t at : {0UL, 20UL, 58UL}) {
            auto bad = spread(ideal_widths(kExample), 0.3F);
            bad[at] = v;
            EXPECT_FALSE(guard_bias_widths(bad).has_value()) << v << " at " << at;
        }
    }
    // A sum that overflows.
    EXPECT_FALSE(guard_bias_widths(scaled(spread(ideal_widths(kExample), 0.3F), 1e37F)).has_value());
}

}  // namespace
}  // namespace brontive::run_ean
