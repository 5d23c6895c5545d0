#include "support/numeric.h"

#include <cstdint>
#include <limits>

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

}  // namespace
}  // namespace brontive
