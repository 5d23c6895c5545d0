// The vector form of the pattern fit's candidate sums against its portable form, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/second_look/pattern_fit_sums.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::formats {
namespace {

// Bit for bit, but for the sign of a NaN: a sum of two NaNs takes the sign of whichever operand
// the compiler puts first, and may swap them (addition commutes), so that sign is not the code's
// to keep. The fit only compares sums, where every NaN is alike.
::testing::AssertionResult same_sums(LaneSums scalar, LaneSums vector) {
    for (const auto member : {&LaneSums::x, &LaneSums::xx, &LaneSums::xy}) {
        auto& a = scalar.*member;
        auto& b = vector.*member;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::isnan(a[i]) && std::isnan(b[i])) a[i] = b[i] = std::numeric_limits<double>::quiet_NaN();
        if (auto same = test::same_bits(a, b); !same) return same;
    }
    return ::testing::AssertionSuccess();
}

TEST(PatternFitSumForms, AgreeForEveryShiftAndLength) {
    std::mt19937 random(90);
    const auto edges = test::edge_values<double>({0.5, 1.0});
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const std::size_t points : {2u, 3u, 40u, 700u}) {
                for (const unsigned edge_every : {0u, 3u}) {
                    // A coverage table, sample places and weights, grays; with edge values in
                    // the table and grays in some rounds (the weights of a fit lie in [0, 1)).
                    const std::vector<double> values = test::random_values<double>(random, points, 0.0, 1.0, edges, edge_every);
                    const std::vector<double> gray = test::random_values<double>(random, n, 0.0, 255.0, edges, edge_every);
                    std::vector<double> w = test::random_values<double>(random, n, 0.0, 1.0);
                    if (n > 0) w[random() % n] = 0.0;
                    std::vector<double> rest(n);
                    for (std::size_t k = 0; k < n; ++k) rest[k] = 1 - w[k];
                    // Every point read, j[k] + by[l] and the next, lies within the table.
                    const std::int64_t span = static_cast<std::int64_t>(points) - 1;
                    std::array<std::int64_t, kSumLanes> by{};
                    for (auto& b : by) b = static_cast<std::int64_t>(random() % static_cast<unsigned>(span));
                    std::int64_t widest = 0;
                    for (const auto b : by) widest = std::max(widest, b);
                    std::vector<std::int64_t> j(n);
                    for (auto& place : j) place = static_cast<std::int64_t>(random() % static_cast<unsigned>(span - widest));
                    const SumInputs in{values.data(), j.data(), w.data(), rest.data(), gray.data(), n};
                    ASSERT_TRUE(same_sums(lane_sums<simd::Scalar>(in, by), lane_sums<Isa>(in, by)))
                        << n << " samples, " << points << " points";
                }
            }
        }
    });
}

}  // namespace
}  // namespace brontive::formats
