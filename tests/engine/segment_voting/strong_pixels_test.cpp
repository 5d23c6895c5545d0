// The vector form of the strong-pixel search and binning against its portable form.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "engine/segment_voting/strong_pixels.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::segment_voting {
namespace {

// Every strong pixel of row m a form visits, with its bin, in the order visited.
template <class Isa>
std::vector<std::pair<std::uint64_t, int>> strong_of(const float* t, const float* m, const float* b, std::uint64_t w) {
    std::vector<float> gx(w), gy(w), magnitude(w);
    std::vector<std::pair<std::uint64_t, int>> visited;
    for_each_strong<Isa>(t, m, b, w, gx.data(), gy.data(), magnitude.data(),
                         [&](std::uint64_t x, std::uint8_t bin) { visited.emplace_back(x, bin); });
    return visited;
}

TEST(StrongPixelForms, AgreeOnEveryRow) {
    std::mt19937 random(100);
    // Infinities and NaNs among the gray values give infinite and NaN gradients, the extremes
    // overflowing ones, and the rest every direction at every strength. Runs of three levels
    // (spread -1) give strong gradients whose one component is exactly zero, where the angle's
    // quadrant is decided.
    const auto edges = test::edge_values<float>({0.0f, 255.0f});
    const auto row_of = [&](std::size_t n, float spread, unsigned edge_every) {
        if (spread >= 0) return test::random_values<float>(random, n, 100.0f, 100.0f + spread, edges, edge_every);
        const std::vector<std::uint8_t> levels = test::random_runs(random, n, {0, 128, 255}, 3);
        return std::vector<float>(levels.begin(), levels.end());
    };
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const std::size_t n : test::kLengths) {
            for (const float spread : {0.0f, 20.0f, 255.0f, -1.0f}) {  // no pixel strong, some, most, levels
                for (const unsigned edge_every : {0u, 5u, 50u}) {
                    for (const std::size_t offset : test::kOffsets) {
                        std::vector<std::vector<float>> rows;
                        for (int r = 0; r < 3; ++r) rows.push_back(test::placed(row_of(n, spread, edge_every), offset));
                        const float* t = rows[0].data() + offset;
                        const float* m = rows[1].data() + offset;
                        const float* b = rows[2].data() + offset;
                        const auto plain = strong_of<simd::Scalar>(t, m, b, n);
                        ASSERT_EQ(plain, strong_of<Isa>(t, m, b, n))
                            << n << " wide, spread " << spread << ", edges every " << edge_every << ", offset " << offset;
                        if (spread == 0.0f && edge_every == 0) {
                            EXPECT_TRUE(plain.empty());
                        }
                        for (std::size_t k = 1; k < plain.size(); ++k) ASSERT_LT(plain[k - 1].first, plain[k].first);
                    }
                }
            }
        }
    });
}

}  // namespace
}  // namespace brontive::segment_voting
