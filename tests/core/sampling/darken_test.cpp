// The vector form of the darkness conversion against its portable form, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "core/sampling/darken.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::sampling {
namespace {

TEST(DarkenForms, AgreeOnGraysAndEdgeValues) {
    std::mt19937 random(80);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // (light level, range): ordinary ones, a range so small the quotients overflow a float, and
    // the degenerate ones a vector min and max must pass on as the scalar clamp does.
    const std::vector<std::array<double, 2>> levels = {
        {200.0, 150.0}, {255.0, 1.0}, {17.25, 3.5}, {1e-3, 1e-300}, {100.0, 0.0},
        {100.0, -0.0}, {100.0, -50.0}, {inf, 10.0}, {100.0, inf}, {nan, 10.0}, {100.0, nan}, {-0.0, 1.0}};
    const auto edges = test::edge_values<float>({0.0f, 100.0f, 200.0f, 255.0f});
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const auto& [high, range] : levels) {
            for (const std::size_t n : test::kLengths) {
                for (const std::size_t offset : test::kOffsets) {
                    const std::vector<float> grays = test::random_values<float>(random, n, -10.0f, 300.0f, edges, 4);
                    std::vector<float> scalar = test::placed(grays, offset), vector = scalar;
                    darken_form<simd::Scalar>(std::span<float>(scalar.data() + offset, n), high, range);
                    darken_form<Isa>(std::span<float>(vector.data() + offset, n), high, range);
                    ASSERT_TRUE(test::same_bits(scalar, vector)) << "high " << high << ", range " << range;
                }
            }
        }
    });
}

}  // namespace
}  // namespace brontive::sampling
