// The vector form of the strong-pixel search against its portable form.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/segment_voting/strong_pixels.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::segment_voting {
namespace {

TEST(StrongPixelForms, AgreeFromEveryStart) {
    std::mt19937 random(100);
    // The threshold and its neighbours, NaNs (weak) and infinities among mostly weak magnitudes.
    const auto edges = test::edge_values<float>({kStrongMagnitude});
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const unsigned strong_every : {1u, 2u, 9u, 1000u}) {
                for (const std::size_t offset : test::kOffsets) {
                    std::vector<float> row = test::random_values<float>(random, n, 0.0f, kStrongMagnitude, edges, strong_every);
                    const std::vector<float> buffer = test::placed(row, offset);
                    const float* magnitude = buffer.data() + offset;
                    // Every bound of a short row; the far ends and the middle of a long one.
                    std::vector<std::uint64_t> ends;
                    for (std::uint64_t end = 0; end <= n; ++end) {
                        if (n <= 64 || end + 4 >= n || end == n / 2) ends.push_back(end);
                    }
                    for (const std::uint64_t end : ends) {
                        for (std::uint64_t from = 0; from <= end; ++from) {
                            ASSERT_EQ(next_strong<simd::Scalar>(magnitude, from, end), next_strong<Isa>(magnitude, from, end))
                                << "from " << from << " to " << end << " of " << n;
                        }
                    }
                }
            }
        }
    });
}

}  // namespace
}  // namespace brontive::segment_voting
