// The vector forms of the line thresholds' per-sample loops against their portable forms, and
// the portable histogram levels against the saturating cast and clamp they stand for.
#include "core/sampling/fast_profile_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "support/numeric.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::fast_profile {
namespace {

TEST(FastProfileForms, HistogramLevelsAgreeAndSaturate) {
    // Grays beyond both ends, with NaNs, infinities, zeros, the integers far past the int range
    // and the neighbours of 0, 1, 254, 255 and 256 among them.
    std::mt19937 random(64);
    const std::vector<float> edges = test::edge_values<float>({0.0f, 1.0f, 254.0f, 255.0f, 256.0f, 3e9f, -3e9f});
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const std::size_t offset : test::kOffsets) {
                const std::vector<float> grays =
                    test::placed(test::random_values<float>(random, n, -20.0f, 280.0f, edges, 3), offset);
                const float* v = grays.data() + offset;
                std::vector<std::int32_t> scalar(n + 1, -1), vector(n + 1, -1);
                histogram_levels<simd::Scalar>(v, n, scalar.data());
                histogram_levels<Isa>(v, n, vector.data());
                ASSERT_TRUE(test::same_bits(scalar, vector)) << "length " << n << " offset " << offset;
                ASSERT_EQ(scalar[n], -1) << "wrote past the end";
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(scalar[i], std::clamp(saturate_cast<std::int32_t>(v[i]), 0, 255)) << v[i];
            }
        }
    });
}

TEST(FastProfileForms, NextChangeAgreesFromEveryStart) {
    // Profiles in runs on either side of 0.5, with NaNs of both signs, infinities, both zeros
    // and the neighbours of 0.5 among them, against the level 0.5 (and the other levels a rule
    // meets: zero of either sign and NaN), from every start, ending anywhere.
    std::mt19937 random(65);
    const std::vector<float> edges = test::edge_values<float>({0.5f});
    const float levels[] = {0.5f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const std::size_t longest : {1u, 5u, 19u}) {
                const std::size_t offset = random() % 4;
                const std::vector<float> buffer =
                    test::placed(test::two_class_profile(random, n, longest, edges, 6), offset);
                const float* v = buffer.data() + offset;
                for (const float level : levels) {
                    for (std::size_t from = 0; from <= n; ++from) {
                        for (const std::size_t end : {n, std::min(n, from + 1), std::min(n, from + 6)}) {
                            for (const bool on : {false, true}) {
                                ASSERT_EQ((next_change<Side::AtLeast, simd::Scalar>(v, from, end, level, on)),
                                          (next_change<Side::AtLeast, Isa>(v, from, end, level, on)))
                                    << "at least " << level << ", length " << n << " from " << from << " to " << end;
                                ASSERT_EQ((next_change<Side::Below, simd::Scalar>(v, from, end, level, on)),
                                          (next_change<Side::Below, Isa>(v, from, end, level, on)))
                                    << "below " << level << ", length " << n << " from " << from << " to " << end;
                            }
                        }
                    }
                }
            }
        }
    });
}

TEST(FastProfileForms, NextChangeStopsAtTheFirstSampleAcross) {
    // NaN is on neither side: it ends a run at or above a level, and continues one below it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> v = {9, 9, 9, 9, 9, nan, 1, 1, 1, 1, -0.0f, 0.0f, 1, 9};
    struct Case {
        std::size_t from;
        float level;
        bool on;
        std::size_t at_least, below;  // what each rule answers
    };
    const Case cases[] = {
        {0, 5.0f, true, 5, 0},     // the 9s are at or above 5 up to the NaN; the first 9 is not below
        {0, 5.0f, false, 0, 6},    // the first 9 is at or above 5; the NaN is not below it, the 1 is
        {5, 5.0f, false, 13, 6},   // neither the NaN nor the 1s are at or above 5, the last 9 is
        {6, 1.0f, true, 10, 6},    // the 1s are at or above 1 up to the -0; the first is not below
        {10, 0.0f, false, 10, 14}, // -0 and +0 are both at or above 0, and nothing after is below
    };
    const auto form_answers = [&](auto form) {
        using Isa = decltype(form);
        for (const Case& c : cases) {
            EXPECT_EQ((next_change<Side::AtLeast, Isa>(v.data(), c.from, v.size(), c.level, c.on)), c.at_least)
                << "from " << c.from << " level " << c.level << " on " << c.on;
            EXPECT_EQ((next_change<Side::Below, Isa>(v.data(), c.from, v.size(), c.level, c.on)), c.below)
                << "from " << c.from << " level " << c.level << " on " << c.on;
        }
    };
    form_answers(simd::Scalar{});
    test::for_each_vector_form(form_answers);
}

}  // namespace
}  // namespace brontive::fast_profile
