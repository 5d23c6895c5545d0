#include "support/rounding.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace brontive {
namespace {

// The written-out rounding stands in for std::round inside pixel loops, so it has to agree with it
// bit for bit: halves, the last values below and above the whole-number range, signed zeros,
// infinities and NaN.
template <typename F>
void expect_same_as_library(F x) {
    const F expected = std::round(x);
    const F actual = round_away(x);
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << x;
        return;
    }
    EXPECT_EQ(std::memcmp(&expected, &actual, sizeof(F)), 0) << std::hexfloat << x << " gave " << actual;
}

template <typename F>
void edge_cases() {
    const F half = F(0.5);
    const F big = F(1) / std::numeric_limits<F>::epsilon();  // 2^52 or 2^23: every value above is whole
    const F cases[] = {F(0),
                       -F(0),
                       half,
                       -half,
                       std::nextafter(half, F(0)),
                       -std::nextafter(half, F(0)),
                       F(1.5),
                       F(-1.5),
                       F(2.5),
                       F(-2.5),
                       std::nextafter(F(2.5), F(3)),
                       std::nextafter(F(2.5), F(2)),
                       big - half,
                       -(big - half),
                       std::nextafter(big, F(0)),
                       big,
                       2 * big + 1,
                       std::numeric_limits<F>::max(),
                       std::numeric_limits<F>::lowest(),
                       std::numeric_limits<F>::denorm_min(),
                       -std::numeric_limits<F>::denorm_min(),
                       std::numeric_limits<F>::infinity(),
                       -std::numeric_limits<F>::infinity(),
                       std::numeric_limits<F>::quiet_NaN()};
    for (const F x : cases) expect_same_as_library(x);
}

TEST(RoundAway, EdgeCasesAsTheLibrary) {
    edge_cases<double>();
    edge_cases<float>();
}

TEST(RoundAway, PixelScaleValuesAsTheLibrary) {
    std::mt19937_64 random(35);
    std::uniform_real_distribution<double> coordinate(-5000.0, 5000.0);
    for (int i = 0; i < 100000; ++i) {
        const double x = coordinate(random);
        expect_same_as_library(x);
        expect_same_as_library(static_cast<float>(x));
        // Quarter steps hit the halves exactly.
        expect_same_as_library(std::floor(x * 4.0) / 4.0);
    }
}

// The integer form stands in for saturate_cast(round_away(x)) where pixel positions are formed:
// halves, values just beside them, the edge of the exact range, signed zeros, huge values and NaN.
TEST(RoundAway, IntegerFormAsTheCastOfTheRounding) {
    const auto expect_same = [](float x) {
        EXPECT_EQ(round_away_int64(x), saturate_cast<std::int64_t>(round_away(x))) << std::hexfloat << x;
    };
    const float big = 8388608.0f;
    const float cases[] = {0.0f, -0.0f, 0.5f, -0.5f, std::nextafter(0.5f, 0.0f), -std::nextafter(0.5f, 0.0f),
                           std::nextafter(0.5f, 1.0f), 1.5f, -1.5f, 2.5f, -2.5f, big - 0.5f, -(big - 0.5f),
                           std::nextafter(big, 0.0f), -std::nextafter(big, 0.0f), big, -big, 1e19f, -1e19f,
                           std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                           std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (const float x : cases) expect_same(x);
    std::mt19937_64 random(36);
    std::uniform_real_distribution<float> coordinate(-5000.0f, 5000.0f);
    for (int i = 0; i < 100000; ++i) {
        const float x = coordinate(random);
        expect_same(x);
        expect_same(std::floor(x * 4.0f) / 4.0f);
    }
}

// The written-out floor stands in for std::floor in the bilinear reads: every bit the same, signed
// zeros and the values just beside whole numbers included.
TEST(RoundDown, AsTheLibrary) {
    const auto expect_same = [](double x) {
        const double expected = std::floor(x);
        const double actual = round_down(x);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual)) << x;
            return;
        }
        EXPECT_EQ(std::memcmp(&expected, &actual, sizeof(double)), 0) << std::hexfloat << x << " gave " << actual;
    };
    const double big = 4503599627370496.0;  // 2^52: every value above is whole
    const double cases[] = {0.0,
                            -0.0,
                            0.5,
                            -0.5,
                            std::nextafter(1.0, 0.0),
                            -std::nextafter(1.0, 0.0),
                            std::nextafter(-1.0, 0.0),
                            std::nextafter(-1.0, -2.0),
                            -1.0,
                            -2.0,
                            3.0,
                            -2.5,
                            big - 0.5,
                            -(big - 0.5),
                            big,
                            -big,
                            -big - 2.0,
                            1e300,
                            -1e300,
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double x : cases) expect_same(x);
    std::mt19937_64 random(37);
    std::uniform_real_distribution<double> coordinate(-5000.0, 5000.0);
    for (int i = 0; i < 100000; ++i) {
        const double x = coordinate(random);
        expect_same(x);
        expect_same(std::trunc(x));
        expect_same(x * 1e-4);
    }
}

}  // namespace
}  // namespace brontive
