// The vector form of the rotated row sampling against its portable form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/pdf417/rotated_rows.h"
#include "support/simd.h"
#include "support/vector_forms.h"

namespace brontive::multiformat::pdf_localize {
namespace {

struct Case {
    std::uint64_t width, height;
    double across_sin, across_cos;  // 0 keeps the positions exact, ties at .5 included
};

// Positions in [-0.5, side - 0.5) round into the image: exact halves (ties, rounded away from
// zero), whole numbers, both zeros and numbers anywhere between.
double position(std::mt19937& random, std::uint64_t side) {
    const auto whole = static_cast<double>(random() % side);
    switch (random() % 5) {
        case 0: return side > 1 && whole + 1 < static_cast<double>(side) ? whole + 0.5 : whole;
        case 1: return whole;
        case 2: return random() % 2 ? 0.0 : -0.0;
        case 3: return -0.4999999;
        default: return whole + std::uniform_real_distribution<double>(-0.49, 0.49)(random);
    }
}

TEST(RotatedRowForms, SampledRowsAgree) {
    std::mt19937 random(140);
    const std::vector<Case> cases = {
        {1, 1, 0.0, 0.0}, {7, 5, 0.0, 0.0}, {64, 48, 0.0, 0.0}, {64, 48, 13.25, -7.5}, {300, 2, -120.125, 0.75}};
    test::for_each_vector_form([&](auto form) {
        using Isa = decltype(form);
        for (const Case& c : cases) {
            std::vector<std::uint8_t> pixels(c.width * c.height);
            for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
            for (const std::size_t n : test::kLengths) {
                // along_cos[i] - across_sin and across_cos + along_sin[i] are the positions.
                std::vector<double> along_cos(n), along_sin(n);
                for (std::size_t i = 0; i < n; ++i) {
                    along_cos[i] = position(random, c.width) + c.across_sin;
                    along_sin[i] = position(random, c.height) - c.across_cos;
                    if (!(std::round(along_cos[i] - c.across_sin) >= 0 &&
                          std::round(along_cos[i] - c.across_sin) < static_cast<double>(c.width))) {
                        along_cos[i] = c.across_sin;
                    }
                    if (!(std::round(c.across_cos + along_sin[i]) >= 0 &&
                          std::round(c.across_cos + along_sin[i]) < static_cast<double>(c.height))) {
                        along_sin[i] = -c.across_cos;
                    }
                }
                const RotatedRun run{pixels.data(), c.width, c.height, along_cos.data(), along_sin.data(),
                                     c.across_sin, c.across_cos};
                for (const std::size_t i0 : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
                    if (i0 > n) continue;
                    std::vector<std::uint8_t> scalar(n, 255), vector(n, 255);
                    sample_rotated_run<simd::Scalar>(run, i0, n, scalar.data());
                    sample_rotated_run<Isa>(run, i0, n, vector.data());
                    ASSERT_TRUE(test::same_bits(scalar, vector)) << c.width << " x " << c.height << ", from " << i0;
                }
            }
        }
    });
}

}  // namespace
}  // namespace brontive::multiformat::pdf_localize
