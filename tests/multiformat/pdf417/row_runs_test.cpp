// The vector forms of the localisation's run lengths and pattern bars against their portable
// forms.
#include "multiformat/pdf417/row_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::pdf_localize {
namespace {

// Rows of random runs: short ones around a few long bars, ties of a bar with three times its
// neighbour included, and one row of runs too long for 32-bit lanes.
std::vector<std::uint64_t> offsets_of(std::mt19937& random, std::size_t runs, std::uint64_t scale) {
    std::vector<std::uint64_t> offsets{random() % 3};
    for (std::size_t k = 0; k < runs; ++k) {
        std::uint64_t run = 1 + random() % 4;
        if (random() % 4 == 0) run = 3 * (1 + random() % 4) + random() % 2;
        offsets.push_back(offsets.back() + run * scale);
    }
    return offsets;
}

TEST(RowRunForms, WidthsAndBarsAgree) {
    std::mt19937 random(142);
    for (const std::uint64_t scale : {std::uint64_t{1}, std::uint64_t{1} << 29}) {
        for (const std::size_t runs : test::kLengths) {
            if (runs == 0) continue;
            for (int repeat = 0; repeat < 20; ++repeat) {
                const auto offsets = offsets_of(random, runs, scale);
                test::for_each_vector_form([&](auto form) {
                    std::vector<float> scalar(runs), vector(runs);
                    run_widths<simd::Scalar>(offsets, scalar.data());
                    run_widths<decltype(form)>(offsets, vector.data());
                    ASSERT_TRUE(test::same_bits(scalar, vector)) << runs << " runs";
                    for (const std::size_t first : {0, 1}) {
                        std::vector<std::size_t> forward, backward, vector_forward, vector_backward;
                        long_bars<simd::Scalar>(scalar, first, forward, backward);
                        long_bars<decltype(form)>(scalar, first, vector_forward, vector_backward);
                        ASSERT_EQ(forward, vector_forward) << runs << " runs from " << first;
                        ASSERT_EQ(backward, vector_backward) << runs << " runs from " << first;
                    }
                });
            }
        }
    }
}

TEST(RowRuns, BarsThreeTimesTheirNeighbours) {
    // Bar 2 is three times the runs after it but lacks eight runs before it; bar 8 is three
    // times the runs before it, not bar 10 after it; bar 10 is three times the runs after it
    // only. Bars 8 and 10 fall where four bars are tested at once.
    std::vector<float> w(30, 1.0f);
    w[2] = 3.0f;
    w[8] = 3.0f;
    w[10] = 6.0f;
    w[11] = 2.0f;
    w[12] = 2.0f;
    for (const auto form : {0, 1}) {
        std::vector<std::size_t> forward, backward;
        if (form == 0) long_bars<simd::Scalar>(w, 0, forward, backward);
        else long_bars<simd::Native>(w, 0, forward, backward);
        EXPECT_EQ(forward, (std::vector<std::size_t>{2, 10}));
        EXPECT_EQ(backward, (std::vector<std::size_t>{8}));
    }
}

}  // namespace
}  // namespace brontive::multiformat::pdf_localize
