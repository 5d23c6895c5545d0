// The vector form of the Code 128 module-count fit against its portable form.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "multiformat/linear/module_fits.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::linear {
namespace {

TEST(Code128ModuleFitForms, AgreeOnRunsAtAndAroundEveryCount) {
    std::mt19937 random(120);
    // Module widths from degenerate to large, with the edge values of both arguments.
    std::vector<float> widths = test::edge_values<float>({1.0f, 0.5f, 3.0f});
    for (int k = 0; k < 30; ++k) widths.push_back(std::uniform_real_distribution<float>(0.1f, 40.0f)(random));
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const float u : widths) {
            const ModuleFits<simd::Scalar> scalar(u);
            const ModuleFits<Isa> vector(u);
            // Runs at every boundary of every count (k - 1 and k + 1 modules), beside them, and
            // anywhere.
            std::vector<float> runs = test::edge_values<float>({0.0f, u, 2 * u, 3 * u, 4 * u, 5 * u, -u});
            if (std::isfinite(u) && u > 0.0f && u < 1e30f) {
                std::uniform_real_distribution<float> anywhere(-u, 6 * u + 1);
                for (int k = 0; k < 200; ++k) runs.push_back(anywhere(random));
            }
            for (const float run : runs) ASSERT_EQ(scalar(run), vector(run)) << "run " << run << ", module " << u;
        }
    });
}

}  // namespace
}  // namespace brontive::multiformat::linear
