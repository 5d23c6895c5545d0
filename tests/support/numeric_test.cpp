#include "support/numeric.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <math.h>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace brontive {
namespace {

TEST(SaturatingAdd, StopsAtTheLargestValue) {
    constexpr auto max64 = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add<std::uint64_t>(2, 3), 5u);
    EXPECT_EQ(saturating_add<std::uint64_t>(max64 - 3, 3), max64);
    EXPECT_EQ(saturating_add<std::uint64_t>(max64 - 3, 4), max64);
    EXPECT_EQ(saturating_add<std::uint64_t>(max64, max64), max64);
    EXPECT_EQ(saturating_add<std::uint8_t>(200, 100), 255u);
    static_assert(saturating_add<std::uint32_t>(1, 1) == 2u);
}

// The inline min and max stand in for the C library's in per-sample loops, so every bit of every
// result must agree with it: which zero of +0 and -0, which operand when one is NaN, and the
// order of the operands. The C functions themselves answer: std::fmin is a compiler builtin that
// clang expands inline with its own choice of zero.
template <typename F>
struct Library;
template <>
struct Library<float> {
    static constexpr float (*min)(float, float) = &::fminf;
    static constexpr float (*max)(float, float) = &::fmaxf;
};
template <>
struct Library<double> {
    static constexpr double (*min)(double, double) = &::fmin;
    static constexpr double (*max)(double, double) = &::fmax;
};

template <typename F>
void same_as_library() {
    // Called through a pointer the compiler cannot see through, so the library itself answers.
    F (*volatile library_min)(F, F) = Library<F>::min;
    F (*volatile library_max)(F, F) = Library<F>::max;
    const F nan = std::numeric_limits<F>::quiet_NaN();
    const std::vector<F> values = {F(0),
                                   -F(0),
                                   F(1),
                                   F(-1),
                                   F(0.5),
                                   std::nextafter(F(0.5), F(1)),
                                   std::numeric_limits<F>::denorm_min(),
                                   -std::numeric_limits<F>::denorm_min(),
                                   std::numeric_limits<F>::max(),
                                   std::numeric_limits<F>::lowest(),
                                   std::numeric_limits<F>::infinity(),
                                   -std::numeric_limits<F>::infinity(),
                                   nan,
                                   -nan};
    for (const F x : values) {
        for (const F y : values) {
            const F expected_min = library_min(x, y);
            const F expected_max = library_max(x, y);
            const F min = exact_fmin(x, y);
            const F max = exact_fmax(x, y);
            if (std::isnan(x) && std::isnan(y)) {
                EXPECT_TRUE(std::isnan(min) && std::isnan(max)) << x << " " << y;
                continue;
            }
            EXPECT_EQ(std::memcmp(&expected_min, &min, sizeof(F)), 0) << std::hexfloat << x << " " << y;
            EXPECT_EQ(std::memcmp(&expected_max, &max, sizeof(F)), 0) << std::hexfloat << x << " " << y;
        }
    }
}

TEST(ExactMinMax, EveryPairAsTheLibrary) {
    same_as_library<float>();
    same_as_library<double>();
}

}  // namespace
}  // namespace brontive
