// The vector form of the pattern fit's candidate sums against its portable form, bit for bit, and
// sums carried on in pieces against sums taken in one pass.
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
template <std::size_t Lanes>
::testing::AssertionResult same_sums(LaneSums<Lanes> scalar, LaneSums<Lanes> vector) {
    for (const auto member : {&LaneSums<Lanes>::x, &LaneSums<Lanes>::xx, &LaneSums<Lanes>::xy}) {
        auto& a = scalar.*member;
        auto& b = vector.*member;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::isnan(a[i]) && std::isnan(b[i])) a[i] = b[i] = std::numeric_limits<double>::quiet_NaN();
        if (auto same = test::same_bits(a, b); !same) return same;
    }
    return ::testing::AssertionSuccess();
}

// A coverage table, sample places and weights, grays; with edge values in the table and grays
// in some rounds (the weights of a fit lie in [0, 1)). Every point read, j[k] + by[l] and the
// next, lies within the table.
struct Case {
    std::vector<double> values, gray, w, rest;
    std::vector<std::int64_t> j;
    std::array<std::int64_t, kSumLanes> by{};

    Case(std::mt19937& random, std::size_t n, std::size_t points, unsigned edge_every) {
        const auto edges = test::edge_values<double>({0.5, 1.0});
        values = test::random_values<double>(random, points, 0.0, 1.0, edges, edge_every);
        gray = test::random_values<double>(random, n, 0.0, 255.0, edges, edge_every);
        w = test::random_values<double>(random, n, 0.0, 1.0);
        if (n > 0) w[random() % n] = 0.0;
        rest.resize(n);
        for (std::size_t k = 0; k < n; ++k) rest[k] = 1 - w[k];
        const std::int64_t span = static_cast<std::int64_t>(points) - 1;
        for (auto& b : by) b = static_cast<std::int64_t>(random() % static_cast<unsigned>(span));
        std::int64_t widest = 0;
        for (const auto b : by) widest = std::max(widest, b);
        j.resize(n);
        for (auto& place : j) place = static_cast<std::int64_t>(random() % static_cast<unsigned>(span - widest));
    }
    SumInputs inputs() const { return SumInputs{values.data(), j.data(), w.data(), rest.data(), gray.data(), j.size()}; }
    std::array<std::int64_t, 2> two() const { return {by[0], by[1]}; }
};

TEST(PatternFitSumForms, AgreeForEveryShiftAndLength) {
    std::mt19937 random(90);
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const std::size_t points : {2u, 3u, 40u, 700u}) {
                for (const unsigned edge_every : {0u, 3u}) {
                    const Case c(random, n, points, edge_every);
                    ASSERT_TRUE(same_sums(lane_sums<simd::Scalar>(c.inputs(), c.by), lane_sums<Isa>(c.inputs(), c.by)))
                        << n << " samples, " << points << " points";
                    ASSERT_TRUE(same_sums(lane_sums<simd::Scalar>(c.inputs(), c.two()), lane_sums<Isa>(c.inputs(), c.two())))
                        << n << " samples, " << points << " points, two lanes";
                }
            }
        }
    });
}

// A screening stops after some samples and goes on from there, and puts a candidate in either
// lane of either width: every piece and lane must give what one pass of four lanes gives.
TEST(PatternFitSumForms, CarryOnInPiecesAndNarrowerLanes) {
    std::mt19937 random(91);
    const auto check = [&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            const Case c(random, n, 700, 3);
            const LaneSums<kSumLanes> whole = lane_sums<Isa>(c.inputs(), c.by);
            for (const std::size_t cut : {std::size_t{0}, n / 3, n / 2, n}) {
                LaneSums<kSumLanes> pieces;
                add_lane_sums<Isa>(c.inputs(), c.by, 0, cut, pieces);
                add_lane_sums<Isa>(c.inputs(), c.by, cut, n, pieces);
                ASSERT_TRUE(same_sums(whole, pieces)) << n << " samples cut at " << cut;
                // The last two candidates, swapped, two to a pass.
                LaneSums<2> narrow;
                const std::array<std::int64_t, 2> by{c.by[3], c.by[2]};
                add_lane_sums<Isa>(c.inputs(), by, 0, cut, narrow);
                add_lane_sums<Isa>(c.inputs(), by, cut, n, narrow);
                LaneSums<2> expected;
                expected.x = {whole.x[3], whole.x[2]}, expected.xx = {whole.xx[3], whole.xx[2]};
                expected.xy = {whole.xy[3], whole.xy[2]};
                ASSERT_TRUE(same_sums(expected, narrow)) << n << " samples cut at " << cut << ", two lanes";
            }
        }
    };
    check(simd::Scalar{});
    test::for_each_vector_form(check);
}

}  // namespace
}  // namespace brontive::formats
