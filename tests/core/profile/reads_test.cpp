// The vector forms of the profile decoder's reads against their portable forms, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstddef>
#include <random>
#include <span>
#include <vector>

#include "core/profile/reads.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::profile {
namespace {

// Runs on either side of 0.5 and the values next to it, so that crossings fall at every place
// of a four-sample group, and NaNs, which cross nothing.
std::vector<float> crossing_profile(std::mt19937& random, std::size_t n, std::size_t longest) {
    return test::two_class_profile(random, n, longest, test::edge_values<float>({0.5f}), 11);
}

TEST(ProfileReadForms, CrossingScansAgree) {
    std::mt19937 random(70);
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const std::size_t longest : {1u, 3u, 9u}) {
                for (const std::size_t offset : test::kOffsets) {
                    const std::vector<float> buffer = test::placed(crossing_profile(random, n, longest), offset);
                    const float* p = buffer.data() + offset;
                    for (const std::size_t capacity : {0u, 1u, 3u, 10u, 600u}) {
                        for (std::size_t bound = 0; bound <= n; ++bound) {
                            std::vector<float> scalar(capacity, -1.0f), vector(capacity, -1.0f);
                            ASSERT_EQ(first_rising<simd::Scalar>(p, bound, scalar), first_rising<Isa>(p, bound, vector));
                            ASSERT_TRUE(test::same_bits(scalar, vector)) << "rising, end " << bound << " of " << n;
                            std::fill(scalar.begin(), scalar.end(), -1.0f);
                            std::fill(vector.begin(), vector.end(), -1.0f);
                            ASSERT_EQ(last_falling<simd::Scalar>(p, bound, n, scalar), last_falling<Isa>(p, bound, n, vector));
                            ASSERT_TRUE(test::same_bits(scalar, vector)) << "falling, begin " << bound << " of " << n;
                        }
                    }
                }
            }
        }
    });
}

// Grids whose reads all lie inside the profile, from the narrowest to the widest the profile
// holds, at starts that put reads on and between samples.
TEST(ProfileReadForms, ModuleReadsInsideAgree) {
    std::mt19937 random(71);
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : {97u, 98u, 150u, 512u, 1536u}) {
            for (int trial = 0; trial < 200; ++trial) {
                const std::size_t offset = test::kOffsets[trial % test::kOffsets.size()];
                // The decoder admits samples in [0, 1] alone (-0 and subnormals among them), so
                // no NaN reaches a module read, where two of opposite signs could meet.
                const std::vector<float> admitted = {0.0f, -0.0f, 1.0f, 0.5f, std::nextafter(0.5f, 0.0f),
                                                     std::numeric_limits<float>::denorm_min()};
                std::vector<float> samples = test::random_values<float>(random, n, 0.0f, 1.0f, admitted, trial % 4 == 0 ? 3 : 0);
                const std::vector<float> buffer = test::placed(samples, offset, 1);
                const Direction dir{buffer.data() + offset, n, trial % 2 != 0};
                // The grid's module widths reach up to the whole profile; whole and half widths too.
                std::uniform_real_distribution<float> share(0.0f, 1.0f);
                float width = share(random) * static_cast<float>(n - 2) / 96.0f;
                if (trial % 5 == 0) width = static_cast<float>(1 + trial % 3) / 2.0f;
                const float off = width / 6.0f;
                const float room = static_cast<float>(n - 1) - 95.0f * width - 2.0f * off;
                const float start = off + share(random) * room * 0.999f;
                const ModuleGrid g{trial % 7 == 0 ? std::floor(start) + off : start, width};
                if (!(g.centre(0) - off >= 0.0f && g.centre(ean::SYMBOL_MODULES - 1) + off < static_cast<float>(n - 1))) {
                    continue;
                }
                ean::ModuleSamples scalar_modules{}, scalar_centres{}, vector_modules{}, vector_centres{};
                read_modules<true, simd::Scalar>(dir, g, scalar_modules, scalar_centres);
                read_modules<true, Isa>(dir, g, vector_modules, vector_centres);
                ASSERT_TRUE(test::same_bits(scalar_modules, vector_modules)) << "start " << g.start << ", width " << width;
                ASSERT_TRUE(test::same_bits(scalar_centres, vector_centres)) << "start " << g.start << ", width " << width;
            }
        }
    });
}

}  // namespace
}  // namespace brontive::profile
